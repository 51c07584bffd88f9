"""The five analyses over Dask arrays: gathered per chunk in parallel, merged, finalised.

Each function takes the parameters of the ``_quorvane`` function of the same name, with
one-dimensional ``dask.array`` arrays for the arrays (a Dask DataFrame column via
``.to_dask_array(lengths=True)``), and returns its metric dict with its errors:

    import dask.array as da
    from distributed import Client, LocalCluster
    import quorvane.dask

    with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster):
        y_true = quorvane.dask.from_npy("y_true.npy", chunk_rows=1 << 22)
        y_pred = quorvane.dask.from_npy("y_pred.npy", chunk_rows=1 << 22)
        metrics = quorvane.dask.model_performance_regression(y_pred, y_true)

Every chunk's statistics are gathered where the chunk is (a task fused with the task that reads
it), then merged in row order by ``dask.array.reduction``; only records of a few hundred bytes
travel. Quantities that need the whole column take a reduction more: the labelling mode of each
numeric bias column (its merged ``ColumnProfile``; the first chunk with rows often settles it, and a
text column needs none) and, for regression, the spread around the merged mean. Results
are those of ``quorvane.chunked`` over the same chunks: counts, and every metric computed from
counts, bit for bit the one-call result; float totals exact sums rounded once.

Errors are the one-call function's, in its order: kinds and arguments first (the gathers run on
zero-length slices, computed without reading a row; the one-call function reads text and object
arrays item by item before it looks further, so when such arrays take part, their rows are read
before such a failure is raised), then different lengths, then an item that fails to convert
(reported from a chunk that holds one), then the finaliser's (an empty facet, no rows). Columns split into different chunks are rechunked as the
first one.

Missing values (NaN, NaT, None items) follow ``missing`` as in the one-call functions: "error"
(the default) refuses them with the one-call function's ``MissingValueError`` (the column, the
count over all chunks, the first row; the columns are counted once a chunk's gather finds one);
"drop" leaves out every row where any column is missing, in each chunk's task. Chunks are gathered
in parallel, so a pass before the gathers counts the rows each chunk keeps: a chunk's ``first_row``
is the number of rows kept before it, and the result, standard errors included, is bit for bit
that of the same analysis over the kept rows alone. Under "drop" every task reads all the
analysis' columns of its chunk, and the data are read once more for that count.

``scheduler`` (keyword only) goes to ``dask.compute``: ``None`` uses the default (a
``distributed.Client`` if one is active, else threads), or ``"threads"``, ``"sync"``, a ``Client``.
The native gathers release the interpreter lock on CPython, so threads use every core.

Not imported by the rest of ``quorvane``; needs ``pip install "quorvane[dask]"``.
"""

from __future__ import annotations

import functools
import itertools
import math
import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import dask
import dask.array as da
import numpy

from .chunks import (
    Columns,
    chunk_missing_counts,
    kept_chunks,
    merged_missing_counts,
    gather_data_bias_by_group,
    gather_model_bias_by_group,
    named_group_columns,
    Gathered,
    gather_kind,
    plain,
    same_failure,
)
from .chunked import NpyFile
from ..analyses.feature_groups import GroupResults, feature_columns as columns_of
from ..analyses.features import FeatureStatistics
from ..analyses.statistics import ColumnProfile, DataBiasByGroupStatistics, ModelBiasByGroupStatistics

__all__ = [
    "gather_feature_statistics",
    "data_bias_by_group",
    "model_bias_by_group",
    "gather_data_bias_by_group_statistics",
    "gather_model_bias_by_group_statistics",
    "gather",
    "data_bias_analyzer",
    "model_bias_analyzer",
    "model_performance_regression",
    "model_performance_classification",
    "model_performance_logisitic_regression",
    "from_npy",
]


def from_npy(path: "os.PathLike[str] | str", chunk_rows: int) -> da.Array:
    """A Dask array over the one-dimensional ``.npy`` file at ``path``, ``chunk_rows`` rows a chunk. Each chunk's
    task reads its rows from the file (``quorvane.chunked.NpyFile``); the graph holds only the path,
    so it runs on any worker that sees the file, and a file larger than memory is held a few chunks
    at a time."""
    column = NpyFile(path)
    return da.from_array(column, chunks=(chunk_rows,), asarray=False, fancy=False, meta=numpy.empty((0,), column.dtype))


