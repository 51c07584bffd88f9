"""Data files: the columns a run reads, from CSV (plain or gzip-compressed, read by the native
reader of `csv_files`), NumPy .npy/.npz or Parquet (where pyarrow is installed), as 1-D arrays with
each column's missing cells; and the progress line shown while a large file is read.

A missing cell is an empty, ``NA`` or ``N/A`` CSV cell, a Parquet null, a NaT, or a number that is
not finite (NaN, inf; ``nan``, ``inf``, ``1e999`` in a CSV): the loader marks them per column and
the run's missing-value policy refuses or drops them (`command.gathering`); no missing cell reaches
an analysis as a value, none becomes a category. Before any row is read, the file's schema is
checked: the columns are there, one-dimensional, and of the kind their labels need (a text label
for a text column, a number for a numeric one; a facet within a Parquet column's dictionary).
Every problem raises `InputError` naming the file, and the column, key or line at fault. The rules
are in docs/data-files.md."""

from __future__ import annotations

import concurrent.futures
import importlib
import os
import pathlib
import stat
import struct
import sys
import zipfile
from dataclasses import dataclass, field
from typing import IO, Any, Callable, Dict, Iterator, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from .. import _native
from ..analyses.missing_values import MissingCells
from ..input_error import InputError
from ..optional_libraries import missing_message
from .csv_files import CsvColumns, TextColumn, read_csv_columns

Array = npt.NDArray[Any]
Label = Union[int, float, str]


