"""Bias of every group of a feature, or of every intersection of several features, in one pass.

``data_bias_by_group`` and ``model_bias_by_group`` give, for each group, the metric dict of the
one-call analyzer on that group's indicator column, bit for bit:

    quorvane.data_bias_by_group(age_band, truth, 1)[value]
        == _quorvane.data_bias_analyzer((age_band == value).astype(numpy.int64), truth, 1, 1)

The feature columns are factorised once into a group code per row; one native pass counts every
group's label cells, and each group's statistics are its own rows as facet a and every other row
as facet d, finalised by the analyzers' own tables. A group whose facet a or facet d is empty (a
single group, or one asked for with ``groups=`` that has no rows) maps to the analyzer's error
text instead of a dict.

Groups are the distinct values of the feature (NumPy scalars as Python ones), or tuples of the
distinct values of each feature for an intersection, in sorted order. Every NaN of a float
feature falls in one group keyed ``math.nan`` (its indicator is ``numpy.isnan(feature)``); look it
up with any NaN. A categorical column (``quorvane.files.csv_files.TextColumn``, or anything with integer
``codes`` and ``categories``) is grouped by its codes: a missing code (-1) is ``""`` for a
``TextColumn`` (as its ``array()`` gives) and NaN for other categoricals.
"""

from __future__ import annotations

import math
from typing import Any, Dict, Hashable, Iterable, List, Optional, Sequence, Tuple, Union

import numpy

from .. import _native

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


def _factorise_column(column: Any) -> Tuple[numpy.ndarray, List[Any]]:
    if _is_categorical(column):
        raw = numpy.asarray(column.codes, dtype=numpy.int64)
        if hasattr(column, "dictionary"):
            categories = list(column.dictionary) + [""]  # code -1: a missing cell, read as ""
        else:
            categories = list(numpy.asarray(column.categories).tolist()) + [math.nan]
        codes, used = _factorise_integers(numpy.where(raw < 0, len(categories) - 1, raw))
        return codes, [_canonical(categories[code]) for code in used.tolist()]
    array = numpy.asarray(column)
    if array.ndim != 1:
        raise ValueError(f"a feature column must be one-dimensional, not of shape {array.shape}")
    if array.dtype.kind in "iub":
        codes, distinct = _factorise_integers(array)
    else:
        # NumPy's unique keeps one NaN, after every number.
        distinct, codes = numpy.unique(array, return_inverse=True)
        codes = codes.astype(numpy.int64, copy=False).reshape(-1)
    return codes, [_canonical(value) for value in distinct.tolist()]


def feature_columns(features: Any) -> List[Any]:
    """One column, or a list or tuple of columns (an intersection): of arrays (NumPy, Dask, ...),
    lists or categoricals."""
    if isinstance(features, (list, tuple)) and features and all(
        isinstance(item, (list, tuple)) or getattr(item, "ndim", 0) >= 1 or _is_categorical(item) for item in features
    ):
        return list(features)
    return [features]


def factorise(features: Any) -> Tuple[numpy.ndarray, List[Hashable]]:
    """A group code per row (int64) and the groups the codes stand for, in sorted order: the
    distinct values of one feature column, or tuples of values for several."""
    columns = feature_columns(features)
    factorised = [_factorise_column(column) for column in columns]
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


def data_bias_by_group(
    features: Any,
    ground_truth: Any,
    ground_truth_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
) -> GroupResults:
    """Pre-training bias of every group of a feature in one pass: for each group, the dict that
    ``data_bias_analyzer`` gives with that group's rows as facet a and every other row as facet d.

    Parameters:
    - ``features``: one feature column (NumPy, Dask, a list, or a categorical with ``codes`` and
      ``categories``), or a list of columns for the intersections of their values.
    - ``ground_truth``: the true labels, one per row.
    - ``ground_truth_label_or_threshold``: the value or threshold that makes a label positive,
      as in ``data_bias_analyzer``.
    - ``groups``: the groups to report, in that order; None (the default) reports every group.

    Returns a dict from each group (a Python scalar, or a tuple of scalars for an intersection; in
    sorted order unless ``groups`` is given; every NaN as ``math.nan``) to its seven metrics, bit
    for bit what ``data_bias_analyzer`` gives on the group's 0/1 indicator column with label 1. A
    group whose facet a or facet d is empty (the only group, or one in ``groups`` that has no rows)
    maps to the analyzer's error text "No deviation" instead of raising.

    Raises ``TypeError`` for the labelling errors of ``data_bias_analyzer``, "Arrays have different
    lengths", or a single text given as ``groups``; ``ValueError`` for a feature column that is not
    one-dimensional."""
    codes, values = _chosen_codes(*factorise(features), groups)
    # One code more than there are groups: a group without rows, what a group asked for but absent gets.
    results = _native.data_bias_by_group(codes, len(values) + 1, ground_truth, ground_truth_label_or_threshold)
    return select(dict(zip(values, results)), results[-1], groups)


def model_bias_by_group(
    features: Any,
    ground_truth: Any,
    prediction: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
) -> GroupResults:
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

    Returns a dict from each group to its twelve metrics, bit for bit what ``model_bias_analyzer``
    gives on the group's indicator column; a group with an empty facet maps to the error text
    "no deviaton" (spelt so). Groups are keyed and ordered as in ``data_bias_by_group``, and the
    same errors are raised."""
    codes, values = _chosen_codes(*factorise(features), groups)
    results = _native.model_bias_by_group(
        codes,
        len(values) + 1,
        ground_truth,
        prediction,
        ground_truth_label_or_threshold,
        prediction_label_or_threshold,
    )
    return select(dict(zip(values, results)), results[-1], groups)
