# quorvane.dask: the five analyses over Dask arrays, on threads or a cluster; the public name of quorvane.engines.dask, whose docstring it shows.

from .engines.dask import __doc__ as __doc__  # noqa: F401
from .engines.dask import (  # "X as X": re-exported for type checkers too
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
    from_npy as from_npy,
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
    "from_npy",
]
