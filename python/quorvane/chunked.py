"""The five analyses over columns read a chunk of rows at a time, for data larger than memory.

Each function takes the parameters of the ``_quorvane`` function of the same name, reads its
columns ``chunk_rows`` rows at a time, gathers statistics per chunk (``quorvane.statistics``),
merges them in row order and returns the metric dict of the one-call function, with its errors:

    import numpy, quorvane.chunked as chunked
    y_pred = chunked.open_npy("y_pred.npy")          # nothing is read yet
    y_true = chunked.open_npy("y_true.npy")
    metrics = chunked.model_performance_regression(y_pred, y_true, chunk_rows=1 << 20)

Columns are NumPy arrays (memory maps included) or ``NpyFile`` columns from ``open_npy``. An
``NpyFile`` reads each chunk from its file when the chunk's turn comes and drops it after, so an
analysis holds one chunk per column whatever the file size. A memory map held by the caller
(``numpy.load(path, mmap_mode="r")``) works too, read in place; the pages it has touched count in
the process's resident memory (as file cache the system may drop) until the caller lets go of it.

Counts, and so every metric computed from counts, are the one-call result bit for bit. Float totals
(the regression sums, ``LogLoss``, ``GeneralizedEntropy``) of more than one chunk are exact sums
rounded once: they do not depend on the chunking, and differ from the one-call function's float32
walk (below 2^24 rows) by at most that walk's rounding.

Errors are the one-call function's, in the order ``quorvane.dask`` describes; an item that fails
to convert is reported from the first chunk that holds one.

The functions in ``quorvane.dask`` run the same steps with Dask, in parallel and on clusters.
"""

from __future__ import annotations

import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy

import _quorvane

from .statistics import (
    ClassificationStatistics,
    ColumnProfile,
    DataBiasStatistics,
    LogisticRegressionStatistics,
    ModelBiasStatistics,
    RegressionStatistics,
)

__all__ = [
    "data_bias_analyzer",
    "model_bias_analyzer",
    "model_performance_regression",
    "model_performance_classification",
    "model_performance_logisitic_regression",
    "open_npy",
    "NpyFile",
]

DEFAULT_CHUNK_ROWS = 1 << 20
_ARRAYS = "Invalid arrays for y_pred and y_true: "


class NpyFile:
    """A one-dimensional ``.npy`` file, read a slice at a time. Indexing reads the slice into an
    array of its own; ``read_into`` reads rows into a buffer the caller keeps, which is how the
    chunked analyses read it: one buffer per column, refilled chunk after chunk, so memory stays
    bounded by the chunk however seldom the interpreter's collector frees arrays (the pages stay in
    the system's file cache, not in this process). Pickles as its path and layout, so Dask workers
    read the file themselves."""

    ndim = 1

    def __init__(self, path: "os.PathLike[str] | str") -> None:
        self.path = os.fspath(path)
        header = numpy.load(self.path, mmap_mode="r")  # maps without reading: shape, type, offset
        if header.ndim != 1:
            raise ValueError(f"{self.path}: a one-dimensional array is needed, not {header.ndim} dimensions")
        self.shape: Tuple[int] = (int(header.shape[0]),)
        self.dtype = header.dtype
        self._offset = int(header.offset)

    def __len__(self) -> int:
        return self.shape[0]

    def __getitem__(self, index: Any) -> numpy.ndarray:
        if isinstance(index, tuple) and len(index) == 1:
            index = index[0]
        if isinstance(index, slice):
            start, stop, step = index.indices(self.shape[0])
            if step == 1:
                count = max(0, stop - start)
                offset = self._offset + start * self.dtype.itemsize
                return numpy.fromfile(self.path, dtype=self.dtype, count=count, offset=offset)
        return numpy.array(numpy.load(self.path, mmap_mode="r")[index])

    def read_into(self, start: int, out: numpy.ndarray) -> numpy.ndarray:
        """Rows ``start`` to ``start + len(out)`` read into ``out`` (contiguous, of this file's
        type) without any other allocation of their size; returns ``out``."""
        if out.dtype != self.dtype or not out.flags.c_contiguous:
            raise ValueError(f"read_into needs a contiguous {self.dtype} buffer, not {out.dtype}")
        if start < 0 or start + len(out) > self.shape[0]:
            raise IndexError(f"rows {start} to {start + len(out)} of {self.path}, which has {self.shape[0]}")
        target = out.view(numpy.uint8)  # PyPy's memoryviews of arrays are not writable buffers
        # Unbuffered: the file object reads straight into the buffer.
        with open(self.path, "rb", buffering=0) as stream:
            stream.seek(self._offset + start * self.dtype.itemsize)
            filled = 0
            while filled < len(target):
                count = stream.readinto(target[filled:])
                if not count:
                    raise EOFError(f"{self.path}: the file ends before row {start + len(out)}")
                filled += count
        return out

    def __dask_tokenize__(self) -> Tuple[Any, ...]:
        status = os.stat(self.path)
        return (type(self).__name__, self.path, status.st_mtime_ns, status.st_size)

    def __repr__(self) -> str:
        return f"NpyFile({self.path!r}: {self.shape[0]} rows of {self.dtype})"


