"""Bias of every group of a feature, or of every intersection of several features, in one pass.

``data_bias_by_group`` and ``model_bias_by_group`` give, for each group, the metric dict of the
one-call analyzer on that group's indicator column, bit for bit:

    quorvane.data_bias_by_group(age_band, truth, 1)[value]
        == _quorvane.data_bias_analyzer((age_band == value).astype(numpy.int64), truth, 1, 1)

The feature columns are factorised once into a group code per row; one native pass counts every
group's label cells, and each group's statistics are its own rows as facet a and every other row
as facet d, finalised by the analyzers' own tables. A group whose facet a or facet d is empty (a
single group, or one asked for with ``groups=`` that has no rows) maps to the analyzer's error
text instead of a dict. Results are ``quorvane.tables.GroupMetrics``: the dict, whose table gives
each group's rows and positive rates beside its metrics, and the text in an ``error`` column.

Groups are the distinct values of the feature (NumPy scalars as Python ones), or tuples of the
distinct values of each feature for an intersection, in sorted order. A categorical column
(``quorvane.files.csv_files.TextColumn``, or anything with integer ``codes`` and ``categories``) is
grouped by its codes.

A missing cell is never a group: a NaN or NaT of a feature, a ``None``, NaN or pandas NA item, a
categorical's code -1, and a missing truth or prediction (as in ``quorvane.data_bias_analyzer``)
follow the policy ``missing``: "error" (the default) raises ``MissingValueError`` naming the
column, the count and the first row; "drop" leaves out every row where any column is missing,
and the groups are those of the kept rows.
"""

from __future__ import annotations

import math
from typing import Any, Dict, Hashable, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy

from .. import _native
from ..tables import GroupMetrics, group_summary
from .columns import exports_arrow, labelled, native_column, without_missing
from .missing_values import MissingCells, by_row_number

__all__ = ["data_bias_by_group", "model_bias_by_group", "factorise"]

GroupResults = Dict[Hashable, Union[Dict[str, float], str]]

# An integer column whose values span at most this many slots per row is factorised by counting
# (linear time); a wider one is sorted.
_COUNTING_SPAN_PER_ROW = 4


def _canonical(value: Any) -> Any:
    """A group value as results key it: Python scalars, every NaN as ``math.nan``."""
    if isinstance(value, tuple):
        return tuple(_canonical(item) for item in value)
    if isinstance(value, numpy.generic):
        value = value.item()
    if isinstance(value, float) and math.isnan(value):
        return math.nan
    return value


def _factorise_integers(values: numpy.ndarray) -> Tuple[numpy.ndarray, numpy.ndarray]:
    """Codes into the sorted distinct integers, and those integers."""
    if values.size == 0:
        return numpy.zeros(0, dtype=numpy.int64), values[:0]
    low, high = int(values.min()), int(values.max())
    if high - low <= _COUNTING_SPAN_PER_ROW * values.size + 1024:
        # Codes 0 to K - 1, every one present (the common case): the column is its own codes.
        shifted = values if low == 0 and values.dtype == numpy.int64 else values.astype(numpy.int64) - low
        present = numpy.bincount(shifted, minlength=high - low + 1) > 0
        if present.all():
            return shifted, numpy.arange(low, high + 1).astype(values.dtype)
        slot_code = numpy.cumsum(present, dtype=numpy.int64) - 1
        return slot_code[shifted], (numpy.flatnonzero(present) + low).astype(values.dtype)
    distinct, codes = numpy.unique(values, return_inverse=True)
    return codes.astype(numpy.int64, copy=False).reshape(-1), distinct


def _is_categorical(column: Any) -> bool:
    return hasattr(column, "codes") and (hasattr(column, "categories") or hasattr(column, "dictionary"))


# A feature column as it is grouped: a NumPy array of its values, or a categorical's codes (int64,
# -1 where the cell is missing) with the values they stand for.
_Feature = Tuple[numpy.ndarray, Optional[List[Hashable]]]


def _feature(column: Any) -> _Feature:
    if _is_categorical(column):
        codes = numpy.asarray(column.codes, dtype=numpy.int64)
        categories = list(column.dictionary) if hasattr(column, "dictionary") else numpy.asarray(
            column.categories).tolist()
        return codes, [_canonical(value) for value in categories]
    array = numpy.asarray(column)
    if array.ndim != 1:
        raise ValueError(f"a feature column must be one-dimensional, not of shape {array.shape}")
    return array, None


