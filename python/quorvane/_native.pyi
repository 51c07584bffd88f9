"""The quorvane package's native module: statistics of the analyses gathered over chunks of rows,
merged and finalised; the feature statistics, their buckets and their distances; the analyses
over Arrow columns; the CSV reader; the rows cut into windows and moved into window order; the
drift rule's tables.

Records are bytes; ``quorvane.statistics`` wraps them in typed classes.
"""

from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy.typing

# A NumPy array, or an object exporting an Arrow column (__arrow_c_array__ / __arrow_c_stream__).
_Array = Union[numpy.typing.NDArray[Any], Any]

__all__ = [
    "model_bias_analyzer",
    "data_bias_analyzer",
    "model_performance_regression",
    "model_performance_classification",
    "model_performance_logisitic_regression",
    "column_profile",
    "gather_data_bias",
    "gather_model_bias",
    "data_bias_by_group",
    "model_bias_by_group",
    "gather_data_bias_by_group",
    "gather_model_bias_by_group",
    "gather_regression",
    "gather_regression_spread",
    "gather_classification",
    "gather_logistic_regression",
    "gather_data_bias_windows",
    "gather_model_bias_windows",
    "gather_regression_windows",
    "gather_classification_windows",
    "gather_logistic_regression_windows",
    "arrow_missing",
    "arrow_values",
    "merge",
    "standard_errors",
    "standard_errors_of",
    "json_text",
    "merged_records",
    "record_rows",
    "record_fields",
    "record_verified",
    "profile_settled",
    "finalise_data_bias",
    "finalise_model_bias",
    "finalise_regression",
    "finalise_classification",
    "finalise_logistic_regression",
    "metric_tables",
    "thread_count",
    "allowance_band",
    "default_threshold",
    "verdict_passed",
    "checked_metrics",
    "read_csv",
    "gather_features",
    "merge_features",
    "feature_summary",
    "feature_distances",
    "feature_buckets",
    "cut_windows",
    "move_rows_in_place",
]

