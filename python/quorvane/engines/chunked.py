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

Missing values (NaN, NaT, None items) follow ``missing`` as in the one-call functions: "error"
(the default) refuses them with the one-call function's ``MissingValueError`` (the column, the
count over all chunks, the first row); "drop" leaves out every row where any column is missing,
chunk by chunk. Each chunk's gather is then told the number of rows kept before it as its
``first_row`` (counted as the chunks are gathered in row order), so the result, standard errors
included, is bit for bit that of the same analysis over the kept rows alone.

The functions in ``quorvane.dask`` run the same steps with Dask, in parallel and on clusters.
"""

from __future__ import annotations

import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy

from .chunks import (
    Columns,
    chunk_missing_counts,
    merged_missing_counts,
    gather_data_bias_by_group,
    gather_model_bias_by_group,
    named_group_columns,
    Gathered,
    gather_kind,
    plain,
    same_failure,
)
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
    "open_npy",
    "NpyFile",
]

DEFAULT_CHUNK_ROWS = 1 << 20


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
        # A NumPy byte view: PyPy's readinto refuses a slice of a memoryview over array memory.
        target = out.view(numpy.uint8)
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
    """The column stored in the one-dimensional ``.npy`` file at ``path``, read chunk by chunk (see
    ``NpyFile``); nothing is read until an analysis reads it."""
    return NpyFile(path)


class _InMemoryColumns(Columns):
    """Columns sliced chunk by chunk in this process, one chunk at a time."""

    def __init__(self, named_columns: Sequence[Tuple[str, Any]], chunk_rows: int, missing: str) -> None:
        super().__init__([name for name, _ in named_columns], missing)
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

    def _kept_chunks(self, start: int, stop: int, indices: Sequence[int]) -> List[Any]:
        """The chosen columns' rows start to stop, those with a missing value left out under "drop"
        (which reads every column's rows to know them)."""
        if self.missing != "drop":
            return [self._chunk(i, start, stop) for i in indices]
        return self.kept([self._chunk(i, start, stop) for i in range(len(self._columns))], indices)

    def reduce(
        self, gather: Callable[..., Any], indices: Sequence[int], *arguments: Any, **keywords: Any
    ) -> Any:
        total = None
        kept_before = 0  # the rows kept before the chunk: its first row's position among the kept rows
        for start, stop in self._ranges:
            chunks = self._kept_chunks(start, stop, indices)
            statistics = gather(*chunks, *arguments, first_row=kept_before, **keywords)
            kept_before += len(chunks[0])
            del chunks  # one chunk at a time
            total = statistics if total is None else total.merge(statistics)
        return total

    def first_failure(
        self, gather: Callable[..., Any], arguments: Tuple[Any, ...], known: BaseException
    ) -> Optional[Exception]:
        for start, stop in self._ranges:
            try:
                gather(*self._kept_chunks(start, stop, range(len(self._columns))), *arguments)
            except Exception as failure:
                if not same_failure(failure, known):
                    return failure
        return None

    def profiles(self, indices: Sequence[int]) -> List[ColumnProfile]:
        merged = []
        for index in indices:
            (start, stop), *later = self._ranges
            profile = ColumnProfile.gather(*self._kept_chunks(start, stop, [index]))
            for start, stop in later:
                if profile.settled:
                    break
                profile = profile.merge(ColumnProfile.gather(*self._kept_chunks(start, stop, [index])))
            merged.append(profile)
        return merged

    def missing_counts(self, index: int) -> Tuple[int, int]:
        return merged_missing_counts([chunk_missing_counts(self._chunk(index, start, stop), start)
                                      for start, stop in self._ranges])


# --- the public functions ------------------------------------------------------------------------


def gather(kind: str, *arguments: Any, chunk_rows: int = DEFAULT_CHUNK_ROWS, missing: str = "error") -> Gathered:
    """The statistics of analysis ``kind`` ("data-bias", "model-bias", "regression",
    "classification", "logistic"), gathered chunk by chunk: ``.finalise()`` gives its one-call
    function's metrics, ``.standard_errors()`` their errors, and ``quorvane.noise.check`` takes it.
    ``arguments`` are that function's, in its order (columns as NumPy arrays or ``NpyFile``);
    ``chunk_rows`` is how many rows each chunk holds (2^20 unless set); ``missing`` is "error" or
    "drop" for missing values (see the module's text)."""
    return gather_kind(lambda named: _InMemoryColumns(named, chunk_rows, missing), kind, *arguments)


def data_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    *,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error",
) -> Dict[str, float]:
    """``quorvane.data_bias_analyzer`` over columns read ``chunk_rows`` rows at a time in this
    process: the same seven metrics and errors. ``feature_array`` and ``ground_truth_array`` are
    NumPy arrays (memory maps included) or ``NpyFile`` columns; ``feature_label_or_threshold`` and
    ``ground_truth_label_or_threshold`` label them as the whole columns would be labelled.
    ``chunk_rows`` is how many rows each chunk holds (2^20 unless set); ``missing`` is "error" or
    "drop" for missing values, as in the one-call function."""
    return gather("data-bias", feature_array, ground_truth_array, feature_label_or_threshold,
                  ground_truth_label_or_threshold, chunk_rows=chunk_rows, missing=missing).finalise()