def _missing_codes(codes: numpy.ndarray, first_row: int) -> Optional[MissingCells]:
    # The minimum answers without a mask when no code is missing, the usual case.
    if codes.size == 0 or int(codes.min()) >= 0:
        return None
    return by_row_number(codes < 0, first_row)


def _factorise_feature(array: numpy.ndarray, categories: Optional[List[Hashable]]) -> Tuple[numpy.ndarray, List[Any]]:
    """Codes into the sorted distinct values of a feature without missing cells, and those values."""
    if categories is not None:
        codes, used = _factorise_integers(array)
        return codes, [categories[code] for code in used.tolist()]
    if array.dtype.kind in "iub":
        codes, distinct = _factorise_integers(array)
    else:
        distinct, codes = numpy.unique(array, return_inverse=True)
        codes = codes.astype(numpy.int64, copy=False).reshape(-1)
    return codes, [_canonical(value) for value in distinct.tolist()]


def feature_columns(features: Any) -> List[Any]:
    """One column, or a list or tuple of columns (an intersection): of arrays (NumPy, Dask, ...),
    Arrow columns (pyarrow, Polars), lists or categoricals."""
    if isinstance(features, (list, tuple)) and features and all(
        isinstance(item, (list, tuple)) or getattr(item, "ndim", 0) >= 1 or _is_categorical(item)
        or exports_arrow(item) for item in features
    ):
        return list(features)
    return [features]


def feature_names(count: int) -> List[str]:
    """The names that messages give the feature columns: ``features``, or ``features[i]`` for
    each column of an intersection."""
    return ["features"] if count == 1 else [f"features[{i}]" for i in range(count)]


def _combined(factorised: Sequence[Tuple[numpy.ndarray, List[Any]]]) -> Tuple[numpy.ndarray, List[Hashable]]:
    if len(factorised) == 1:
        return factorised[0][0], factorised[0][1]
    rows = {codes.size for codes, _ in factorised}
    if len(rows) != 1:
        raise TypeError("Arrays have different lengths")
    combined = numpy.zeros(rows.pop(), dtype=numpy.int64)
    span = 1
    for codes, values in factorised:
        if span * max(len(values), 1) >= 2**62:
            raise ValueError("the intersection has more than 2**62 combinations of values")
        combined = combined * len(values) + codes
        span *= max(len(values), 1)
    codes, used = _factorise_integers(combined)
    groups: List[Hashable] = []
    for code in used.tolist():
        parts = []
        for _, values in reversed(factorised):
            code, index = divmod(code, len(values))
            parts.append(values[index])
        groups.append(tuple(reversed(parts)))
    return codes, groups


def grouped_rows(
    source: str, features: Any, others: Mapping[str, Any], missing: str = "error", first_row: int = 0
) -> Tuple[numpy.ndarray, List[Hashable], List[Any]]:
    """A group code per row (int64), the groups the codes stand for in sorted order, and the
    `others` columns as the native module takes them, after the missing cells of the features and
    the others are refused or dropped under the policy `missing` (``columns.without_missing``):
    a missing feature cell is never a group. ``first_row`` places the rows for a refusal."""
    prepared = [_feature(column) for column in feature_columns(features)]
    names = feature_names(len(prepared))
    columns: Dict[str, Any] = {name: array for name, (array, _) in zip(names, prepared)}
    found = {name: _missing_codes(array, first_row) for name, (array, categories) in zip(names, prepared)
             if categories is not None}
    columns.update((name, native_column(column)) for name, column in others.items())
    kept = without_missing(source, columns, missing, first_row, found)
    factorised = [_factorise_feature(array, categories) for array, (_, categories) in zip(kept, prepared)]
    codes, groups = _combined(factorised)
    return codes, groups, kept[len(prepared):]


def factorise(features: Any) -> Tuple[numpy.ndarray, List[Hashable]]:
    """A group code per row (int64) and the groups the codes stand for, in sorted order: the
    distinct values of one feature column, or tuples of values for several. A missing cell raises
    ``MissingValueError``: it is no group."""
    codes, groups, _ = grouped_rows("factorise", features, {})
    return codes, groups


def ordered(values: Iterable[Hashable]) -> List[Hashable]:
    """Groups in sorted order, NaN after every number; in the given order when they do not sort."""
    def key(value: Any) -> Any:
        if isinstance(value, tuple):
            return tuple(key(item) for item in value)
        return (1, 0) if isinstance(value, float) and math.isnan(value) else (0, value)

    listed = list(values)
    try:
        return sorted(listed, key=key)
    except TypeError:
        return listed