class Progress:
    """One status line on standard error, rewritten in place; silent unless stderr is a terminal."""

    def __init__(self, stream: Optional[IO[str]] = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = self.stream.isatty()
        self.shown = False

    def show(self, text: str) -> None:
        if self.enabled:
            self.stream.write("\r\033[K" + text)
            self.stream.flush()
            self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


PROGRESS_EVERY = 100_000  # rows between two updates of the progress line


@dataclass(frozen=True)
class ColumnLabel:
    """A label the monitor puts on a column: checked against the file's schema before its rows are
    read. `where` names the monitor file and the key; `facet` marks a facet label, which must be
    one of a dictionary column's values."""

    where: str
    value: Label
    facet: bool = False


@dataclass(eq=False)  # columns are compared by identity, as arrays do not give one truth value
class DataColumns(Mapping[str, Array]):
    """The columns read from one data file (name -> 1-D array, all of one length), with the missing
    cells of those that hold any. A row is placed for messages as the file counts it: its line in a
    CSV file, its row number otherwise."""

    path: pathlib.Path
    columns: Dict[str, Array]
    missing: Dict[str, MissingCells] = field(default_factory=dict)
    line_of_row: Optional[Callable[[int], int]] = None  # CSV files: the line a row ends on
    origin: Optional[Array] = None  # each row's row in the file, once rows were left out or reordered
    dropped_everywhere: int = 0  # rows left out of every analysis (their time is missing)

    def __getitem__(self, name: str) -> Array:
        return self.columns[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self.columns)

    def __len__(self) -> int:
        return len(self.columns)

    @property
    def rows(self) -> int:
        return max((len(values) for values in self.columns.values()), default=0)

    def place(self, row: int) -> str:
        """Where row `row` of these columns is in the file: "line N" (CSV) or "row N"."""
        in_file = row if self.origin is None else int(self.origin[row])
        return f"line {self.line_of_row(in_file)}" if self.line_of_row is not None else f"row {in_file}"

    def taken(self, rows: Union[Array, slice], names: Optional[Sequence[str]] = None,
              positions: Optional[Array] = None, release: bool = False) -> "DataColumns":
        """The named columns (default: all) at `rows` (indices, a mask or a slice), their missing
        cells too. Every row in file order (``slice(None)``) gives the columns themselves, uncopied.
        When `rows` orders every row, `positions` (its inverse: where each row goes) writes each
        column in that order from one read in sequence, faster than gathering it at random; with
        `release`, each column is then removed from these columns once moved (in place when it is a
        plain array of its own memory), so that memory never holds both orders of every column."""
        if positions is not None:
            return self._reordered(rows, positions, names, release)  # type: ignore[arg-type]
        chosen = list(self.columns) if names is None else list(names)
        every_row = isinstance(rows, slice) and rows == slice(None)
        origin: Optional[Array]
        if every_row or self.origin is not None:
            origin = self.origin if self.origin is None else self.origin[rows]
        else:  # the rows' places in the file are the indices themselves: no range of every row
            origin = (np.arange(self.rows)[rows] if isinstance(rows, slice)
                      else np.flatnonzero(rows) if rows.dtype == bool else rows)
        missing = {}
        for name in chosen:
            if name in self.missing:
                if every_row:
                    missing[name] = self.missing[name]
                    continue
                mask = self.missing[name].mask[rows]
                if mask.any():
                    missing[name] = MissingCells(mask, int(np.count_nonzero(mask)), self.missing[name].first)
        return DataColumns(self.path, {name: self.columns[name][rows] for name in chosen}, missing,
                           self.line_of_row, origin, self.dropped_everywhere)


    def _reordered(self, order: Array, positions: Array, names: Optional[Sequence[str]],
                   release: bool) -> "DataColumns":
        chosen = list(self.columns) if names is None else list(names)
        arrays = {id(values): values for name in chosen
                  for values in (self.columns[name], *([self.missing[name].mask] if name in self.missing else []))}
        in_place = release and all(_movable(values) for values in arrays.values())
        if in_place:
            # Every column through one buffer on every core: no fresh memory a column (slow to map)
            # and never both orders of every column.
            _native.move_rows_in_place(list(arrays.values()), positions)

        def moved(values: Array) -> Array:
            if in_place:
                return values
            result = np.empty_like(values)
            result[positions] = values
            return result

        columns, missing = {}, {}
        for name in chosen:
            columns[name] = moved(self.columns.pop(name) if release else self.columns[name])
            if name in self.missing:
                cells = self.missing.pop(name) if release else self.missing[name]
                missing[name] = MissingCells(moved(cells.mask), cells.count, cells.first)
        return DataColumns(self.path, columns, missing, self.line_of_row,
                           order if self.origin is None else self.origin[order], self.dropped_everywhere)


def _movable(values: Array) -> bool:
    """Whether a column can be reordered in place: a plain array of its own memory."""
    return (type(values) is np.ndarray and values.ndim == 1 and values.base is None and values.flags.c_contiguous
            and values.flags.writeable and not values.dtype.hasobject)


def load_columns(path: pathlib.Path, wanted: Mapping[str, bool], delimiter: str = ",",
                 progress: Optional[Progress] = None,
                 labels: Optional[Mapping[str, Sequence[ColumnLabel]]] = None) -> DataColumns:
    """The named columns of a data file. `wanted` maps each column to whether it is text (CSV
    cells are read as text or as numbers by it); `labels` are the monitor's labels on the
    columns, checked against the file's schema before any row is read."""
    progress = progress or Progress()
    labels = labels or {}
    suffix = path.suffix.lower()
    try:
        _refuse_other_than_a_file(path)
        if suffix == ".npz":
            return _load_npz(path, wanted, labels)
        if suffix == ".npy":
            return _load_npy(path, wanted, labels)
        if suffix == ".parquet":
            return _load_parquet(path, wanted, labels)
        return _load_csv(path, wanted, delimiter, progress)
    except OSError as error:
        raise InputError(f"{path}: cannot read the data file: {error.strerror or error}") from None
    finally:
        progress.clear()


def _refuse_other_than_a_file(path: pathlib.Path) -> None:
    """A device (/dev/zero), a FIFO or a folder is refused before it is opened: reading one might
    never end, or block."""
    mode = os.stat(path).st_mode
    if not stat.S_ISREG(mode):
        what = "a folder" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode) else "a device or socket"
        raise InputError(f"{path}: not a regular file ({what}): the data must be a file")


def _absent(path: pathlib.Path, column: str, available: Sequence[str]) -> InputError:
    shown = ", ".join(repr(name) for name in available[:20]) + (", ..." if len(available) > 20 else "")
    return InputError(f"{path}: no column {column!r} (the file has {shown or 'no columns'})")


# ----------------------------------------------------------------------------- the schema

def _kind_of_dtype(dtype: np.dtype[Any]) -> str:
    """"number", "text" or "other" (times, objects): what a label of a column of this type must be."""
    return "number" if dtype.kind in "biuf" else "text" if dtype.kind in "US" else "other"


