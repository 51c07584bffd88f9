"""The engine of the chunked and Dask analyses: the five analyses over columns split into the same
chunks of rows, whatever reads the chunks and wherever their statistics are gathered.

``Columns`` says how; ``quorvane.chunked`` reads chunks in this process (arrays, memory maps,
``.npy`` files), ``quorvane.dask`` as Dask tasks. ``gather_kind`` walks the table of analysis
kinds: it checks the arguments as the one-call function does (its failures, in its order), labels
every chunk as the whole column is labelled (merged ``ColumnProfile``), gathers per chunk, merges
in row order and takes the kind's second pass where it has one.

Missing values follow the policy ``missing`` as in the one-call functions. Under "drop" every pass
(profiles, gathers, the second pass, the search for a failing chunk) reads each chunk without the
rows where any column of the analysis is missing, and a chunk's ``first_row`` is the number of rows
kept before it, so the sampling groups are those of one gather over the kept rows. Under "error" a
chunk's gather refuses its missing values; the columns are then counted, chunk by chunk, for the
one-call function's refusal (the first column that misses any, how many, the first row).
"""

from __future__ import annotations

import functools
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy


from ..analyses.columns import missing_cells, missing_refusal, readable, without_missing
from ..analyses.feature_groups import feature_columns, feature_names
from ..analyses.kinds import ANALYSIS_KINDS, METRIC_KINDS, AnalysisKind
from ..analyses.missing_values import MissingValueError, check_policy
from ..analyses.statistics import (
    ColumnProfile,
    DataBiasByGroupStatistics,
    ModelBiasByGroupStatistics,
)


def plain(chunk: Any) -> Any:
    """A memory-mapped chunk as a plain array over the same memory, which the statistics read in
    place (a ``numpy.memmap`` would be read item by item, to the same values)."""
    return chunk.view(numpy.ndarray) if isinstance(chunk, numpy.memmap) else chunk


def kept_chunks(names: Sequence[str], missing: str, chunks: Sequence[Any], indices: Sequence[int]) -> List[Any]:
    """The chosen columns' chunks of one chunk of rows (`chunks` holds every column's, `names`
    names them): under "drop" without the rows where any column is missing (the one-call
    functions' drop rule), else as they are."""
    if missing == "drop":
        chunks = without_missing("", dict(zip(names, chunks)), "drop")
    return [chunks[i] for i in indices]


class Columns:
    """The columns of one analysis call, split into the same chunks of rows. Subclasses decide how
    chunks are read and where their statistics are gathered; the analyses here only use these."""

    chunk_count: int

    def __init__(self, names: Sequence[str], missing: str) -> None:
        check_policy(missing)
        self.names = list(names)  # the parameter names of the columns, for refusals
        self.missing = missing

    def kept(self, chunks: Sequence[Any], indices: Sequence[int]) -> List[Any]:
        """``kept_chunks`` under these columns' names and policy."""
        return kept_chunks(self.names, self.missing, chunks, indices)

    def missing_counts(self, index: int) -> Tuple[int, int]:
        """How many values column `index` misses, and the row of the first (0 when none)."""
        raise NotImplementedError

    def missing_refusal(self, source: str) -> Optional[Exception]:
        """The refusal the one-call function `source` gives the whole columns: the first column
        that misses a value, how many and the first row; None when none does."""
        for index, name in enumerate(self.names):
            count, first = self.missing_counts(index)
            if count:
                return missing_refusal(source, name, count, first)
        return None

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


def same_failure(first: BaseException, second: BaseException) -> bool:
    return type(first) is type(second) and str(first) == str(second)


def chunk_missing_counts(chunk: Any, first_row: int) -> Tuple[int, int]:
    """How many values a chunk misses and the row of the first, placed from `first_row`."""
    cells = missing_cells(chunk)
    if cells is None:
        return 0, 0
    return cells.count, first_row + int(numpy.argmax(cells.mask))


def merged_missing_counts(counts: Sequence[Tuple[int, int]]) -> Tuple[int, int]:
    """The counts of chunks in row order as one column's: the total and the first row of the first."""
    total = sum(count for count, _ in counts)
    first = next((row for count, row in counts if count), 0)
    return total, first


def _refusing_missing(columns: Columns, source: str, gather: Callable[[], Any]) -> Any:
    """gather(), with a chunk's refusal of its missing values replaced by the refusal of the whole
    columns, as the one-call function `source` gives it."""
    try:
        return gather()
    except MissingValueError:
        refusal = columns.missing_refusal(source)
        if refusal is None:
            raise
        raise refusal from None