# --- per-chunk tasks -----------------------------------------------------------------------------


def _gather_block(
    gather: Callable[..., Any],
    arguments: Tuple[Any, ...],
    keywords: Dict[str, Any],
    positioned: bool,
    chosen: Callable[[Sequence[Any]], List[Any]],
    kept_before: Optional[Sequence[int]],
    *chunks: Any,
    block_info: Optional[Dict[Any, Any]] = None,
) -> numpy.ndarray:
    """One chunk's statistics, as a one-item object block: `chosen` picks (under "drop": without
    the missing rows) the chunks the gather reads. A positioned gather is told where the chunk's
    first row is: in the whole column, which Dask's block information says, or among the kept rows
    (`kept_before`, by chunk index) when rows are dropped."""
    block = numpy.empty(1, dtype=object)
    if positioned and block_info:
        first_row = (int(block_info[0]["array-location"][0][0]) if kept_before is None
                     else kept_before[block_info[0]["chunk-location"][0]])
        keywords = {**keywords, "first_row": first_row}
    block[0] = gather(*chosen([plain(chunk) for chunk in chunks]), *arguments, **keywords)
    return block


def _failure_of_block(gather: Callable[..., Any], arguments: Tuple[Any, ...],
                      chosen: Callable[[Sequence[Any]], List[Any]], *chunks: Any) -> numpy.ndarray:
    """The failure of one chunk's gather (None if it succeeds), as a one-item object block."""
    block = numpy.empty(1, dtype=object)
    try:
        gather(*chosen([plain(chunk) for chunk in chunks]), *arguments)
    except Exception as failure:
        block[0] = failure
    return block


def _count_block(count: Callable[[Sequence[Any], int], Any], *chunks: Any,
                 block_info: Optional[Dict[Any, Any]] = None) -> numpy.ndarray:
    """count(the chunks, the position of their first row), as a one-item object block."""
    block = numpy.empty(1, dtype=object)
    start = int(block_info[0]["array-location"][0][0]) if block_info else 0
    block[0] = count([plain(chunk) for chunk in chunks], start)
    return block


def _kept_count(names: Sequence[str], chunks: Sequence[Any], start: int) -> int:
    """How many rows of a chunk "drop" keeps."""
    return len(kept_chunks(names, "drop", chunks, [0])[0])


def _missing_count(chunks: Sequence[Any], start: int) -> Tuple[int, int]:
    return chunk_missing_counts(chunks[0], start)


def _block_of_records(block: numpy.ndarray, axis: Any, keepdims: bool) -> numpy.ndarray:
    # Blocks stay object arrays: the reduction also calls this on an empty one to learn the type.
    return block


def _merged(parts: List[numpy.ndarray]) -> Any:
    return functools.reduce(lambda earlier, later: earlier.merge(later), [record for part in parts for record in part])


def _combine(parts: List[numpy.ndarray], axis: Any, keepdims: bool) -> numpy.ndarray:
    block = numpy.empty(1, dtype=object)
    block[0] = _merged(parts)
    return block


def _aggregate(parts: List[numpy.ndarray], axis: Any, keepdims: bool) -> numpy.ndarray:
    result = numpy.empty((), dtype=object)
    result[()] = _merged(parts)
    return result