def _check_labels(path: pathlib.Path, column: str, kind: str, type_name: str,
                  labels: Sequence[ColumnLabel]) -> None:
    for label in labels:
        if kind == "number" and isinstance(label.value, str):
            raise InputError(f"{path}: column {column!r} holds numbers ({type_name}), but {label.where} = "
                             f"{label.value!r} is a text: label it with a number")
        if kind == "text" and not isinstance(label.value, str):
            raise InputError(f"{path}: column {column!r} holds texts ({type_name}), but {label.where} = "
                             f"{label.value!r} is a number: label it with one of its texts, in quotes")


def _check_dictionary(path: pathlib.Path, column: str, values: Sequence[Any], labels: Sequence[ColumnLabel]) -> None:
    present = set(values)
    for label in labels:
        if label.facet and label.value not in present:
            shown = ", ".join(repr(value) for value in list(values)[:20]) + (", ..." if len(values) > 20 else "")
            raise InputError(f"{path}: column {column!r} has no value {label.value!r} ({label.where}); "
                             f"its dictionary holds {shown or 'no values'}")


# ----------------------------------------------------------------------------- missing cells

def _missing_of(values: Array, null: Optional[Array], first_of: Callable[[int, Any], str]) -> Optional[MissingCells]:
    """The missing cells of an array: nulls (a mask, from Arrow), and NaN, inf or NaT values."""
    kind = values.dtype.kind
    mask = None if null is None or not null.any() else null
    if kind == "f":
        # Two reductions answer for a column of finite values (NaN propagates through both); only a
        # column holding another is walked for its mask.
        finite = values.size == 0 or bool(np.isfinite(values.min()) and np.isfinite(values.max()))
        unusable = None if finite else ~np.isfinite(values)
    elif kind in "mM":
        unusable = np.isnat(values)
    else:
        unusable = None
    if unusable is not None and unusable.any():
        mask = unusable if mask is None else mask | unusable
    if mask is None:
        return None
    row = int(np.argmax(mask))
    shown = "null" if null is not None and null[row] else str(values[row])
    return MissingCells(mask, int(np.count_nonzero(mask)), first_of(row, shown))


def _by_row(row: int, shown: Any) -> str:
    return f"row {row}: {shown}"


def _columns_with_missing(path: pathlib.Path, columns: Dict[str, Array],
                          nulls: Optional[Mapping[str, Array]] = None) -> DataColumns:
    missing = {}
    for name, values in columns.items():
        cells = _missing_of(values, None if nulls is None else nulls.get(name), _by_row)
        if cells is not None:
            missing[name] = cells
    return DataColumns(path, columns, missing)


# ----------------------------------------------------------------------------- NumPy files

def _npy_header(stream: IO[bytes]) -> Tuple[Tuple[int, ...], np.dtype[Any]]:
    """The shape and dtype of a .npy stream, from its header alone; the stream is left at its data."""
    version = np.lib.format.read_magic(stream)
    if version == (1, 0):
        shape, _, dtype = np.lib.format.read_array_header_1_0(stream)
    elif version == (2, 0):
        shape, _, dtype = np.lib.format.read_array_header_2_0(stream)
    else:
        shape, _, dtype = np.lib.format._read_array_header(stream, version)  # type: ignore[attr-defined]
    return shape, dtype


_READ_AT_ONCE = 1 << 26  # bytes per read call: bounds the transient bytes a zipfile stream makes


def _read_into(stream: IO[bytes], values: Array) -> None:
    """Fills `values` from the stream's next bytes: native reads straight into the array, where
    np.load goes through Python-level chunks (slow on PyPy). EOFError when the stream ends first."""
    flat = values.reshape(-1).view(np.uint8)
    done = 0
    while done < len(flat):
        # A view of each slice of the array: PyPy's slices of a memoryview are read-only.
        count = stream.readinto(memoryview(flat[done:done + _READ_AT_ONCE]))  # type: ignore[attr-defined, arg-type]
        if not count:
            raise EOFError(f"the data ends {len(flat) - done:,} bytes early")
        done += count