def _check(columns: Columns, kind: AnalysisKind, arguments: Tuple[Any, ...]) -> Sequence[Any]:
    """The one-call function's failures before any row is counted, in its order: its gather on
    zero-length slices fails on the element kinds and the arguments without reading a row, then
    the lengths must agree. The one-call function reads each array whole before it looks at the
    next one's kind or argument, so an item that fails to convert in an array read by iteration
    comes first: when there are such arrays, the gather is run over every chunk, and the first
    chunk that fails otherwise names the failure. Returns the zero-length slices."""
    gather = kind.statistics.gather
    empty = columns.empty()
    same_lengths = all(columns.length(i) == columns.length(0) for i in range(1, len(empty)))
    if any(column.dtype.kind == "O" for column in empty):
        # An object array's items convert one by one and any may fail. The one-call function reads
        # each array whole, in its own column order, before the lengths: only it can say which
        # failure comes first, so it runs over the whole columns (object arrays live in memory),
        # their missing rows refused or dropped first as the one-call function does.
        whole = readable(kind.one_call.__name__, dict(zip(columns.names, columns.whole())), columns.missing)
        kind.one_call(*whole, *arguments)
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
        raise kind.different_lengths()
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
    errors. Merged statistics carry the second pass their kind needs, when it needs one."""

    def __init__(self, statistics: Any, second_pass: Optional[Any] = None) -> None:
        self.statistics = statistics
        self.second_pass = second_pass

    def finalise(self) -> Dict[str, float]:
        """The one-call function's metrics."""
        if self.second_pass is None:
            return self.statistics.finalise()  # type: ignore[no-any-return]
        return self.statistics.finalise(self.second_pass)  # type: ignore[no-any-return]

    def standard_errors(self) -> Dict[str, float]:
        """The standard error of each metric ``finalise()`` gives, under the same keys."""
        if self.second_pass is None:
            return self.statistics.standard_errors()  # type: ignore[no-any-return]
        return self.statistics.standard_errors(self.second_pass)  # type: ignore[no-any-return]


def _gather(columns: Columns, kind: AnalysisKind, arguments: Tuple[Any, ...]) -> Gathered:
    """The one-call function's failures first, then every labelled column's merged profile, the
    statistics gathered per chunk and merged in row order, and the second pass if the kind needs
    one; a missing value is refused as the one-call function refuses it."""
    return _refusing_missing(columns, kind.one_call.__name__, lambda: _gather_refusing(columns, kind, arguments))


def _gather_refusing(columns: Columns, kind: AnalysisKind, arguments: Tuple[Any, ...]) -> Gathered:
    empty = _check(columns, kind, arguments)
    labelled = [kind.columns.index(role) for _, role in kind.labels]
    profiles = _profiles(columns, empty, labelled)
    total = columns.reduce(kind.statistics.gather, list(range(len(kind.columns))), *arguments,
                           **{f"{kind.columns[index]}_profile": profiles[index] for index in labelled})
    second_pass = kind.second_pass
    # One chunk carries its own second pass; no rows is the one-call function's error.
    if second_pass is None or columns.chunk_count == 1 or total.rows == 0:
        return Gathered(total)
    return Gathered(total, columns.reduce(functools.partial(second_pass.gather, total),
                                          [kind.columns.index(second_pass.role)]))


def gather_kind(make_columns: Callable[[Sequence[Tuple[str, Any]]], Columns], kind: str, *arguments: Any) -> Gathered:
    """The statistics of analysis `kind` ("data-bias", "model-bias", "regression", "classification",
    "logistic") over its columns and arguments, in the order of its one-call function;
    `make_columns` makes the columns of the named arrays, with their missing-value policy."""
    if kind not in METRIC_KINDS:
        other = (" (the features analysis has its own: gather_feature_statistics)" if kind in ANALYSIS_KINDS
                 else "")
        raise ValueError(f"unknown analysis kind {kind!r}: one of {', '.join(METRIC_KINDS)}{other}")
    analysis = ANALYSIS_KINDS[kind]
    names = analysis.arrays
    if len(arguments) < len(names):
        raise TypeError(f"the {kind} analysis takes the columns {', '.join(names)}, then its labels")
    columns = make_columns(list(zip(names, arguments[: len(names)])))
    return _gather(columns, analysis, arguments[len(names):])


# --- every group of a feature --------------------------------------------------------------------


def _gather_groups_chunk(gather: Callable[..., Any], feature_count: int, *chunks_and_arguments: Any, **keywords: Any) -> Any:
    """A by-group gather over one chunk: the feature chunks first, as one list."""
    features = list(chunks_and_arguments[:feature_count])
    return gather(features, *chunks_and_arguments[feature_count:], **keywords)


def _gather_by_group(
    columns: Columns, source: str, gather: Callable[..., Any], feature_count: int, labelled: Sequence[int],
    arguments: Tuple[Any, ...]
) -> Any:
    """Every group's statistics: lengths checked, the kinds and arguments on zero-length slices,
    the truth (and prediction) labelled as the whole column is, gathered and merged; a missing
    value is refused as the one-call function `source` refuses it."""
    return _refusing_missing(columns, source, lambda: _gather_by_group_refusing(
        columns, gather, feature_count, labelled, arguments))


def _gather_by_group_refusing(
    columns: Columns, gather: Callable[..., Any], feature_count: int, labelled: Sequence[int], arguments: Tuple[Any, ...]
) -> Any:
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
    listed = feature_columns(features)
    return list(zip(feature_names(len(listed)), listed)) + list(others)


def gather_data_bias_by_group(
    columns: Columns, feature_count: int, ground_truth_label_or_threshold: Any
) -> DataBiasByGroupStatistics:
    return _gather_by_group(  # type: ignore[no-any-return]
        columns, "data_bias_by_group", DataBiasByGroupStatistics.gather, feature_count, (feature_count,),
        (ground_truth_label_or_threshold,)
    )


def gather_model_bias_by_group(
    columns: Columns,
    feature_count: int,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
) -> ModelBiasByGroupStatistics:
    return _gather_by_group(  # type: ignore[no-any-return]
        columns,
        "model_bias_by_group",
        ModelBiasByGroupStatistics.gather,
        feature_count,
        (feature_count, feature_count + 1),
        (ground_truth_label_or_threshold, prediction_label_or_threshold),
    )