class _DaskColumns(Columns):
    def __init__(self, named_columns: Sequence[Tuple[str, Any]], scheduler: Any, missing: str) -> None:
        super().__init__([name for name, _ in named_columns], missing)
        for name, column in named_columns:
            if not isinstance(column, da.Array):
                kind = type(column).__name__
                raise TypeError(f"argument '{name}': '{kind}' object cannot be converted to 'dask.array.Array'")
            if column.ndim != 1:
                raise TypeError(f"argument '{name}': a one-dimensional array is needed, not {column.ndim} dimensions")
            if math.isnan(column.shape[0]):
                raise ValueError(
                    f"argument '{name}': the chunk sizes are unknown; give them, e.g. with "
                    "to_dask_array(lengths=True) or compute_chunk_sizes()"
                )
        self._columns = [column for _, column in named_columns]
        self._scheduler = scheduler
        self.chunk_count = self._columns[0].numblocks[0]
        self._kept_before: Optional[List[int]] = None  # under "drop": the rows kept before each chunk

    def _compute(self, *collections: Any) -> Tuple[Any, ...]:
        return dask.compute(*collections, scheduler=self._scheduler)

    def empty(self) -> Sequence[Any]:
        return [plain(chunk) for chunk in self._compute(*(column[:0] for column in self._columns))]

    def whole(self) -> Sequence[Any]:
        return [plain(column) for column in self._compute(*self._columns)]

    def length(self, index: int) -> int:
        return int(self._columns[index].shape[0])

    def align(self) -> None:
        chunks = self._columns[0].chunks
        self._columns = [column if column.chunks == chunks else column.rechunk(chunks) for column in self._columns]
        self._kept_before = None

    def _map(self, task: Callable[..., Any], arrays: Sequence[da.Array]) -> da.Array:
        """task(chunks of `arrays`...) per chunk, each a one-item object block."""
        return da.map_blocks(task, *arrays, dtype=object, chunks=((1,) * arrays[0].numblocks[0],),
                             meta=numpy.empty((0,), dtype=object))

    def _read(self, indices: Sequence[int], block: Optional[int] = None) -> Tuple[List[da.Array], Callable[..., Any]]:
        """The arrays a task over the chosen columns reads (every column under "drop", to know the
        rows to leave out; only chunk `block` when given), and what picks the chosen columns' chunks
        from theirs."""
        # Tasks hold only picklable values (names, indices), never these columns or their scheduler.
        if self.missing == "drop":
            arrays = list(self._columns)
            chosen: Callable[..., Any] = functools.partial(kept_chunks, self.names, "drop", indices=list(indices))
        else:
            arrays = [self._columns[i] for i in indices]
            chosen = list
        return ([array.blocks[block] for array in arrays] if block is not None else arrays), chosen

    def _positions(self) -> Optional[List[int]]:
        """Under "drop", the rows kept before each chunk, from a pass that counts each chunk's."""
        if self.missing != "drop":
            return None
        if self._kept_before is None:
            (counts,) = self._compute(self._map(
                functools.partial(_count_block, functools.partial(_kept_count, self.names)), self._columns))
            self._kept_before = [0, *itertools.accumulate(counts.tolist())][: len(counts)]
        return self._kept_before

    def _reduction(
        self,
        gather: Callable[..., Any],
        indices: Sequence[int],
        *arguments: Any,
        positioned: bool = False,
        block: Optional[int] = None,
        **keywords: Any,
    ) -> da.Array:
        """gather(chunks of the chosen columns..., *arguments, **keywords) per chunk (positioned:
        with first_row=), merged in row order: a 0-d object array. Only chunk `block` when given."""
        arrays, chosen = self._read(indices, block)
        kept_before = self._positions() if positioned else None
        blocks = self._map(
            functools.partial(_gather_block, gather, arguments, keywords, positioned, chosen, kept_before), arrays)
        return da.reduction(
            blocks,
            chunk=_block_of_records,
            combine=_combine,
            aggregate=_aggregate,
            concatenate=False,
            dtype=object,
            meta=numpy.empty((), dtype=object),
        )

    def reduce(
        self, gather: Callable[..., Any], indices: Sequence[int], *arguments: Any, **keywords: Any
    ) -> Any:
        (result,) = self._compute(self._reduction(gather, indices, *arguments, positioned=True, **keywords))
        return result[()]

    def profiles(self, indices: Sequence[int]) -> List[ColumnProfile]:
        if not indices:
            return []
        # The first chunk with rows settles most columns that are not labelled by equality.
        first = next((k for k, rows in enumerate(self._columns[0].chunks[0]) if rows), 0)
        probes = (self._reduction(ColumnProfile.gather, [index], block=first) for index in indices)
        probed = self._compute(*probes)
        profiles = [result[()] for result in probed]
        unsettled = [k for k, profile in enumerate(profiles) if not profile.settled]
        merged = self._compute(*(self._reduction(ColumnProfile.gather, [indices[k]]) for k in unsettled))
        for k, result in zip(unsettled, merged):
            profiles[k] = result[()]
        return profiles

    def first_failure(
        self, gather: Callable[..., Any], arguments: Tuple[Any, ...], known: BaseException
    ) -> Optional[Exception]:
        arrays, chosen = self._read(range(len(self._columns)))
        (failures,) = self._compute(self._map(functools.partial(_failure_of_block, gather, arguments, chosen), arrays))
        return next((f for f in failures if f is not None and not same_failure(f, known)), None)

    def missing_counts(self, index: int) -> Tuple[int, int]:
        (counts,) = self._compute(self._map(functools.partial(_count_block, _missing_count), [self._columns[index]]))
        return merged_missing_counts(counts.tolist())


