"""The wanted columns of a CSV data file (plain or gzip-compressed), read natively.

Numbers come back as float64 arrays; a text column as int32 codes into a dictionary of its
distinct texts, from which a NumPy array is built in one step, so that no Python string is made
per row. Missing cells (empty, ``NA``, ``N/A``, and in a number column a number that is not
finite, such as ``nan``, ``inf`` or ``1e999``) are reported per column for the caller to refuse
or to drop; every other unreadable cell is a :class:`CsvError` naming file, line and column. The
rules are in docs/data-files.md.
"""

from __future__ import annotations

import dataclasses
import os
from typing import Callable, Dict, Iterable, Mapping, Optional, Tuple, Union

import numpy
import numpy.typing

from quorvane import _native

Array = numpy.typing.NDArray[numpy.generic]
PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["CsvError", "CsvColumns", "MissingCells", "TextColumn", "read_csv_columns"]

MISSING_MARKERS = ("", "NA", "N/A")


class CsvError(ValueError):
    """A CSV file that cannot be read as the wanted columns; the message names the file and,
    where they apply, the line and the column."""


@dataclasses.dataclass(frozen=True)
class MissingCells:
    """A column's missing cells: the data rows holding them (0-based, in file order), the
    physical lines they are on, and the first one as ``repr()`` shows it (``"''"`` when empty)."""

    rows: numpy.typing.NDArray[numpy.int64]
    lines: numpy.typing.NDArray[numpy.int64]
    first_cell: str = ""

    @property
    def count(self) -> int:
        return int(self.rows.size)

    @property
    def first_line(self) -> Optional[int]:
        return int(self.lines[0]) if self.lines.size else None


@dataclasses.dataclass(frozen=True)
class TextColumn:
    """A text column as codes (int32, -1 where the cell is missing) into its distinct texts in
    the order they first appear."""

    codes: numpy.typing.NDArray[numpy.int32]
    dictionary: Tuple[str, ...]

    def array(self) -> Array:
        """The texts as one NumPy ``U`` array, ``""`` where a cell is missing. Its item size is
        the longest text's: for columns that may hold long texts, take ``objects()``."""
        # The extra "" sits at index -1, the missing code.
        return numpy.array(list(self.dictionary) + [""], dtype=str)[self.codes]

    def objects(self) -> Array:
        """The texts as one NumPy object array referring to the dictionary's strings (one pointer
        per row, whatever the texts' lengths), ``None`` where a cell is missing."""
        table = numpy.empty(len(self.dictionary) + 1, dtype=object)
        table[:-1] = self.dictionary  # the missing code -1 finds the None at the end
        return table[self.codes]


Column = Union[numpy.typing.NDArray[numpy.float64], TextColumn]


@dataclasses.dataclass(frozen=True)
class CsvColumns:
    """The wanted columns of one file, in the order asked for, with their missing cells."""

    path: str
    rows: int
    columns: Dict[str, Column]
    missing: Dict[str, MissingCells]
    # The line each row ends on, in runs: row run_rows[i] ends on line run_lines[i], each next row
    # of the run on the next line.
    run_rows: numpy.typing.NDArray[numpy.int64] = dataclasses.field(
        default_factory=lambda: numpy.zeros(1, dtype=numpy.int64))
    run_lines: numpy.typing.NDArray[numpy.int64] = dataclasses.field(
        default_factory=lambda: numpy.full(1, 2, dtype=numpy.int64))

    def lines_of_rows(self, rows: numpy.typing.NDArray[numpy.int64]) -> numpy.typing.NDArray[numpy.int64]:
        """The lines data rows `rows` (from 0, in file order) end on."""
        run = numpy.searchsorted(self.run_rows, rows, side="right") - 1
        return self.run_lines[run] + rows - self.run_rows[run]  # type: ignore[no-any-return]

    def line_of_row(self, row: int) -> int:
        """The line data row `row` (from 0, in file order) ends on."""
        return int(self.lines_of_rows(numpy.array([row], dtype=numpy.int64))[0])

    def arrays(self) -> Dict[str, Array]:
        """Every column as one array: float64 numbers (NaN where missing) or a ``U`` array."""
        return {name: column.array() if isinstance(column, TextColumn) else column
                for name, column in self.columns.items()}

    def require_complete(self, names: Optional[Iterable[str]] = None) -> None:
        """Raises CsvError for the first of `names` (default: all) that has a missing cell."""
        for name in self.columns if names is None else names:
            missing = self.missing[name]
            if missing.first_line is not None:
                cells = "cell" if missing.count == 1 else "cells"
                raise CsvError(f"{self.path}: column {name!r} has {missing.count} missing {cells} "
                               f"(empty, NA, N/A or not finite), the first on line {missing.first_line}")

    def without_missing_rows(self, names: Optional[Iterable[str]] = None) -> "CsvColumns":
        """These columns without the rows where any of `names` (default: all) is missing."""
        chosen = list(self.columns if names is None else names)
        if not any(self.missing[name].count for name in chosen):
            return self
        keep = numpy.ones(self.rows, dtype=bool)
        for name in chosen:
            keep[self.missing[name].rows] = False
        new_index = numpy.cumsum(keep) - 1  # a kept row's index after the drop
        columns: Dict[str, Column] = {}
        missing: Dict[str, MissingCells] = {}
        for name, column in self.columns.items():
            if isinstance(column, TextColumn):
                columns[name] = TextColumn(column.codes[keep], column.dictionary)
            else:
                columns[name] = column[keep]
            before = self.missing[name]
            still = keep[before.rows]
            first = before.first_cell if still.size and still[0] else ""
            missing[name] = MissingCells(new_index[before.rows[still]].astype(numpy.int64), before.lines[still], first)
        # The kept rows' lines, in runs again: a run starts where a dropped row broke one.
        lines = self.lines_of_rows(numpy.flatnonzero(keep))
        starts = numpy.flatnonzero(numpy.diff(lines, prepend=-1) != 1)
        return CsvColumns(self.path, int(lines.size), columns, missing, starts.astype(numpy.int64), lines[starts])


def read_csv_columns(path: PathLike, wanted: Mapping[str, bool], delimiter: str = ",",
                     progress: Optional[Callable[[int], None]] = None, progress_every: int = 0) -> CsvColumns:
    """Reads the columns named in `wanted` (name -> True for a text column) from a CSV file,
    gzip-compressed or not. Raises CsvError for a file that cannot be read as those columns.
    `progress`, when given, is called with the rows read so far every `progress_every` rows; an
    exception it raises ends the read and passes on."""
    if not isinstance(delimiter, str) or len(delimiter) != 1 or not delimiter.isascii():
        raise ValueError(f"the delimiter must be one ASCII character, not {delimiter!r}")
    shown_path = os.fspath(path)
    numbers = [name for name, is_text in wanted.items() if not is_text]
    texts = [name for name, is_text in wanted.items() if is_text]
    try:
        read = _native.read_csv(shown_path, numbers, texts, delimiter, progress, progress_every)
    except ValueError as error:
        raise CsvError(str(error)) from None
    columns: Dict[str, Column] = {}
    missing: Dict[str, MissingCells] = {}
    for name in wanted:
        entry = read["columns"][name]
        if "codes" in entry:
            columns[name] = TextColumn(entry["codes"], tuple(entry["dictionary"]))
        else:
            columns[name] = entry["values"]
        missing[name] = MissingCells(entry["missing_rows"], entry["missing_lines"], entry.get("first_missing", ""))
    return CsvColumns(shown_path, int(read["rows"]), columns, missing, read["run_rows"], read["run_lines"])
