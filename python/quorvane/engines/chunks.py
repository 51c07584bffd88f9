"""The engine of the chunked and Dask analyses: the five analyses over columns split into the same
chunks of rows, whatever reads the chunks and wherever their statistics are gathered.

``Columns`` says how; ``quorvane.chunked`` reads chunks in this process (arrays, memory maps,
``.npy`` files), ``quorvane.dask`` as Dask tasks. The ``run_*`` functions check the arguments as
the one-call function does (its failures, in its order), label every chunk as the whole column is
labelled (merged ``ColumnProfile``), gather per chunk, merge in row order and finalise.
"""

from __future__ import annotations

import functools
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy

import _quorvane

from ..analyses.feature_groups import feature_columns
from ..analyses.statistics import (
    ClassificationStatistics,
    ColumnProfile,
    DataBiasByGroupStatistics,
    DataBiasStatistics,
    ModelBiasByGroupStatistics,
    LogisticRegressionStatistics,
    ModelBiasStatistics,
    RegressionSpread,
    RegressionStatistics,
)

_ARRAYS = "Invalid arrays for y_pred and y_true: "


def plain(chunk: Any) -> Any:
    """A memory-mapped chunk as a plain array over the same memory, which the statistics read in
    place (a ``numpy.memmap`` would be read item by item, to the same values)."""
    return chunk.view(numpy.ndarray) if isinstance(chunk, numpy.memmap) else chunk


class Columns:
    """The columns of one analysis call, split into the same chunks of rows. Subclasses decide how
    chunks are read and where their statistics are gathered; the analyses here only use these."""

    chunk_count: int

    def empty(self) -> Sequence[Any]:
        """A zero-length slice of every column, as its chunks come: the native gathers check
        element kinds and arguments on these without reading a row."""
        raise NotImplementedError

    def whole(self) -> Sequence[Any]:
        """Every column whole, in memory: only for object columns, which cannot be larger."""
        raise NotImplementedError

    def length(self, index: int) -> int:
        raise NotImplementedError

    def align(self) -> None:
        """Called once the lengths agree: split every column as the first one is split."""

    def reduce(
        self, gather: Callable[..., Any], indices: Sequence[int], *arguments: Any, **keywords: Any
    ) -> Any:
        """gather(chunks of the chosen columns..., *arguments, **keywords) for every chunk, merged in
        row order."""
        raise NotImplementedError

    def first_failure(
        self, gather: Callable[..., Any], arguments: Tuple[Any, ...], known: BaseException
    ) -> Optional[Exception]:
        """The failure of gather(chunks of every column..., *arguments) in the first chunk, in row
        order, that fails other than ``known``; None when there is none."""
        raise NotImplementedError

    def profiles(self, indices: Sequence[int]) -> List[ColumnProfile]:
        """The merged profiles of the chosen numeric columns; reading a column may stop once its
        profile is settled."""
        raise NotImplementedError


# The element types read in place; the native code reads any other array item by item, and an item
# may fail to convert.
_IN_PLACE_TYPES = {numpy.dtype(name) for name in ("float64", "float32", "int16", "int32", "int64")}


# Each gather's one-call function, whose failures the chunked analyses reproduce.
_ONE_CALL: Mapping[Callable[..., Any], Callable[..., Any]] = {
    DataBiasStatistics.gather: _quorvane.data_bias_analyzer,
    ModelBiasStatistics.gather: _quorvane.model_bias_analyzer,
    RegressionStatistics.gather: _quorvane.model_performance_regression,
    ClassificationStatistics.gather: _quorvane.model_performance_classification,
    LogisticRegressionStatistics.gather: _quorvane.model_performance_logisitic_regression,
}


def same_failure(first: BaseException, second: BaseException) -> bool:
    return type(first) is type(second) and str(first) == str(second)