def select(results: Dict[Hashable, Any], absent: Any, groups: Optional[Sequence[Any]]) -> Dict[Hashable, Any]:
    """The results of the chosen groups in the chosen order (all when ``groups`` is None); a group
    without rows gets ``absent``, what its all-zero indicator gives."""
    if groups is None:
        return {group: results[group] for group in ordered(results)}
    if isinstance(groups, (str, bytes)):
        raise TypeError("groups must be a sequence of group values, not a single text")
    chosen: Dict[Hashable, Any] = {}
    for group in groups:
        key = _canonical(group)
        chosen[key] = results.get(key, absent)
    return chosen


# The key of every row outside the chosen groups: no value a caller can name.
_OTHER_ROWS = object()


def _chosen_codes(
    codes: numpy.ndarray, values: List[Hashable], groups: Optional[Sequence[Any]]
) -> Tuple[numpy.ndarray, List[Hashable]]:
    """With ``groups``, the codes of the chosen groups that hold rows, and one code after them for
    every other row (its result is dropped): the native pass then keeps only those groups, so a
    column of a million distinct values asked about a few costs a few groups."""
    if groups is None:
        return codes, values
    if isinstance(groups, (str, bytes)):
        raise TypeError("groups must be a sequence of group values, not a single text")
    wanted = set(_canonical(group) for group in groups)
    chosen = [value for value in values if value in wanted]
    index = {value: i for i, value in enumerate(chosen)}
    mapping = numpy.array([index.get(value, len(chosen)) for value in values] or [0], dtype=numpy.int64)
    return mapping[codes], chosen + [_OTHER_ROWS]


# Up to this many rows the float totals of one gather are the one-call analyzer's own sums
# (``quorvane.statistics``), so its records finalise to the one pass's metrics bit for bit.
GATHER_EXACT_ROWS = 2**24


def _gathered(kind: str, values: List[Hashable], records: List[bytes], groups: Optional[Sequence[Any]]) -> GroupMetrics:
    """The gathered records of every group finalised: the metrics the one pass gives, with each
    group's rows and positive rates, which the records count besides (standard errors left out,
    as the one pass has none)."""
    from .kinds import by_group_statistics  # the statistics import this module

    finalised = by_group_statistics(kind)._of(values, records).finalise(groups)
    return GroupMetrics({group: result if isinstance(result, str) else dict(result)
                         for group, result in finalised.items()}, summaries=finalised.summaries)


def _summaries(codes: numpy.ndarray, values: List[Hashable], groups: Optional[Sequence[Any]],
               labelled: Mapping[str, Tuple[Any, Any]]) -> Dict[Hashable, Dict[str, Any]]:
    """Each reported group's rows and positive rates (``quorvane.tables.group_summary``) beside
    the one pass's metrics: each labelled column (ground truth, then prediction) counted per group
    by the data-bias gather, which labels it as the analyzer does."""
    counted = {role: [_native.record_fields(record) for record in _native.gather_data_bias_by_group(
        codes, len(values) + 1, column, label_or_threshold)] for role, (column, label_or_threshold) in labelled.items()}
    per_group: Dict[Hashable, Dict[str, Any]] = {}
    for index, value in enumerate([*values, _NO_ROWS]):
        summary = group_summary("data-bias", counted["ground_truth"][index])
        if "prediction" in counted:
            summary["prediction_positive_rate"] = group_summary("data-bias", counted["prediction"][index])[
                "ground_truth_positive_rate"]
        per_group[value] = summary
    return select({value: per_group[value] for value in values}, per_group[_NO_ROWS], groups)


# The key of a group without rows in ``_summaries``: no value a caller can name.
_NO_ROWS = object()


