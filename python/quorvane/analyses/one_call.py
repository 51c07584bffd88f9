"""The five one-call analyses over any column a user holds (``quorvane.columns``).

Each takes ``_quorvane``'s function's parameters and gives its result and errors: NumPy arrays
are handed to ``_quorvane`` unchanged; Arrow columns (pandas, Polars, pyarrow and any exporter of
the Arrow PyCapsule interface) are read in place by the package's native module, whose one-call
analyses are ``_quorvane``'s own over column views, and so give, bit for bit, what ``_quorvane``
gives on the NumPy array of the same values (texts as a ``str`` array, integers, booleans
included, as int64). Dask
arrays go to ``quorvane.dask``. ``missing="drop"`` leaves out the rows where any column is null;
by default such a column is refused.
"""

from __future__ import annotations

from typing import Any, Dict, List

import numpy

import _quorvane

from .. import _native
from .columns import is_dask_array, readable


def _all_numpy(columns: List[Any]) -> bool:
    return all(isinstance(column, numpy.ndarray) for column in columns)


def _dask_module() -> Any:
    from ..engines import dask

    return dask


def _as_dask(columns: List[Any]) -> List[Any]:
    """Every column as a Dask array chunked as the first Dask array among them (NumPy columns
    beside a Dask one are split the same way)."""
    import dask.array

    chunks = next(column for column in columns if is_dask_array(column)).chunks
    return [column if is_dask_array(column) else dask.array.from_array(numpy.asarray(column), chunks=chunks)
            for column in columns]


def data_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    *,
    missing: str = "error",
) -> Dict[str, float]:
    named = {"feature_array": feature_array, "ground_truth_array": ground_truth_array}
    if any(map(is_dask_array, named.values())):
        return _dask_module().data_bias_analyzer(
            *_as_dask(list(named.values())), feature_label_or_threshold, ground_truth_label_or_threshold)
    feature, truth = columns = readable("data_bias_analyzer", named, missing)
    if _all_numpy(columns):
        return _quorvane.data_bias_analyzer(feature, truth, feature_label_or_threshold, ground_truth_label_or_threshold)
    return _native.data_bias_analyzer(feature, truth, feature_label_or_threshold, ground_truth_label_or_threshold)


def model_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    missing: str = "error",
) -> Dict[str, float]:
    named = {"feature_array": feature_array, "ground_truth_array": ground_truth_array,
             "prediction_array": prediction_array}
    arguments = (feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold)
    if any(map(is_dask_array, named.values())):
        return _dask_module().model_bias_analyzer(*_as_dask(list(named.values())), *arguments)
    columns = readable("model_bias_analyzer", named, missing)
    if _all_numpy(columns):
        return _quorvane.model_bias_analyzer(*columns, *arguments)
    return _native.model_bias_analyzer(*columns, *arguments)


def model_performance_regression(y_pred: Any, y_true: Any, *, missing: str = "error") -> Dict[str, float]:
    if is_dask_array(y_pred) or is_dask_array(y_true):
        return _dask_module().model_performance_regression(*_as_dask([y_pred, y_true]))
    columns = readable("model_performance_regression", {"y_pred": y_pred, "y_true": y_true}, missing)
    if _all_numpy(columns):
        return _quorvane.model_performance_regression(*columns)
    return _native.model_performance_regression(*columns)


def model_performance_classification(y_pred: Any, y_true: Any, *, missing: str = "error") -> Dict[str, float]:
    if is_dask_array(y_pred) or is_dask_array(y_true):
        return _dask_module().model_performance_classification(*_as_dask([y_pred, y_true]))
    columns = readable("model_performance_classification", {"y_pred": y_pred, "y_true": y_true}, missing)
    if _all_numpy(columns):
        return _quorvane.model_performance_classification(*columns)
    return _native.model_performance_classification(*columns)


def model_performance_logisitic_regression(
    y_pred: Any, y_true: Any, decision_threshold: float = 0.5, *, missing: str = "error"
) -> Dict[str, float]:
    if is_dask_array(y_pred) or is_dask_array(y_true):
        return _dask_module().model_performance_logisitic_regression(*_as_dask([y_pred, y_true]), decision_threshold)
    columns = readable("model_performance_logisitic_regression", {"y_pred": y_pred, "y_true": y_true}, missing)
    if _all_numpy(columns):
        return _quorvane.model_performance_logisitic_regression(*columns, decision_threshold)
    return _native.model_performance_logisitic_regression(*columns, decision_threshold)