def _check(
    columns: Columns, gather: Callable[..., Any], arguments: Tuple[Any, ...], different_lengths: Exception
) -> Sequence[Any]:
    """The one-call function's failures before any row is counted, in its order: its gather on
    zero-length slices fails on the element kinds and the arguments without reading a row, then
    the lengths must agree. The one-call function reads each array whole before it looks at the
    next one's kind or argument, so an item that fails to convert in an array read by iteration
    comes first: when there are such arrays, the gather is run over every chunk, and the first
    chunk that fails otherwise names the failure. Returns the zero-length slices."""
    empty = columns.empty()
    same_lengths = all(columns.length(i) == columns.length(0) for i in range(1, len(empty)))
    if any(column.dtype.kind == "O" for column in empty):
        # An object array's items convert one by one and any may fail. The one-call function reads
        # each array whole, in its own column order, before the lengths: only it can say which
        # failure comes first, so it runs over the whole columns (object arrays live in memory).
        _ONE_CALL[gather](*columns.whole(), *arguments)
    try:
        gather(*empty, *arguments)
    except Exception as failure:
        if same_lengths and any(column.dtype not in _IN_PLACE_TYPES for column in empty):
            columns.align()
            earlier = columns.first_failure(gather, arguments, failure)
            if earlier is not None:
                raise earlier from None
        raise
    if not same_lengths:
        raise different_lengths
    columns.align()
    return empty


def _profiles(
    columns: Columns, empty: Sequence[Any], indices: Sequence[int]
) -> Mapping[int, Optional[ColumnProfile]]:
    """The merged profile of each bias column, for labelling every chunk as the whole column is
    labelled. A text column's is its zero-length slice's; numeric columns are read until their
    profiles settle. A single chunk is the whole column: it is labelled by itself, without a
    profile pass."""
    if columns.chunk_count == 1:
        return {index: None for index in indices}
    profiles = {index: ColumnProfile.gather(empty[index]) for index in indices}
    numeric = [index for index in indices if not profiles[index].settled]
    profiles.update(zip(numeric, columns.profiles(numeric)))
    return profiles


class Gathered:
    """The statistics of one analysis over all chunks: finalise them, or take their standard
    errors. Merged regression statistics carry the spread pass that both need."""

    def __init__(self, statistics: Any, spread: Optional[RegressionSpread] = None) -> None:
        self.statistics = statistics
        self.spread = spread

    def finalise(self) -> Dict[str, float]:
        if self.spread is None:
            return self.statistics.finalise()  # type: ignore[no-any-return]
        return self.statistics.finalise(self.spread)  # type: ignore[no-any-return]

    def standard_errors(self) -> Dict[str, float]:
        if self.spread is None:
            return self.statistics.standard_errors()  # type: ignore[no-any-return]
        return self.statistics.standard_errors(self.spread)  # type: ignore[no-any-return]


def gather_data_bias(
    columns: Columns, feature_label_or_threshold: Any, ground_truth_label_or_threshold: Any
) -> Gathered:
    arguments = (feature_label_or_threshold, ground_truth_label_or_threshold)
    empty = _check(columns, DataBiasStatistics.gather, arguments, TypeError("Arrays have different lengths"))
    profiles = _profiles(columns, empty, (0, 1))
    return Gathered(columns.reduce(
        DataBiasStatistics.gather, [0, 1], *arguments, feature_profile=profiles[0], ground_truth_profile=profiles[1]
    ))


def gather_model_bias(
    columns: Columns,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
) -> Gathered:
    arguments = (feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold)
    empty = _check(columns, ModelBiasStatistics.gather, arguments, TypeError("Arrays have different lengths"))
    profiles = _profiles(columns, empty, (0, 1, 2))
    return Gathered(columns.reduce(
        ModelBiasStatistics.gather,
        [0, 1, 2],
        *arguments,
        feature_profile=profiles[0],
        ground_truth_profile=profiles[1],
        prediction_profile=profiles[2],
    ))


def gather_regression(columns: Columns) -> Gathered:
    _check(columns, RegressionStatistics.gather, (), ValueError(_ARRAYS + "Arrays have different lengths"))
    total = columns.reduce(RegressionStatistics.gather, [0, 1])
    # One chunk carries its own spread; no rows is the one-call function's error.
    if columns.chunk_count == 1 or total.rows == 0:
        return Gathered(total)
    return Gathered(total, columns.reduce(total.gather_spread, [1]))


def gather_classification(columns: Columns) -> Gathered:
    _check(columns, ClassificationStatistics.gather, (), ValueError(_ARRAYS + "Arrays have different lengths"))
    return Gathered(columns.reduce(ClassificationStatistics.gather, [0, 1]))


def gather_logistic_regression(columns: Columns, decision_threshold: Any = 0.5) -> Gathered:
    arguments = (decision_threshold,)
    different_lengths = ValueError(_ARRAYS + "Arrays have different lengths")
    _check(columns, LogisticRegressionStatistics.gather, arguments, different_lengths)
    return Gathered(columns.reduce(LogisticRegressionStatistics.gather, [0, 1], *arguments))