def open_npy(path: "os.PathLike[str] | str") -> NpyFile:
    """The column stored in a one-dimensional ``.npy`` file, read chunk by chunk (see ``NpyFile``)."""
    return NpyFile(path)


def plain(chunk: Any) -> Any:
    """A memory-mapped chunk as a plain array over the same memory, which the statistics read in
    place (a ``numpy.memmap`` would be read item by item, to the same values)."""
    return chunk.view(numpy.ndarray) if isinstance(chunk, numpy.memmap) else chunk


class Columns:
    """The columns of one analysis call, split into the same chunks of rows. Subclasses decide how
    chunks are read and where their statistics are gathered; the analyses below only use these."""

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


class _InMemoryColumns(Columns):
    """Columns sliced chunk by chunk in this process, one chunk at a time."""

    def __init__(self, named_columns: Sequence[Tuple[str, Any]], chunk_rows: int) -> None:
        for name, column in named_columns:
            if not isinstance(column, (numpy.ndarray, NpyFile)):
                kind = type(column).__name__
                raise TypeError(f"argument '{name}': '{kind}' object cannot be converted to 'numpy.ndarray'")
        if isinstance(chunk_rows, bool) or not isinstance(chunk_rows, int) or chunk_rows < 1:
            raise ValueError(f"chunk_rows must be a positive int, not {chunk_rows!r}")
        self._columns = [column for _, column in named_columns]
        rows = len(self._columns[0])
        self._ranges = [(start, min(start + chunk_rows, rows)) for start in range(0, rows, chunk_rows)] or [(0, 0)]
        self.chunk_count = len(self._ranges)
        # One buffer per file column, refilled for every chunk: a new array per chunk would stay
        # until the collector runs, which on PyPy may be many chunks later.
        self._buffers: Dict[int, numpy.ndarray] = {}

    def _chunk(self, index: int, start: int, stop: int) -> Any:
        column = self._columns[index]
        if not isinstance(column, NpyFile):
            return plain(column[start:stop])  # a view: nothing is allocated
        buffer = self._buffers.get(index)
        if buffer is None:
            longest = max(stop - start for start, stop in self._ranges)
            buffer = self._buffers[index] = numpy.empty(longest, dtype=column.dtype)
        return column.read_into(start, buffer[: stop - start])

    def empty(self) -> Sequence[Any]:
        return [plain(column[0:0]) for column in self._columns]

    def whole(self) -> Sequence[Any]:
        return [plain(column[:]) for column in self._columns]

    def length(self, index: int) -> int:
        return len(self._columns[index])

    def reduce(
        self, gather: Callable[..., Any], indices: Sequence[int], *arguments: Any, **keywords: Any
    ) -> Any:
        total = None
        for start, stop in self._ranges:
            chunks = [self._chunk(i, start, stop) for i in indices]
            statistics = gather(*chunks, *arguments, **keywords)
            del chunks  # one chunk at a time
            total = statistics if total is None else total.merge(statistics)
        return total

    def first_failure(
        self, gather: Callable[..., Any], arguments: Tuple[Any, ...], known: BaseException
    ) -> Optional[Exception]:
        for start, stop in self._ranges:
            try:
                gather(*(self._chunk(i, start, stop) for i in range(len(self._columns))), *arguments)
            except Exception as failure:
                if not same_failure(failure, known):
                    return failure
        return None

    def profiles(self, indices: Sequence[int]) -> List[ColumnProfile]:
        merged = []
        for index in indices:
            (start, stop), *later = self._ranges
            profile = ColumnProfile.gather(self._chunk(index, start, stop))
            for start, stop in later:
                if profile.settled:
                    break
                profile = profile.merge(ColumnProfile.gather(self._chunk(index, start, stop)))
            merged.append(profile)
        return merged


