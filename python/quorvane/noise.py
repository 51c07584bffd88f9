# quorvane.noise: drift checks that tell a move beyond noise from one within it; the public name of quorvane.drift.noise, whose docstring it shows.

from .drift.noise import __doc__ as __doc__  # noqa: F401
from .drift.noise import (  # "X as X": re-exported for type checkers too
    DEFAULT_Z as DEFAULT_Z,
    MetricNoise as MetricNoise,
    NoiseCheck as NoiseCheck,
    significant_move as significant_move,
    check_values as check_values,
    check as check,
)

__all__ = [
    "DEFAULT_Z",
    "MetricNoise",
    "NoiseCheck",
    "significant_move",
    "check_values",
    "check",
]