def gather(kind: str, *arguments: Any, scheduler: Optional[Any] = None, missing: str = "error") -> Gathered:
    """The statistics of analysis ``kind`` ("data-bias", "model-bias", "regression",
    "classification", "logistic"), gathered per chunk as Dask tasks: ``.finalise()`` gives its
    one-call function's metrics, ``.standard_errors()`` their errors, and ``quorvane.noise.check``
    takes it. ``arguments`` are that function's, in its order (columns as Dask arrays);
    ``scheduler`` goes to ``dask.compute`` (None: an active ``distributed.Client``, or threads);
    ``missing`` is "error" or "drop" for missing values (see the module's text)."""
    return gather_kind(lambda named: _DaskColumns(named, scheduler, missing), kind, *arguments)


def data_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    *,
    scheduler: Optional[Any] = None,
    missing: str = "error",
) -> Dict[str, float]:
    """``quorvane.data_bias_analyzer`` over columns gathered per chunk as Dask tasks: the same seven
    metrics and errors. ``feature_array`` and ``ground_truth_array`` are one-dimensional Dask
    arrays; ``feature_label_or_threshold`` and ``ground_truth_label_or_threshold`` label them as
    the whole columns would be labelled. ``scheduler`` goes to ``dask.compute``: None (the default)
    uses an active ``distributed.Client`` or threads; or "threads", "sync", a ``Client``.
    ``missing`` is "error" or "drop" for missing values, as in the one-call function."""
    return gather("data-bias", feature_array, ground_truth_array, feature_label_or_threshold,
                  ground_truth_label_or_threshold, scheduler=scheduler, missing=missing).finalise()


def model_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    scheduler: Optional[Any] = None,
    missing: str = "error",
) -> Dict[str, float]:
    """``quorvane.model_bias_analyzer`` over columns gathered per chunk as Dask tasks: the same twelve
    metrics and errors. ``feature_array``, ``ground_truth_array`` and ``prediction_array`` are
    one-dimensional Dask arrays; ``feature_label_or_threshold``,
    ``ground_truth_label_or_threshold`` and ``prediction_label_or_threshold`` label them as the
    whole columns would be labelled. ``scheduler`` goes to ``dask.compute``: None (the default)
    uses an active ``distributed.Client`` or threads; or "threads", "sync", a ``Client``.
    ``missing`` is "error" or "drop" for missing values, as in the one-call function."""
    return gather("model-bias", feature_array, ground_truth_array, prediction_array, feature_label_or_threshold,
                  ground_truth_label_or_threshold, prediction_label_or_threshold, scheduler=scheduler,
                  missing=missing).finalise()


