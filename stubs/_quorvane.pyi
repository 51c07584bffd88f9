"""Fairness and performance metrics of machine-learning models and their drift checks, implemented natively."""

from collections.abc import Sequence
from typing import Any, TypeAlias

import numpy.typing as npt

__all__ = [
    "model_bias_analyzer",
    "data_bias_analyzer",
    "data_bias_runtime_check",
    "data_bias_partial_check",
    "model_bias_runtime_check",
    "model_bias_partial_check",
    "model_performance_regression",
    "model_performance_classification",
    "model_performance_logisitic_regression",
    "model_performance_runtime_entry_full",
    "model_performance_runtime_entry_partial",
]

# A label (compared for equality) or a threshold (compared with >=): a str for arrays of text,
# a float or int for numeric arrays. Which of the two it is depends on the array's values.
_LabelOrThreshold: TypeAlias = str | float

# Metric reports are plain dicts from metric name to value, as the analyses return them.
_Report: TypeAlias = dict[str, float]

def model_bias_analyzer(
    feature_array: npt.NDArray[Any],
    ground_truth_array: npt.NDArray[Any],
    prediction_array: npt.NDArray[Any],
    feature_label_or_threshold: _LabelOrThreshold,
    ground_truth_label_or_threshold: _LabelOrThreshold,
    prediction_label_or_threshold: _LabelOrThreshold,
) -> dict[str, float]: ...
def data_bias_analyzer(
    feature_array: npt.NDArray[Any],
    ground_truth_array: npt.NDArray[Any],
    feature_label_or_threshold: _LabelOrThreshold,
    ground_truth_label_or_threshold: _LabelOrThreshold,
) -> dict[str, float]: ...
def data_bias_runtime_check(baseline: _Report, latest: _Report, threshold: float = 0.1) -> str: ...
def data_bias_partial_check(
    baseline: _Report, latest: _Report, metrics: Sequence[str], threshold: float = 0.1
) -> str: ...
def model_bias_runtime_check(baseline: _Report, latest: _Report, threshold: float = 0.1) -> str: ...
def model_bias_partial_check(
    baseline: _Report, latest: _Report, metrics: Sequence[str], threshold: float = 0.1
) -> str: ...
def model_performance_regression(y_pred: npt.NDArray[Any], y_true: npt.NDArray[Any]) -> dict[str, float]: ...
def model_performance_classification(y_pred: npt.NDArray[Any], y_true: npt.NDArray[Any]) -> dict[str, float]: ...
def model_performance_logisitic_regression(
    y_pred: npt.NDArray[Any], y_true: npt.NDArray[Any], decision_threshold: float = 0.5
) -> dict[str, float]: ...
def model_performance_runtime_entry_full(
    model_type: str, baseline: _Report, latest: _Report, threshold: float = 0.1
) -> str: ...
def model_performance_runtime_entry_partial(
    model_type: str,
    baseline: _Report,
    latest: _Report,
    evaluation_metrics: Sequence[str],
    threshold: float = 0.1,
) -> str: ...