def model_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error",
) -> Dict[str, float]:
    """``quorvane.model_bias_analyzer`` over columns read ``chunk_rows`` rows at a time in this
    process: the same twelve metrics and errors. ``feature_array``, ``ground_truth_array`` and
    ``prediction_array`` are NumPy arrays (memory maps included) or ``NpyFile`` columns;
    ``feature_label_or_threshold``, ``ground_truth_label_or_threshold`` and
    ``prediction_label_or_threshold`` label them as the whole columns would be labelled.
    ``chunk_rows`` is how many rows each chunk holds (2^20 unless set); ``missing`` is "error" or
    "drop" for missing values, as in the one-call function."""
    return gather("model-bias", feature_array, ground_truth_array, prediction_array, feature_label_or_threshold,
                  ground_truth_label_or_threshold, prediction_label_or_threshold, chunk_rows=chunk_rows,
                  missing=missing).finalise()


def model_performance_regression(
    y_pred: Any, y_true: Any, *, chunk_rows: int = DEFAULT_CHUNK_ROWS, missing: str = "error"
) -> Dict[str, float]:
    """``quorvane.model_performance_regression`` over columns read ``chunk_rows`` rows at a time in
    this process: the same eight metrics and errors, in two passes (``RSquared`` needs the mean of
    all rows). ``y_pred`` and ``y_true`` are NumPy arrays (memory maps included) or ``NpyFile``
    columns. ``chunk_rows`` is how many rows each chunk holds (2^20 unless set); ``missing`` is
    "error" or "drop" for missing values, as in the one-call function."""
    return gather("regression", y_pred, y_true, chunk_rows=chunk_rows, missing=missing).finalise()


def model_performance_classification(
    y_pred: Any, y_true: Any, *, chunk_rows: int = DEFAULT_CHUNK_ROWS, missing: str = "error"
) -> Dict[str, float]:
    """``quorvane.model_performance_classification`` over columns read ``chunk_rows`` rows at a time
    in this process: the same seven metrics and errors. ``y_pred`` and ``y_true`` are NumPy arrays
    (memory maps included) or ``NpyFile`` columns. ``chunk_rows`` is how many rows each chunk holds
    (2^20 unless set); ``missing`` is "error" or "drop" for missing values, as in the one-call
    function."""
    return gather("classification", y_pred, y_true, chunk_rows=chunk_rows, missing=missing).finalise()


def model_performance_logisitic_regression(
    y_pred: Any, y_true: Any, decision_threshold: float = 0.5, *, chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error"
) -> Dict[str, float]:
    """``quorvane.model_performance_logisitic_regression`` over columns read ``chunk_rows`` rows at a
    time in this process: the same eight metrics and errors. ``y_pred`` (probabilities) and
    ``y_true`` are NumPy arrays (memory maps included) or ``NpyFile`` columns;
    ``decision_threshold`` makes a probability at or above it class 1. ``chunk_rows`` is how many
    rows each chunk holds (2^20 unless set); ``missing`` is "error" or "drop" for missing values,
    as in the one-call function."""
    return gather("logistic", y_pred, y_true, decision_threshold, chunk_rows=chunk_rows, missing=missing).finalise()


# --- every group of a feature --------------------------------------------------------------------


def gather_data_bias_by_group_statistics(
    features: Any, ground_truth_array: Any, ground_truth_label_or_threshold: Any, *, chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error"
) -> DataBiasByGroupStatistics:
    """Every group's data bias statistics (``quorvane.DataBiasByGroupStatistics``), read
    ``chunk_rows`` rows at a time in this process: ``.finalise()`` and ``.standard_errors()`` per
    group. ``features``, ``ground_truth_array`` and ``ground_truth_label_or_threshold`` are as in
    ``quorvane.data_bias_by_group``, with NumPy arrays (memory maps included) or ``NpyFile``
    columns for the columns. ``chunk_rows`` is how many rows each chunk holds (2^20 unless set);
    ``missing`` is "error" or "drop" for missing cells, as in the one-call function (see the
    module's text for the rows' positions)."""
    columns = _InMemoryColumns(named_group_columns(features, ("ground_truth_array", ground_truth_array)), chunk_rows,
                               missing)
    return gather_data_bias_by_group(columns, len(columns_of(features)), ground_truth_label_or_threshold)