def _refuse_objects(path: pathlib.Path, column: str, dtype: np.dtype[Any], what: str) -> None:
    if dtype.hasobject:
        raise InputError(f"{path}: column {column!r} holds Python objects, which a {what} data file cannot "
                         "give without running code from it (pickles): save it as numbers, texts or times")


# The ZIP format's local file header, as zipfile reads it (which leaves these names out of its stubs).
_LOCAL_HEADER: str = zipfile.structFileHeader  # type: ignore[attr-defined]
_LOCAL_HEADER_SIZE: int = zipfile.sizeFileHeader  # type: ignore[attr-defined]
_LOCAL_HEADER_MAGIC: bytes = zipfile.stringFileHeader  # type: ignore[attr-defined]


@dataclass(frozen=True)
class _Member:
    """A column of an .npz file: its array's shape and type, and for a member stored uncompressed
    where its data lies in the file (data_start None: it is compressed or encrypted)."""

    info: zipfile.ZipInfo
    shape: Tuple[int, ...]
    dtype: np.dtype[Any]
    data_start: Optional[int] = None
    member_end: int = 0


def _member(archive: zipfile.ZipFile, raw: IO[bytes], info: zipfile.ZipInfo) -> _Member:
    """A member's header, read where its data will be read from: for a stored member, the file itself
    after the member's local header (whose name and extra field may be longer than the directory's)."""
    if info.compress_type != zipfile.ZIP_STORED or info.flag_bits & 0x1:  # 0x1: encrypted
        with archive.open(info) as stream:
            shape, dtype = _npy_header(stream)
        return _Member(info, shape, dtype)
    raw.seek(info.header_offset)
    local = raw.read(_LOCAL_HEADER_SIZE)
    if len(local) != _LOCAL_HEADER_SIZE or local[:4] != _LOCAL_HEADER_MAGIC:
        raise zipfile.BadZipFile(f"{info.filename}: no local file header where the directory places it")
    *_, name_length, extra_length = struct.unpack(_LOCAL_HEADER, local)
    member_start = info.header_offset + _LOCAL_HEADER_SIZE + name_length + extra_length
    raw.seek(member_start)
    shape, dtype = _npy_header(raw)
    return _Member(info, shape, dtype, raw.tell(), member_start + info.file_size)


def _member_values(archive: zipfile.ZipFile, raw: IO[bytes], member: _Member) -> Array:
    """A member's array, read into one array. A stored member (numpy.savez) is read from the file
    in place; its length is checked against the directory's, its CRC-32 is not (computing it costs
    more than the read; a CSV file has none either). A compressed one (numpy.savez_compressed) is
    inflated by zipfile, which checks its CRC-32."""
    values = np.empty(member.shape, member.dtype)
    if member.data_start is not None:
        if member.data_start + values.nbytes > member.member_end:
            raise EOFError(f"the member is cut short: its header gives {values.nbytes:,} bytes of data, "
                           f"it holds {max(0, member.member_end - member.data_start):,}")
        raw.seek(member.data_start)
        _read_into(raw, values)
        return values
    with archive.open(member.info) as stream:
        _npy_header(stream)
        _read_into(stream, values)
        stream.read(1)  # reaching the member's end, zipfile checks its CRC-32
    return values


def _load_npz(path: pathlib.Path, wanted: Mapping[str, bool], labels: Mapping[str, Sequence[ColumnLabel]]) -> DataColumns:
    result = {}
    with open(path, "rb") as raw:
        try:
            archive = zipfile.ZipFile(raw)
        except (zipfile.BadZipFile, ValueError) as error:
            raise InputError(f"{path}: not a NumPy .npz file: {error}") from None
        with archive, open(path, "rb") as data:
            members: Dict[str, _Member] = {}
            try:
                names = [name[:-4] for name in archive.namelist() if name.endswith(".npy")]
                for column in wanted:
                    if column not in names:
                        raise _absent(path, column, names)
                    member = members[column] = _member(archive, data, archive.getinfo(column + ".npy"))
                    if len(member.shape) != 1:
                        raise InputError(f"{path}: column {column!r} has shape {member.shape}; "
                                         "columns must be one-dimensional")
                    _refuse_objects(path, column, member.dtype, ".npz")
                    _check_labels(path, column, _kind_of_dtype(member.dtype), str(member.dtype),
                                  labels.get(column, ()))
            except (zipfile.BadZipFile, ValueError, EOFError) as error:
                raise InputError(f"{path}: not a NumPy .npz file: {error}") from None
            for column, member in members.items():
                try:
                    result[column] = _member_values(archive, data, member)
                except (ValueError, OSError, EOFError, zipfile.BadZipFile, RuntimeError) as error:
                    raise InputError(f"{path}: column {column!r} cannot be read: {error}") from None
    return _columns_with_missing(path, result)