def model_performance_regression(
    y_pred: Any, y_true: Any, *, scheduler: Optional[Any] = None, missing: str = "error"
) -> Dict[str, float]:
    """``quorvane.model_performance_regression`` over columns gathered per chunk as Dask tasks: the
    same eight metrics and errors, in two passes (``RSquared`` needs the mean of all rows).
    ``y_pred`` and ``y_true`` are one-dimensional Dask arrays. ``scheduler`` goes to
    ``dask.compute``: None (the default) uses an active ``distributed.Client`` or threads; or
    "threads", "sync", a ``Client``. ``missing`` is "error" or "drop" for missing values, as in
    the one-call function."""
    return gather("regression", y_pred, y_true, scheduler=scheduler, missing=missing).finalise()


def model_performance_classification(
    y_pred: Any, y_true: Any, *, scheduler: Optional[Any] = None, missing: str = "error"
) -> Dict[str, float]:
    """``quorvane.model_performance_classification`` over columns gathered per chunk as Dask tasks:
    the same seven metrics and errors. ``y_pred`` and ``y_true`` are one-dimensional Dask arrays.
    ``scheduler`` goes to ``dask.compute``: None (the default) uses an active
    ``distributed.Client`` or threads; or "threads", "sync", a ``Client``. ``missing`` is "error"
    or "drop" for missing values, as in the one-call function."""
    return gather("classification", y_pred, y_true, scheduler=scheduler, missing=missing).finalise()


def model_performance_logisitic_regression(
    y_pred: Any, y_true: Any, decision_threshold: float = 0.5, *, scheduler: Optional[Any] = None,
    missing: str = "error"
) -> Dict[str, float]:
    """``quorvane.model_performance_logisitic_regression`` over columns gathered per chunk as Dask
    tasks: the same eight metrics and errors. ``y_pred`` (probabilities) and ``y_true`` are
    one-dimensional Dask arrays; ``decision_threshold`` makes a probability at or above it class 1.
    ``scheduler`` goes to ``dask.compute``: None (the default) uses an active
    ``distributed.Client`` or threads; or "threads", "sync", a ``Client``. ``missing`` is "error"
    or "drop" for missing values, as in the one-call function."""
    return gather("logistic", y_pred, y_true, decision_threshold, scheduler=scheduler, missing=missing).finalise()


# --- every group of a feature --------------------------------------------------------------------


def gather_data_bias_by_group_statistics(
    features: Any, ground_truth_array: Any, ground_truth_label_or_threshold: Any, *, scheduler: Optional[Any] = None,
    missing: str = "error"
) -> DataBiasByGroupStatistics:
    """Every group's data bias statistics (``quorvane.DataBiasByGroupStatistics``), gathered per chunk
    as Dask tasks: ``.finalise()`` and ``.standard_errors()`` per group. ``features``,
    ``ground_truth_array`` and ``ground_truth_label_or_threshold`` are as in
    ``quorvane.data_bias_by_group``, with one-dimensional Dask arrays for the columns.
    ``scheduler`` goes to ``dask.compute``: None (the default) uses an active
    ``distributed.Client`` or threads; or "threads", "sync", a ``Client``. ``missing`` is "error"
    or "drop" for missing cells, as in the one-call function (see the module's text)."""
    columns = _DaskColumns(named_group_columns(features, ("ground_truth_array", ground_truth_array)), scheduler,
                           missing)
    return gather_data_bias_by_group(columns, len(columns_of(features)), ground_truth_label_or_threshold)


def gather_model_bias_by_group_statistics(
    features: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    scheduler: Optional[Any] = None,
    missing: str = "error",
) -> ModelBiasByGroupStatistics:
    """Every group's model bias statistics (``quorvane.ModelBiasByGroupStatistics``), gathered per
    chunk as Dask tasks: ``.finalise()`` and ``.standard_errors()`` per group. ``features``,
    ``ground_truth_array``, ``prediction_array``, ``ground_truth_label_or_threshold`` and
    ``prediction_label_or_threshold`` are as in ``quorvane.model_bias_by_group``, with
    one-dimensional Dask arrays for the columns. ``scheduler`` goes to ``dask.compute``: None (the
    default) uses an active ``distributed.Client`` or threads; or "threads", "sync", a ``Client``.
    ``missing`` is "error" or "drop" for missing cells, as in the one-call function."""
    columns = _DaskColumns(named_group_columns(
            features, ("ground_truth_array", ground_truth_array), ("prediction_array", prediction_array)
        ), scheduler, missing)
    return gather_model_bias_by_group(
        columns, len(columns_of(features)), ground_truth_label_or_threshold, prediction_label_or_threshold
    )