def gather_model_bias_by_group_statistics(
    features: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error",
) -> ModelBiasByGroupStatistics:
    """Every group's model bias statistics (``quorvane.ModelBiasByGroupStatistics``), read
    ``chunk_rows`` rows at a time in this process: ``.finalise()`` and ``.standard_errors()`` per
    group. ``features``, ``ground_truth_array``, ``prediction_array``,
    ``ground_truth_label_or_threshold`` and ``prediction_label_or_threshold`` are as in
    ``quorvane.model_bias_by_group``, with NumPy arrays (memory maps included) or ``NpyFile``
    columns for the columns. ``chunk_rows`` is how many rows each chunk holds (2^20 unless set);
    ``missing`` is "error" or "drop" for missing cells, as in the one-call function."""
    columns = _InMemoryColumns(named_group_columns(
            features, ("ground_truth_array", ground_truth_array), ("prediction_array", prediction_array)
        ), chunk_rows, missing)
    return gather_model_bias_by_group(
        columns, len(columns_of(features)), ground_truth_label_or_threshold, prediction_label_or_threshold
    )


def data_bias_by_group(
    features: Any,
    ground_truth_array: Any,
    ground_truth_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error",
) -> GroupResults:
    """``quorvane.data_bias_by_group`` over columns read ``chunk_rows`` rows at a time in this
    process: every group's dict, or its error text when a facet is empty. ``features``,
    ``ground_truth_array``, ``ground_truth_label_or_threshold`` and ``groups`` are as there, with
    NumPy arrays (memory maps included) or ``NpyFile`` columns for the columns. ``chunk_rows`` is
    how many rows each chunk holds (2^20 unless set); ``missing`` is "error" or "drop" for
    missing cells, as there."""
    return gather_data_bias_by_group_statistics(
        features, ground_truth_array, ground_truth_label_or_threshold, chunk_rows=chunk_rows, missing=missing
    ).finalise(groups)


def model_bias_by_group(
    features: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    groups: Optional[Sequence[Any]] = None,
    chunk_rows: int = DEFAULT_CHUNK_ROWS,
    missing: str = "error",
) -> GroupResults:
    """``quorvane.model_bias_by_group`` over columns read ``chunk_rows`` rows at a time in this
    process: every group's dict, or its error text when a facet is empty. ``features``,
    ``ground_truth_array``, ``prediction_array``, ``ground_truth_label_or_threshold``,
    ``prediction_label_or_threshold`` and ``groups`` are as there, with NumPy arrays (memory maps
    included) or ``NpyFile`` columns for the columns. ``chunk_rows`` is how many rows each chunk
    holds (2^20 unless set); ``missing`` is "error" or "drop" for missing cells, as there."""
    return gather_model_bias_by_group_statistics(
        features,
        ground_truth_array,
        prediction_array,
        ground_truth_label_or_threshold,
        prediction_label_or_threshold,
        chunk_rows=chunk_rows,
        missing=missing,
    ).finalise(groups)


def gather_feature_statistics(columns: Mapping[str, Any], *, chunk_rows: int = DEFAULT_CHUNK_ROWS) -> FeatureStatistics:
    """The feature statistics of each named column (NumPy arrays or ``NpyFile`` columns of one
    length), gathered ``chunk_rows`` rows at a time and merged in row order: bit for bit
    ``FeatureStatistics.gather`` of the whole columns. Missing cells are counted, never refused."""
    names = list(columns)
    if not names:
        raise ValueError("gather_feature_statistics needs at least one column")
    lengths = {len(columns[name]) for name in names}
    if len(lengths) > 1:
        raise ValueError(f"gather_feature_statistics: the columns have different lengths ({sorted(lengths)})")
    reader = _InMemoryColumns([(name, columns[name]) for name in names], chunk_rows, "error")

    def gather_chunk(*chunks: Any, first_row: int = 0) -> FeatureStatistics:
        return FeatureStatistics.gather(dict(zip(names, chunks)))

    return reader.reduce(gather_chunk, range(len(names)))  # type: ignore[no-any-return]