_ROWS_AT_ONCE = 1 << 16  # rows of a .npy table read per step: its unwanted fields never fill memory


def _load_npy(path: pathlib.Path, wanted: Mapping[str, bool], labels: Mapping[str, Sequence[ColumnLabel]]) -> DataColumns:
    with open(path, "rb") as stream:
        try:
            shape, dtype = _npy_header(stream)
        except ValueError as error:
            raise InputError(f"{path}: not a NumPy .npy file without objects: {error}") from None
        names, fields = dtype.names, dtype.fields
        if names is None or fields is None:
            raise InputError(f"{path}: holds no named columns: a .npy data file is a structured array "
                             "(one field per column); or use .npz with one array per column")
        if len(shape) != 1:
            raise InputError(f"{path}: the table has shape {shape}; a .npy data file is one row per item")
        for column in wanted:
            if column not in names:
                raise _absent(path, column, names)
            field_type = fields[column][0]
            if field_type.shape:
                raise InputError(f"{path}: column {column!r} has shape {(shape[0], *field_type.shape)}; columns "
                                 "must be one-dimensional")
            _refuse_objects(path, column, field_type, ".npy")
            _check_labels(path, column, _kind_of_dtype(field_type), str(field_type), labels.get(column, ()))
        # The rows in blocks, each block's wanted fields copied out: memory holds the wanted columns.
        columns = {column: np.empty(shape[0], fields[column][0]) for column in wanted}
        block = np.empty(min(shape[0], _ROWS_AT_ONCE), dtype)
        try:
            for first in range(0, shape[0], _ROWS_AT_ONCE):
                rows = min(_ROWS_AT_ONCE, shape[0] - first)
                _read_into(stream, block[:rows])
                for column, values in columns.items():
                    values[first:first + rows] = block[column][:rows]
        except (ValueError, OSError, EOFError) as error:
            raise InputError(f"{path}: not a NumPy .npy file without objects: the table cannot be read: "
                             f"{error}") from None
    return _columns_with_missing(path, columns)


# ----------------------------------------------------------------------------- Parquet

def _arrow_kind(arrow_type: Any, types: Any) -> str:
    if types.is_dictionary(arrow_type):
        return _arrow_kind(arrow_type.value_type, types)
    if types.is_integer(arrow_type) or types.is_floating(arrow_type) or types.is_boolean(arrow_type):
        return "number"
    if types.is_string(arrow_type) or types.is_large_string(arrow_type):
        return "text"
    return "other"


def _dictionary_values(chunked: Any) -> Tuple[Array, Any]:
    """A dictionary column's codes (int64, -1 where null) into its one dictionary."""
    unified = chunked.unify_dictionaries()
    dictionary = unified.chunk(0).dictionary if unified.num_chunks else None
    parts = [np.asarray(chunk.indices.fill_null(-1).to_numpy(zero_copy_only=False), dtype=np.int64)
             for chunk in unified.chunks]
    return (np.concatenate(parts) if parts else np.zeros(0, dtype=np.int64)), dictionary


_ARROW_FLOATS = {"halffloat": "float16", "float": "float32", "double": "float64"}


def _fixed_width_dtype(arrow_type: Any, types: Any) -> Optional[np.dtype[Any]]:
    """The NumPy type whose items are an Arrow type's values as its buffer holds them, for numbers
    and times without a time zone; None for other types (booleans are bits)."""
    if types.is_integer(arrow_type):
        return np.dtype(str(arrow_type))
    if types.is_floating(arrow_type):
        return np.dtype(_ARROW_FLOATS[str(arrow_type)])
    if types.is_timestamp(arrow_type) and arrow_type.tz is None:
        return np.dtype(f"datetime64[{arrow_type.unit}]")
    return None


