"""quorvane: fairness and performance metrics of machine-learning models, and drift checks.

The native module ``_quorvane`` holds the eleven one-call functions. This package adds the
statistics behind them (gathered a chunk at a time, merged, finalised: ``quorvane.statistics``).
"""

from .statistics import (
    ClassificationStatistics,
    ColumnProfile,
    DataBiasStatistics,
    LogisticRegressionStatistics,
    ModelBiasStatistics,
    RegressionSpread,
    RegressionStatistics,
)

__version__ = "0.1.0"

__all__ = [
    "ColumnProfile",
    "DataBiasStatistics",
    "ModelBiasStatistics",
    "RegressionStatistics",
    "RegressionSpread",
    "ClassificationStatistics",
    "LogisticRegressionStatistics",
]