def model_bias_analyzer(
    feature_array: _Array,
    ground_truth_array: _Array,
    prediction_array: _Array,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
) -> Dict[str, float]: ...
def data_bias_analyzer(
    feature_array: _Array,
    ground_truth_array: _Array,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
) -> Dict[str, float]: ...
def model_performance_regression(y_pred: _Array, y_true: _Array) -> Dict[str, float]: ...
def model_performance_classification(y_pred: _Array, y_true: _Array) -> Dict[str, float]: ...
def model_performance_logisitic_regression(
    y_pred: _Array, y_true: _Array, decision_threshold: float = 0.5
) -> Dict[str, float]: ...
def column_profile(array: _Array) -> bytes: ...
def gather_data_bias(
    feature_array: _Array,
    ground_truth_array: _Array,
    feature_label_or_threshold: str | float,
    ground_truth_label_or_threshold: str | float,
    feature_profile: Optional[bytes] = None,
    ground_truth_profile: Optional[bytes] = None,
    first_row: int = 0,
) -> bytes: ...
def gather_model_bias(
    feature_array: _Array,
    ground_truth_array: _Array,
    prediction_array: _Array,
    feature_label_or_threshold: str | float,
    ground_truth_label_or_threshold: str | float,
    prediction_label_or_threshold: str | float,
    feature_profile: Optional[bytes] = None,
    ground_truth_profile: Optional[bytes] = None,
    prediction_profile: Optional[bytes] = None,
    first_row: int = 0,
) -> bytes: ...
def data_bias_by_group(
    codes: _Array,
    group_count: int,
    ground_truth_array: _Array,
    ground_truth_label_or_threshold: str | float,
) -> List[Union[Dict[str, float], str]]: ...
def model_bias_by_group(
    codes: _Array,
    group_count: int,
    ground_truth_array: _Array,
    prediction_array: _Array,
    ground_truth_label_or_threshold: str | float,
    prediction_label_or_threshold: str | float,
) -> List[Union[Dict[str, float], str]]: ...
def gather_data_bias_by_group(
    codes: _Array,
    group_count: int,
    ground_truth_array: _Array,
    ground_truth_label_or_threshold: str | float,
    ground_truth_profile: Optional[bytes] = None,
    first_row: int = 0,
) -> List[bytes]: ...
def gather_model_bias_by_group(
    codes: _Array,
    group_count: int,
    ground_truth_array: _Array,
    prediction_array: _Array,
    ground_truth_label_or_threshold: str | float,
    prediction_label_or_threshold: str | float,
    ground_truth_profile: Optional[bytes] = None,
    prediction_profile: Optional[bytes] = None,
    first_row: int = 0,
) -> List[bytes]: ...
def gather_regression(y_pred: _Array, y_true: _Array, first_row: int = 0) -> bytes: ...
def gather_regression_spread(y_true: _Array, statistics: bytes, first_row: int = 0) -> bytes: ...
def gather_classification(y_pred: _Array, y_true: _Array, first_row: int = 0) -> bytes: ...
def gather_logistic_regression(
    y_pred: _Array, y_true: _Array, decision_threshold: float = 0.5, first_row: int = 0
) -> bytes: ...
def gather_data_bias_windows(
    feature_array: _Array,
    ground_truth_array: _Array,
    feature_label_or_threshold: str | float,
    ground_truth_label_or_threshold: str | float,
    feature_profile: Optional[bytes],
    ground_truth_profile: Optional[bytes],
    starts: _Array,
    stops: _Array,
) -> Optional[List[Optional[bytes]]]: ...
def gather_model_bias_windows(
    feature_array: _Array,
    ground_truth_array: _Array,
    prediction_array: _Array,
    feature_label_or_threshold: str | float,
    ground_truth_label_or_threshold: str | float,
    prediction_label_or_threshold: str | float,
    feature_profile: Optional[bytes],
    ground_truth_profile: Optional[bytes],
    prediction_profile: Optional[bytes],
    starts: _Array,
    stops: _Array,
) -> Optional[List[Optional[bytes]]]: ...
def gather_regression_windows(
    y_pred: _Array, y_true: _Array, starts: _Array, stops: _Array
) -> Optional[List[Optional[bytes]]]: ...
def gather_classification_windows(
    y_pred: _Array, y_true: _Array, starts: _Array, stops: _Array
) -> Optional[List[Optional[bytes]]]: ...
def gather_logistic_regression_windows(
    y_pred: _Array, y_true: _Array, decision_threshold: float, starts: _Array, stops: _Array
) -> Optional[List[Optional[bytes]]]: ...
def arrow_missing(column: _Array) -> Optional[bytes]: ...
def arrow_values(column: _Array, keep: Optional[bytes] = None) -> Union[List[str], tuple[bytes, str]]: ...
def merge(left: bytes, right: bytes) -> bytes: ...
def json_text(value: Any, indent: int) -> Optional[str]: ...
def merged_records(records: List[bytes]) -> bytes: ...
def standard_errors(statistics: bytes, spread: Optional[bytes] = None) -> dict[str, float]: ...
def standard_errors_of(records: List[bytes]) -> List[Dict[str, float]]: ...
def record_rows(statistics: bytes) -> int: ...
def record_fields(statistics: bytes) -> dict[str, int | float | str]: ...
def record_verified(record: bytes) -> bool: ...
def profile_settled(profile: bytes) -> int: ...
def finalise_data_bias(statistics: bytes) -> dict[str, float]: ...
def finalise_model_bias(statistics: bytes) -> dict[str, float]: ...
def finalise_regression(statistics: bytes, spread: Optional[bytes] = None) -> dict[str, float]: ...
def finalise_classification(statistics: bytes) -> dict[str, float]: ...
def finalise_logistic_regression(statistics: bytes) -> dict[str, float]: ...
def metric_tables() -> str: ...
def allowance_band(comparison: str, baseline: float, threshold: float = 0.1) -> dict[str, float]: ...
def thread_count() -> int: ...
def default_threshold() -> float: ...
def verdict_passed(document: str) -> int: ...
def checked_metrics(kind: str, names: Sequence[str]) -> str: ...
def read_csv(path: str, columns: Sequence[str], text_columns: Sequence[str], delimiter: str,
             progress: Optional[Callable[[int], object]] = None, progress_every: int = 0) -> dict[str, Any]: ...
def gather_features(
    names: Sequence[str],
    columns: List[Union[numpy.typing.NDArray[Any], tuple[numpy.typing.NDArray[Any], List[str]]]],
) -> bytes: ...
def merge_features(left: bytes, right: bytes) -> bytes: ...
def feature_summary(statistics: bytes) -> List[Dict[str, Any]]: ...
def feature_distances(baseline: bytes, latest: bytes) -> List[Dict[str, Any]]: ...
def feature_buckets(
    statistics: bytes, column: str
) -> Tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.uint64]]: ...
def cut_windows(
    seconds: numpy.typing.NDArray[Any], origin: int, every: int
) -> Optional[Tuple[Optional[numpy.typing.NDArray[Any]], numpy.typing.NDArray[Any], numpy.typing.NDArray[Any],
                    Optional[numpy.typing.NDArray[Any]]]]: ...
def move_rows_in_place(arrays: List[numpy.typing.NDArray[Any]], positions: numpy.typing.NDArray[Any]) -> None: ...