def data_bias_by_group(
    features: Any,
    ground_truth: Any,
    ground_truth_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
    missing: str = "error",
    ground_truth_rule: Optional[str] = None,
) -> GroupMetrics:
    """Pre-training bias of every group of a feature in one pass: for each group, the dict that
    ``data_bias_analyzer`` gives with that group's rows as facet a and every other row as facet d.

    Parameters:
    - ``features``: one feature column (NumPy, Dask, a list, or a categorical with ``codes`` and
      ``categories``), or a list of columns for the intersections of their values.
    - ``ground_truth``: the true labels, one per row.
    - ``ground_truth_label_or_threshold``: the value or threshold that makes a label positive,
      as in ``data_bias_analyzer``.
    - ``groups``: the groups to report, in that order; None (the default) reports every group.
    - ``missing``: "error" (the default) or "drop", for missing cells of any column: a missing
      feature cell is no group (see the module's text).
    - ``ground_truth_rule``: ``"equal"`` or ``"at_least"`` to choose how a number labels the
      ground truth, as in ``data_bias_analyzer``; None (the default) for the module's own rule.

    Returns a dict from each group (a Python scalar, or a tuple of scalars for an intersection; in
    sorted order unless ``groups`` is given) to its seven metrics, bit
    for bit what ``data_bias_analyzer`` gives on the group's 0/1 indicator column with label 1. A
    group whose facet a or facet d is empty (the only group, or one in ``groups`` that has no rows)
    maps to the analyzer's error text "No deviation" instead of raising.

    Raises ``MissingValueError`` (a ``ValueError``) for a missing cell under "error", naming the
    column (``features``, ``features[i]`` of an intersection, ``ground_truth``), the count and the
    first row; ``TypeError`` for the labelling errors of ``data_bias_analyzer``, "Arrays have
    different lengths", or a single text given as ``groups``; ``ValueError`` for a feature column
    that is not one-dimensional."""
    codes, values, (ground_truth,) = grouped_rows("data_bias_by_group", features, {"ground_truth": ground_truth},
                                                  missing)
    codes, values = _chosen_codes(codes, values, groups)
    ground_truth, ground_truth_label_or_threshold = labelled(ground_truth, ground_truth_label_or_threshold,
                                                             ground_truth_rule)
    # One code more than there are groups: a group without rows, what a group asked for but absent gets.
    # Data-bias metrics are counts alone, so the gathered records give the one pass's at any size,
    # and each group's rows and rates besides.
    records = _native.gather_data_bias_by_group(codes, len(values) + 1, ground_truth, ground_truth_label_or_threshold)
    return _gathered("data-bias", values, records, groups)


def model_bias_by_group(
    features: Any,
    ground_truth: Any,
    prediction: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
    missing: str = "error",
    ground_truth_rule: Optional[str] = None,
    prediction_rule: Optional[str] = None,
) -> GroupMetrics:
    """Post-training bias of every group of a feature in one pass: for each group, the dict that
    ``model_bias_analyzer`` gives with that group's rows as facet a and every other row as facet d.

    Parameters:
    - ``features``: one feature column, or a list of columns for their intersections (see
      ``data_bias_by_group``).
    - ``ground_truth``: the true labels, one per row.
    - ``prediction``: the model's predictions, one per row.
    - ``ground_truth_label_or_threshold``: the value or threshold that makes a true label positive.
    - ``prediction_label_or_threshold``: the value or threshold that makes a prediction positive.
    - ``groups``: the groups to report, in that order; None (the default) reports every group.
    - ``missing``: "error" (the default) or "drop", for missing cells of any column, as in
      ``data_bias_by_group``.
    - ``ground_truth_rule``, ``prediction_rule``: how a number labels its column, as in
      ``model_bias_analyzer``.

    Returns a dict from each group to its twelve metrics, bit for bit what ``model_bias_analyzer``
    gives on the group's indicator column; a group with an empty facet maps to the error text
    "no deviaton" (spelt so). Groups are keyed and ordered as in ``data_bias_by_group``, and the
    same errors are raised (a missing prediction names ``prediction``)."""
    codes, values, (ground_truth, prediction) = grouped_rows(
        "model_bias_by_group", features, {"ground_truth": ground_truth, "prediction": prediction}, missing)
    codes, values = _chosen_codes(codes, values, groups)
    ground_truth, ground_truth_label_or_threshold = labelled(ground_truth, ground_truth_label_or_threshold,
                                                             ground_truth_rule)
    prediction, prediction_label_or_threshold = labelled(prediction, prediction_label_or_threshold, prediction_rule)
    labels = (ground_truth_label_or_threshold, prediction_label_or_threshold)
    if codes.size <= GATHER_EXACT_ROWS:  # the records count each group's rows and rates besides
        records = _native.gather_model_bias_by_group(codes, len(values) + 1, ground_truth, prediction, *labels)
        return _gathered("model-bias", values, records, groups)
    results = _native.model_bias_by_group(codes, len(values) + 1, ground_truth, prediction, *labels)
    summaries = _summaries(codes, values, groups, {
        "ground_truth": (ground_truth, ground_truth_label_or_threshold),
        "prediction": (prediction, prediction_label_or_threshold)})
    return GroupMetrics(select(dict(zip(values, results)), results[-1], groups), summaries=summaries)
