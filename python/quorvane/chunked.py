# quorvane.chunked: the five analyses over columns read a chunk of rows at a time; the public name of quorvane.engines.chunked, whose docstring it shows.

from .engines.chunked import __doc__ as __doc__  # noqa: F401
from .engines.chunked import (  # "X as X": re-exported for type checkers too
    data_bias_by_group as data_bias_by_group,
    model_bias_by_group as model_bias_by_group,
    gather_data_bias_by_group_statistics as gather_data_bias_by_group_statistics,
    gather_model_bias_by_group_statistics as gather_model_bias_by_group_statistics,
    gather as gather,
    data_bias_analyzer as data_bias_analyzer,
    model_bias_analyzer as model_bias_analyzer,
    model_performance_regression as model_performance_regression,
    model_performance_classification as model_performance_classification,
    model_performance_logisitic_regression as model_performance_logisitic_regression,
    open_npy as open_npy,
    NpyFile as NpyFile,
)

__all__ = [
    "data_bias_by_group",
    "model_bias_by_group",
    "gather_data_bias_by_group_statistics",
    "gather_model_bias_by_group_statistics",
    "gather",
    "data_bias_analyzer",
    "model_bias_analyzer",
    "model_performance_regression",
    "model_performance_classification",
    "model_performance_logisitic_regression",
    "open_npy",
    "NpyFile",
]
