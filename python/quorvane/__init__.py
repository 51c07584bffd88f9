"""quorvane: fairness and performance metrics of machine-learning models, and drift checks.

The native module ``_quorvane`` holds the eleven one-call functions over NumPy arrays. This
package takes its five analyses over any column a user holds (pandas, Polars, pyarrow, any Arrow
exporter, Dask: ``quorvane.engines.whole_columns``), and adds the statistics behind them (gathered a chunk at
a time, merged, finalised: ``quorvane.statistics``).
"""

from . import statistics
from .engines.whole_columns import (
    data_bias_analyzer as data_bias_analyzer,
    model_bias_analyzer as model_bias_analyzer,
    model_performance_classification as model_performance_classification,
    model_performance_logisitic_regression as model_performance_logisitic_regression,
    model_performance_regression as model_performance_regression,
)
from .analyses.feature_groups import (
    data_bias_by_group as data_bias_by_group,
    model_bias_by_group as model_bias_by_group,
)
from .analyses.missing_values import MissingValueError as MissingValueError
from .analyses.features import FeatureStatistics as FeatureStatistics, feature_drift as feature_drift
from .analyses.statistics import (  # "X as X": re-exported for type checkers too
    ClassificationStatistics as ClassificationStatistics,
    DataBiasByGroupStatistics as DataBiasByGroupStatistics,
    ModelBiasByGroupStatistics as ModelBiasByGroupStatistics,
    ColumnProfile as ColumnProfile,
    DataBiasStatistics as DataBiasStatistics,
    LogisticRegressionStatistics as LogisticRegressionStatistics,
    ModelBiasStatistics as ModelBiasStatistics,
    RegressionSpread as RegressionSpread,
    RegressionStatistics as RegressionStatistics,
)

from ._native import thread_count as _thread_count

__version__ = "0.1.0"


def threads() -> int:
    """The threads the native analyses use on large arrays (those of at least 2^18 rows): one per
    core this process may run on (its CPU affinity, as taskset or a container sets it), at most 16.
    Smaller arrays are analysed on the calling thread alone."""
    return _thread_count()


__all__ = [
    "threads",
    "data_bias_analyzer",
    "model_bias_analyzer",
    "model_performance_regression",
    "model_performance_classification",
    "model_performance_logisitic_regression",
    "data_bias_by_group",
    "model_bias_by_group",
    "MissingValueError",
    "feature_drift",
    *statistics.__all__,
]