def _arrow_values(chunked: Any, types: Any) -> Array:
    """A column as one NumPy array. Numbers and times without nulls are the Arrow buffer itself
    (read-only; one copy when the column is in chunks), taken without pyarrow's conversion to
    NumPy, which imports pandas (a tenth of a second)."""
    dtype = _fixed_width_dtype(chunked.type, types)
    if dtype is None or chunked.null_count:
        converted: Array = chunked.to_numpy()
        return converted
    array = chunked.chunk(0) if chunked.num_chunks == 1 else chunked.combine_chunks()
    if not len(array):
        return np.zeros(0, dtype)
    return _buffer_view(array, dtype)


def _buffer_view(array: Any, dtype: np.dtype[Any]) -> Array:
    """A non-empty Arrow array of fixed-width values without nulls as a NumPy view of its buffer."""
    return np.frombuffer(array.buffers()[1], dtype=dtype, count=len(array), offset=array.offset * dtype.itemsize)


def _arrow_column(chunked: Any, types: Any) -> Tuple[Array, Optional[Array]]:
    """A Parquet column as NumPy values and its null mask (None without nulls). Texts are object
    arrays referring to one str per distinct text (a plain text column is dictionary-encoded
    first); nulls hold None there and 0 in numbers, for the policy to refuse or drop."""
    arrow_type = chunked.type
    if _arrow_kind(arrow_type, types) == "text" and not types.is_dictionary(arrow_type):
        chunked = chunked.dictionary_encode()  # natively: no Python string per row
        arrow_type = chunked.type
    null = np.asarray(chunked.is_null().to_numpy(zero_copy_only=False), dtype=bool) if chunked.null_count else None
    if types.is_dictionary(arrow_type):
        codes, dictionary = _dictionary_values(chunked)
        if dictionary is None:
            return np.zeros(0, dtype=object), null
        if _arrow_kind(arrow_type.value_type, types) == "text":
            table = np.empty(len(dictionary) + 1, dtype=object)
            table[:-1] = dictionary.to_pylist()  # code -1, a null, finds the None at the end
        else:
            table = np.append(dictionary.fill_null(0).to_numpy(zero_copy_only=False), 0)
        if dictionary.null_count:  # a null among the dictionary's values is a null of its rows
            null_value = np.append(np.asarray(dictionary.is_null().to_numpy(zero_copy_only=False), dtype=bool), True)
            null = null_value[codes] if null is None else null | null_value[codes]
        return table[codes], null
    if null is not None and (types.is_integer(arrow_type) or types.is_boolean(arrow_type)):
        chunked = chunked.fill_null(False if types.is_boolean(arrow_type) else 0)  # keeps the type
    return _arrow_values(chunked, types), null


def _pyarrow_missing(path: pathlib.Path) -> InputError:
    return InputError(f"{path}: " + missing_message(
        "pyarrow", "reading Parquet",
        "save the columns as .npz (numpy.savez, one array per column) or CSV and point [data] path at that file"))


# Row groups of a column of numbers decoded at once, each from its own file handle (pyarrow lets go
# of the interpreter lock), copied into the column's one NumPy array and let go on the thread that
# decoded it: a column in a fraction of the time, beside the decoding buffers of a few row groups.
_ROW_GROUP_READERS = 4


def _parquet_numbers(pool: concurrent.futures.ThreadPoolExecutor, parquet: Any, types: Any, path: pathlib.Path,
                     file: Any, column: str) -> Optional[Array]:
    """A column of numbers or times of several row groups, none of them null, as one NumPy array;
    None for any other column (or one found to hold a null), read as a whole instead."""
    pyarrow = importlib.import_module("pyarrow")
    dtype = _fixed_width_dtype(file.schema_arrow.field(column).type, types)
    metadata = file.metadata
    if dtype is None or metadata.num_row_groups < 2:
        return None
    sizes = [metadata.row_group(index).num_rows for index in range(metadata.num_row_groups)]
    starts = np.cumsum([0, *sizes])
    values = np.empty(int(starts[-1]), dtype)

    def fill(index: int) -> bool:
        with parquet.ParquetFile(path, pre_buffer=False) as own:
            chunked = own.read_row_group(index, columns=[column]).column(column)
        if chunked.null_count or len(chunked) != sizes[index]:
            return False
        at = int(starts[index])
        for chunk in chunked.chunks:
            if len(chunk):
                values[at:at + len(chunk)] = _buffer_view(chunk, dtype)
            at += len(chunk)
        del chunked
        pyarrow.default_memory_pool().release_unused()  # this thread's decoding buffers, kept by pyarrow's allocator
        return True

    return values if all(list(pool.map(fill, range(len(sizes))))) else None


