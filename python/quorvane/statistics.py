# quorvane.statistics: the statistics behind the analyses: gathered a chunk at a time, merged, finalised, with standard errors; the public name of quorvane.analyses.statistics, whose docstring it shows.

from .analyses.statistics import __doc__ as __doc__  # noqa: F401
from .analyses.statistics import (  # "X as X": re-exported for type checkers too
    ColumnProfile as ColumnProfile,
    DataBiasStatistics as DataBiasStatistics,
    ModelBiasStatistics as ModelBiasStatistics,
    RegressionStatistics as RegressionStatistics,
    RegressionSpread as RegressionSpread,
    ClassificationStatistics as ClassificationStatistics,
    LogisticRegressionStatistics as LogisticRegressionStatistics,
    DataBiasByGroupStatistics as DataBiasByGroupStatistics,
    ModelBiasByGroupStatistics as ModelBiasByGroupStatistics,
)
from .analyses.features import FeatureStatistics as FeatureStatistics

__all__ = [
    "ColumnProfile",
    "DataBiasStatistics",
    "ModelBiasStatistics",
    "RegressionStatistics",
    "RegressionSpread",
    "ClassificationStatistics",
    "LogisticRegressionStatistics",
    "DataBiasByGroupStatistics",
    "ModelBiasByGroupStatistics",
    "FeatureStatistics",
]