# Each analysis kind's gather over columns, and the names of its columns in one-call order.
GATHERS: Dict[str, Tuple[Callable[..., Gathered], Tuple[str, ...]]] = {
    "data-bias": (gather_data_bias, ("feature_array", "ground_truth_array")),
    "model-bias": (gather_model_bias, ("feature_array", "ground_truth_array", "prediction_array")),
    "regression": (gather_regression, ("y_pred", "y_true")),
    "classification": (gather_classification, ("y_pred", "y_true")),
    "logistic": (gather_logistic_regression, ("y_pred", "y_true")),
}


def gather_kind(make_columns: Callable[[Sequence[Tuple[str, Any]]], Columns], kind: str, *arguments: Any) -> Gathered:
    """The statistics of analysis `kind` ("data-bias", "model-bias", "regression", "classification",
    "logistic") over its columns and arguments, in the order of its one-call function."""
    if kind not in GATHERS:
        raise ValueError(f"unknown analysis kind {kind!r}: one of {', '.join(GATHERS)}")
    gather, names = GATHERS[kind]
    if len(arguments) < len(names):
        raise TypeError(f"the {kind} analysis takes the columns {', '.join(names)}, then its labels")
    columns = make_columns(list(zip(names, arguments[: len(names)])))
    return gather(columns, *arguments[len(names):])


def run_data_bias(
    columns: Columns, feature_label_or_threshold: Any, ground_truth_label_or_threshold: Any
) -> Dict[str, float]:
    return gather_data_bias(columns, feature_label_or_threshold, ground_truth_label_or_threshold).finalise()


def run_model_bias(
    columns: Columns,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
) -> Dict[str, float]:
    return gather_model_bias(
        columns, feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold
    ).finalise()


def run_regression(columns: Columns) -> Dict[str, float]:
    return gather_regression(columns).finalise()


def run_classification(columns: Columns) -> Dict[str, float]:
    return gather_classification(columns).finalise()


def run_logistic_regression(columns: Columns, decision_threshold: Any) -> Dict[str, float]:
    return gather_logistic_regression(columns, decision_threshold).finalise()


# --- every group of a feature --------------------------------------------------------------------


def _gather_groups_chunk(gather: Callable[..., Any], feature_count: int, *chunks_and_arguments: Any, **keywords: Any) -> Any:
    """A by-group gather over one chunk: the feature chunks first, as one list."""
    features = list(chunks_and_arguments[:feature_count])
    return gather(features, *chunks_and_arguments[feature_count:], **keywords)


def _gather_by_group(
    columns: Columns, gather: Callable[..., Any], feature_count: int, labelled: Sequence[int], arguments: Tuple[Any, ...]
) -> Any:
    """Every group's statistics: lengths checked, the kinds and arguments on zero-length slices,
    the truth (and prediction) labelled as the whole column is, gathered and merged."""
    chunk_gather = functools.partial(_gather_groups_chunk, gather, feature_count)
    empty = columns.empty()
    if any(columns.length(i) != columns.length(0) for i in range(1, len(empty))):
        raise TypeError("Arrays have different lengths")
    chunk_gather(*empty, *arguments)
    columns.align()
    profiles = _profiles(columns, empty, labelled)
    names = ("ground_truth_profile", "prediction_profile")
    return columns.reduce(
        chunk_gather,
        list(range(len(empty))),
        *arguments,
        **{name: profiles[index] for name, index in zip(names, labelled)},
    )


def named_group_columns(features: Any, *others: Tuple[str, Any]) -> List[Tuple[str, Any]]:
    """The feature columns and the others, named for the engines' messages."""
    return [(f"features[{i}]", column) for i, column in enumerate(feature_columns(features))] + list(others)


def gather_data_bias_by_group(
    columns: Columns, feature_count: int, ground_truth_label_or_threshold: Any
) -> DataBiasByGroupStatistics:
    return _gather_by_group(  # type: ignore[no-any-return]
        columns, DataBiasByGroupStatistics.gather, feature_count, (feature_count,), (ground_truth_label_or_threshold,)
    )


def gather_model_bias_by_group(
    columns: Columns,
    feature_count: int,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
) -> ModelBiasByGroupStatistics:
    return _gather_by_group(  # type: ignore[no-any-return]
        columns,
        ModelBiasByGroupStatistics.gather,
        feature_count,
        (feature_count, feature_count + 1),
        (ground_truth_label_or_threshold, prediction_label_or_threshold),
    )