# --- the analyses, over any Columns ------------------------------------------------------------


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


def run_data_bias(
    columns: Columns, feature_label_or_threshold: Any, ground_truth_label_or_threshold: Any
) -> Dict[str, float]:
    arguments = (feature_label_or_threshold, ground_truth_label_or_threshold)
    empty = _check(columns, DataBiasStatistics.gather, arguments, TypeError("Arrays have different lengths"))
    profiles = _profiles(columns, empty, (0, 1))
    statistics = columns.reduce(
        DataBiasStatistics.gather, [0, 1], *arguments, feature_profile=profiles[0], ground_truth_profile=profiles[1]
    )
    return statistics.finalise()


def run_model_bias(
    columns: Columns,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
) -> Dict[str, float]:
    arguments = (feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold)
    empty = _check(columns, ModelBiasStatistics.gather, arguments, TypeError("Arrays have different lengths"))
    profiles = _profiles(columns, empty, (0, 1, 2))
    statistics = columns.reduce(
        ModelBiasStatistics.gather,
        [0, 1, 2],
        *arguments,
        feature_profile=profiles[0],
        ground_truth_profile=profiles[1],
        prediction_profile=profiles[2],
    )
    return statistics.finalise()


def run_regression(columns: Columns) -> Dict[str, float]:
    _check(columns, RegressionStatistics.gather, (), ValueError(_ARRAYS + "Arrays have different lengths"))
    total = columns.reduce(RegressionStatistics.gather, [0, 1])
    # One chunk carries its own spread; no rows is the one-call function's error.
    if columns.chunk_count == 1 or total.rows == 0:
        return total.finalise()
    return total.finalise(columns.reduce(total.gather_spread, [1]))


def run_classification(columns: Columns) -> Dict[str, float]:
    _check(columns, ClassificationStatistics.gather, (), ValueError(_ARRAYS + "Arrays have different lengths"))
    return columns.reduce(ClassificationStatistics.gather, [0, 1]).finalise()


def run_logistic_regression(columns: Columns, decision_threshold: Any) -> Dict[str, float]:
    arguments = (decision_threshold,)
    different_lengths = ValueError(_ARRAYS + "Arrays have different lengths")
    _check(columns, LogisticRegressionStatistics.gather, arguments, different_lengths)
    return columns.reduce(LogisticRegressionStatistics.gather, [0, 1], *arguments).finalise()


# --- the public functions ------------------------------------------------------------------------


def data_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    *,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
) -> Dict[str, float]:
    columns = _InMemoryColumns(
        [("feature_array", feature_array), ("ground_truth_array", ground_truth_array)], chunk_rows
    )
    return run_data_bias(columns, feature_label_or_threshold, ground_truth_label_or_threshold)


def model_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
) -> Dict[str, float]:
    columns = _InMemoryColumns(
        [
            ("feature_array", feature_array),
            ("ground_truth_array", ground_truth_array),
            ("prediction_array", prediction_array),
        ],
        chunk_rows,
    )
    return run_model_bias(
        columns, feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold
    )


def model_performance_regression(
    y_pred: Any, y_true: Any, *, chunk_rows: int = DEFAULT_CHUNK_ROWS
) -> Dict[str, float]:
    return run_regression(_InMemoryColumns([("y_pred", y_pred), ("y_true", y_true)], chunk_rows))


def model_performance_classification(
    y_pred: Any, y_true: Any, *, chunk_rows: int = DEFAULT_CHUNK_ROWS
) -> Dict[str, float]:
    return run_classification(_InMemoryColumns([("y_pred", y_pred), ("y_true", y_true)], chunk_rows))


def model_performance_logisitic_regression(
    y_pred: Any, y_true: Any, decision_threshold: float = 0.5, *, chunk_rows: int = DEFAULT_CHUNK_ROWS
) -> Dict[str, float]:
    columns = _InMemoryColumns([("y_pred", y_pred), ("y_true", y_true)], chunk_rows)
    return run_logistic_regression(columns, decision_threshold)