def _load_parquet(path: pathlib.Path, wanted: Mapping[str, bool],
                  labels: Mapping[str, Sequence[ColumnLabel]]) -> DataColumns:
    try:
        parquet = importlib.import_module("pyarrow.parquet")
        types = importlib.import_module("pyarrow.types")
    except ImportError:
        raise _pyarrow_missing(path) from None
    try:
        # ParquetFile, without pyarrow.dataset (whose import brings in pandas) nor read-ahead
        # buffers of whole column chunks; a column at a time, so that the buffers of one column's
        # decoding (a few of its row groups', for numbers) are the only memory beyond the columns.
        with parquet.ParquetFile(path, pre_buffer=False) as file:
            schema = file.schema_arrow
            for column in wanted:
                if column not in schema.names:
                    raise _absent(path, column, schema.names)
                arrow_type = schema.field(column).type
                _check_labels(path, column, _arrow_kind(arrow_type, types), str(arrow_type), labels.get(column, ()))
            # Dictionary columns with a facet label first: a facet they do not hold is refused before
            # the other columns are read.
            dictionary_first = [column for column in wanted if types.is_dictionary(schema.field(column).type)
                                and any(label.facet for label in labels.get(column, ()))]
            read: Dict[str, Any] = {}
            for column in dictionary_first:
                chunked = read[column] = file.read(columns=[column]).column(column)
                _, dictionary = _dictionary_values(chunked)
                _check_dictionary(path, column, [] if dictionary is None else dictionary.to_pylist(),
                                  labels.get(column, ()))
            columns: Dict[str, Array] = {}
            with concurrent.futures.ThreadPoolExecutor(_ROW_GROUP_READERS) as pool:
                for column in wanted:
                    if column in read:
                        continue
                    values = _parquet_numbers(pool, parquet, types, path, file, column)
                    if values is not None:
                        columns[column] = values
                    else:
                        read[column] = file.read(columns=[column]).column(column)
    except InputError:
        raise
    except Exception as error:  # pyarrow's own errors: a damaged or foreign file
        raise InputError(f"{path}: not a readable Parquet file: {error}") from None
    nulls = {}
    for column in wanted:
        if column not in columns:
            columns[column], null = _arrow_column(read[column], types)
            if null is not None:
                nulls[column] = null
    return _columns_with_missing(path, {column: columns[column] for column in wanted}, nulls)


# ----------------------------------------------------------------------------- CSV

def _cell_text(shown: str) -> str:
    return "an empty cell" if shown in ("''", "") else shown


def _load_csv(path: pathlib.Path, wanted: Mapping[str, bool], delimiter: str, progress: Progress) -> DataColumns:
    def show(rows: int) -> None:
        progress.show(f"reading {path.name}: {rows:,} rows")

    try:
        read: CsvColumns = read_csv_columns(path, wanted, delimiter, show if progress.enabled else None,
                                            PROGRESS_EVERY)
    except ValueError as error:  # CsvError, or a delimiter the reader cannot split at
        raise InputError(str(error) if str(error).startswith(str(path)) else f"{path}: {error}") from None
    columns: Dict[str, Array] = {}
    missing: Dict[str, MissingCells] = {}
    for name, column in read.columns.items():
        # Texts as references to the dictionary's strings: never an array sized by the longest text.
        columns[name] = column.objects() if isinstance(column, TextColumn) else column
        cells = read.missing[name]
        if cells.count:
            mask = np.zeros(read.rows, dtype=bool)
            mask[cells.rows] = True
            missing[name] = MissingCells(mask, cells.count, f"line {cells.first_line}: {_cell_text(cells.first_cell)}")
    return DataColumns(path, columns, missing, read.line_of_row)