def data_bias_by_group(
    features: Any,
    ground_truth_array: Any,
    ground_truth_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
    scheduler: Optional[Any] = None,
    missing: str = "error",
) -> GroupResults:
    """``quorvane.data_bias_by_group`` over columns gathered per chunk as Dask tasks: every group's
    dict, or its error text when a facet is empty. ``features``, ``ground_truth_array``,
    ``ground_truth_label_or_threshold`` and ``groups`` are as there, with one-dimensional Dask
    arrays for the columns. ``scheduler`` goes to ``dask.compute``: None (the default) uses an
    active ``distributed.Client`` or threads; or "threads", "sync", a ``Client``. ``missing`` is
    "error" or "drop" for missing cells, as there."""
    return gather_data_bias_by_group_statistics(
        features, ground_truth_array, ground_truth_label_or_threshold, scheduler=scheduler, missing=missing
    ).finalise(groups)


def model_bias_by_group(
    features: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
    scheduler: Optional[Any] = None,
    missing: str = "error",
) -> GroupResults:
    """``quorvane.model_bias_by_group`` over columns gathered per chunk as Dask tasks: every group's
    dict, or its error text when a facet is empty. ``features``, ``ground_truth_array``,
    ``prediction_array``, ``ground_truth_label_or_threshold``, ``prediction_label_or_threshold``
    and ``groups`` are as there, with one-dimensional Dask arrays for the columns. ``scheduler``
    goes to ``dask.compute``: None (the default) uses an active ``distributed.Client`` or threads;
    or "threads", "sync", a ``Client``. ``missing`` is "error" or "drop" for missing cells, as there."""
    return gather_model_bias_by_group_statistics(
        features,
        ground_truth_array,
        prediction_array,
        ground_truth_label_or_threshold,
        prediction_label_or_threshold,
        scheduler=scheduler,
        missing=missing,
    ).finalise(groups)


def _feature_block(names: Sequence[str], *chunks: Any) -> bytes:
    """One block's feature statistics, as their record."""
    return FeatureStatistics.gather(dict(zip(names, (plain(chunk) for chunk in chunks)))).to_bytes()


def _merged_features(*records: bytes) -> bytes:
    merged = functools.reduce(lambda first, second: first.merge(second), map(FeatureStatistics.from_bytes, records))
    return merged.to_bytes()  # type: ignore[no-any-return]


def gather_feature_statistics(columns: Mapping[str, Any], *, scheduler: Optional[Any] = None) -> FeatureStatistics:
    """The feature statistics of each named column (Dask or NumPy arrays of one length; every
    column is cut as the first Dask one), one task per block and merged in row order: bit for bit
    ``FeatureStatistics.gather`` of the whole columns. ``scheduler`` is passed to ``dask.compute``."""
    names = list(columns)
    if not names:
        raise ValueError("gather_feature_statistics needs at least one column")
    arrays = [column if isinstance(column, da.Array) else da.from_array(numpy.asarray(column), chunks=-1)
              for column in columns.values()]
    chunks = next((column.chunks for column in columns.values() if isinstance(column, da.Array)), arrays[0].chunks)
    lengths = {array.shape[0] for array in arrays}
    if len(lengths) > 1:
        raise ValueError(f"gather_feature_statistics: the columns have different lengths ({sorted(lengths)})")
    arrays = [array.rechunk(chunks) for array in arrays]
    level = [dask.delayed(_feature_block)(names, *(array.blocks[index] for array in arrays))
             for index in range(arrays[0].numblocks[0])]
    while len(level) > 1:  # a tree of merges, neighbours first: row order kept
        level = [dask.delayed(_merged_features)(*level[index:index + 8]) for index in range(0, len(level), 8)]
    (record,) = dask.compute(level[0], scheduler=scheduler)
    return FeatureStatistics.from_bytes(record)
