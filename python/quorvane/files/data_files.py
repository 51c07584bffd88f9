"""Data files: the columns a run reads, from CSV, NumPy .npy/.npz or Parquet (where pyarrow is
installed), as 1-D arrays; and the progress line shown while a large file is read. Every problem
raises `InputError` naming the file, and the column or line at fault."""

from __future__ import annotations

import array
import csv
import importlib
import pathlib
import sys
from typing import IO, Any, Dict, List, Mapping, Optional, Sequence

import numpy as np
import numpy.typing as npt

from ..input_error import InputError

Array = npt.NDArray[Any]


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


def load_columns(path: pathlib.Path, wanted: Mapping[str, bool], delimiter: str = ",",
                 progress: Optional[Progress] = None) -> Dict[str, Array]:
    """The named columns of a data file as 1-D arrays. `wanted` maps each column to whether it is
    text; CSV columns that are not text must hold a number in every cell (float64)."""
    progress = progress or Progress()
    suffix = path.suffix.lower()
    try:
        if suffix == ".npz":
            return _load_npz(path, wanted)
        if suffix == ".npy":
            return _load_npy(path, wanted)
        if suffix == ".parquet":
            return _load_parquet(path, wanted)
        return _load_csv(path, wanted, delimiter, progress)
    except OSError as error:
        raise InputError(f"{path}: cannot read the data file: {error.strerror or error}") from None
    finally:
        progress.clear()


def _missing(path: pathlib.Path, column: str, available: Sequence[str]) -> InputError:
    shown = ", ".join(repr(name) for name in available[:20]) + (", ..." if len(available) > 20 else "")
    return InputError(f"{path}: no column {column!r} (the file has {shown or 'no columns'})")


def _one_dimensional(path: pathlib.Path, column: str, values: Array) -> Array:
    if values.ndim != 1:
        raise InputError(f"{path}: column {column!r} has shape {values.shape}; columns must be one-dimensional")
    return values


def _load_npz(path: pathlib.Path, wanted: Mapping[str, bool]) -> Dict[str, Array]:
    try:
        archive = np.load(path, allow_pickle=False)
    except ValueError as error:
        raise InputError(f"{path}: not a NumPy .npz file: {error}") from None
    with archive:
        if not hasattr(archive, "files"):
            raise InputError(f"{path}: not a NumPy .npz archive")
        result = {}
        for column in wanted:
            if column not in archive.files:
                raise _missing(path, column, archive.files)
            try:
                result[column] = _one_dimensional(path, column, archive[column])
            except ValueError as error:
                raise InputError(f"{path}: column {column!r} cannot be read: {error}") from None
        return result


def _load_npy(path: pathlib.Path, wanted: Mapping[str, bool]) -> Dict[str, Array]:
    try:
        table = np.load(path, allow_pickle=False)
    except ValueError as error:
        raise InputError(f"{path}: not a NumPy .npy file without objects: {error}") from None
    names = table.dtype.names if isinstance(table, np.ndarray) else None
    if names is None:
        raise InputError(f"{path}: holds no named columns: a .npy data file is a structured array "
                         "(one field per column); or use .npz with one array per column")
    result = {}
    for column in wanted:
        if column not in names:
            raise _missing(path, column, names)
        result[column] = _one_dimensional(path, column, table[column])
    return result


def _load_parquet(path: pathlib.Path, wanted: Mapping[str, bool]) -> Dict[str, Array]:
    try:
        parquet = importlib.import_module("pyarrow.parquet")
    except ImportError:
        raise InputError(f"{path}: reading Parquet needs pyarrow, which is not installed "
                         "(pip install pyarrow; or use CSV, .npy or .npz)") from None
    try:
        available = parquet.read_schema(path).names
        for column in wanted:
            if column not in available:
                raise _missing(path, column, available)
        table = parquet.read_table(path, columns=list(wanted))
    except InputError:
        raise
    except Exception as error:  # pyarrow's own errors: a damaged or foreign file
        raise InputError(f"{path}: not a readable Parquet file: {error}") from None
    result = {}
    for column, is_text in wanted.items():
        values = table.column(column).to_numpy(zero_copy_only=False)
        if values.dtype == object and is_text:
            values = np.array([str(item) for item in values])
        result[column] = values
    return result


def _load_csv(path: pathlib.Path, wanted: Mapping[str, bool], delimiter: str,
              progress: Progress) -> Dict[str, Array]:
    with open(path, newline="", encoding="utf-8") as stream:
        reader = csv.reader(stream, delimiter=delimiter)
        try:
            header = [name.strip() for name in next(reader)]
        except StopIteration:
            raise InputError(f"{path}: empty file (the first line must name the columns)") from None
        except (csv.Error, UnicodeDecodeError) as error:
            raise InputError(f"{path}: line 1: {error}") from None
        positions = []
        for column in wanted:
            if column not in header:
                raise _missing(path, column, header)
            if header.count(column) > 1:
                raise InputError(f"{path}: column {column!r} appears {header.count(column)} times in the header")
            positions.append((column, header.index(column), wanted[column]))
        # Numbers go straight into 64-bit float buffers: a third of the memory of a list of floats.
        numbers = {column: array.array("d") for column, _, is_text in positions if not is_text}
        texts: Dict[str, List[str]] = {column: [] for column, _, is_text in positions if is_text}
        rows = 0
        try:
            for row in reader:
                if not row:
                    continue  # a blank line
                if len(row) != len(header):
                    raise InputError(f"{path}: line {reader.line_num}: {len(row)} fields, "
                                     f"the header has {len(header)}")
                for column, position, is_text in positions:
                    cell = row[position]
                    if is_text:
                        texts[column].append(cell)
                        continue
                    try:
                        numbers[column].append(float(cell))
                    except ValueError:
                        raise InputError(f"{path}: line {reader.line_num}, column {column!r}: {cell!r} "
                                         "is not a number") from None
                rows += 1
                if rows % PROGRESS_EVERY == 0:
                    progress.show(f"reading {path.name}: {rows:,} rows")
        except (csv.Error, UnicodeDecodeError) as error:
            raise InputError(f"{path}: line {reader.line_num}: {error}") from None
    if rows == 0:
        raise InputError(f"{path}: no data rows below the header")
    return {column: np.array(texts[column], dtype=str) if is_text else np.frombuffer(numbers[column], dtype=np.float64)
            for column, _, is_text in positions}
