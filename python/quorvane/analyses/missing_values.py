"""Missing values in the columns an analysis reads: found, then refused or dropped, never passed on.

The native analyses count a NaN label as 0 and let a NaN flow into every float total, so one
missing cell can turn a drifted window into a passed check. A missing cell is a NaN or NaT of a
NumPy array, a ``None``, NaN, NaT or pandas ``NA`` item of an object array, or a null (or float
NaN) of an Arrow column (``columns`` finds those). The policy decides: ``"error"`` (the default)
names the column, the count and the first place, and ``"drop"`` leaves out every row where any
column the analysis reads is missing. This module holds that rule and its refusal's text once.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Dict, Mapping, Optional, Sequence, Tuple

import numpy

POLICIES = ("error", "drop")


class MissingValueError(ValueError):
    """A column that feeds an analysis holds missing values and the policy is "error"."""


@dataclass(frozen=True)
class MissingCells:
    """The missing cells of one column: a mask over its rows and where the first one is."""

    mask: numpy.ndarray  # bool, True where missing
    count: int
    first: str  # "line 12" for a text file, "row 10" otherwise


# The types of pandas' missing items (``pandas.NA``, ``pandas.NaT``), told by name: pandas is not
# imported (PyPy has none).
_PANDAS_MISSING = ("NAType", "NaTType")


def is_missing_item(item: Any) -> bool:
    """Whether one item of an object array is missing: None, a float NaN, a NaT, pandas' NA."""
    if item is None:
        return True
    if isinstance(item, (float, numpy.floating)):
        return bool(item != item)
    if isinstance(item, (numpy.datetime64, numpy.timedelta64)):
        return bool(numpy.isnat(item))
    return type(item).__name__ in _PANDAS_MISSING


def missing_mask(values: numpy.ndarray) -> Optional[numpy.ndarray]:
    """The rows of an array whose value is missing (NaN, NaT, None, pandas' NA), or None when there
    are none. Integer, boolean and text arrays cannot hold a missing value."""
    kind = values.dtype.kind
    # Nothing missing is the usual case and must cost no copy and no mask of the column's size: a
    # reduction that propagates NaN (NaT) answers in one pass over the values, and only a column
    # that holds one is walked again for its mask. An empty array has no minimum and nothing missing.
    if kind in "fcmM" and values.size == 0:
        return None
    if kind in "fc":
        if not numpy.isnan(values.min() if kind == "f" else values.sum()):
            return None
        mask = numpy.isnan(values)
    elif kind in "mM":
        if not numpy.isnat(values.min()):
            return None
        mask = numpy.isnat(values)
    elif kind == "O":
        # Items are Python objects: one walk finds whether any is missing, the mask takes a second.
        if not any(map(is_missing_item, values.flat)):
            return None
        mask = numpy.fromiter(map(is_missing_item, values.flat), dtype=bool, count=values.size).reshape(values.shape)
    else:
        return None
    return mask if mask.any() else None


def by_row_number(mask: numpy.ndarray, first_row: int = 0) -> MissingCells:
    """Missing cells placed by row number: 0 is the first data row, or ``first_row`` when the
    mask is of a chunk whose first row has that position."""
    return MissingCells(mask, int(numpy.count_nonzero(mask)), row_place(first_row + int(numpy.argmax(mask))))


def row_place(row: int) -> str:
    """Where a missing cell is, by its row number."""
    return f"row {row}"


def find_missing(columns: Mapping[str, numpy.ndarray],
                 place: Callable[[numpy.ndarray], MissingCells] = by_row_number) -> Dict[str, MissingCells]:
    """The missing cells of every column that has any."""
    found = {}
    for name, values in columns.items():
        mask = missing_mask(values)
        if mask is not None:
            found[name] = place(mask)
    return found


def check_policy(policy: str) -> None:
    """Refuses anything but a policy's name."""
    if policy not in POLICIES:
        raise ValueError(f"missing: {policy!r} is not a policy ({', '.join(map(repr, POLICIES))})")


def missing_value_error(source: Any, name: str, cells: MissingCells, remedy: str) -> MissingValueError:
    """The refusal of a column with missing cells: where, how many, the first, and what to do."""
    return counted_missing_error(source, name, cells.count, cells.first, remedy)


def counted_missing_error(source: Any, name: str, count: int, first: str, remedy: str) -> MissingValueError:
    """The refusal of a column whose missing cells were counted without one mask of them all (a
    column read a chunk at a time): `count` of them, the first at `first`."""
    return MissingValueError(
        f"{source}: column {name!r}: {count} missing value{'s' if count != 1 else ''}, "
        f"the first at {first} ({remedy})")


def rows_to_keep(rows: int, missing: Sequence[MissingCells]) -> numpy.ndarray:
    """The rows where no column is missing: what "drop" keeps."""
    drop = numpy.zeros(rows, dtype=bool)
    for cells in missing:
        drop |= cells.mask
    return ~drop


def rows_for_analysis(columns: Mapping[str, numpy.ndarray], used: Sequence[str],
                      missing: Mapping[str, MissingCells], policy: str,
                      source: Any) -> Tuple[Dict[str, numpy.ndarray], int]:
    """The used columns as the analysis should see them, and how many rows were dropped.

    Under "error" the first used column with missing cells raises ``MissingValueError``; under
    "drop" the rows where any used column is missing are left out of every used column."""
    check_policy(policy)
    chosen = {name: columns[name] for name in used}
    faulty = [name for name in used if name in missing]
    if not faulty:
        return chosen, 0
    if policy == "error":
        name = faulty[0]
        raise missing_value_error(source, name, missing[name],
                                  'fill them, or set missing = "drop" in [data] to leave those rows out')
    keep = rows_to_keep(len(chosen[used[0]]), [missing[name] for name in faulty])
    return {name: values[keep] for name, values in chosen.items()}, int(numpy.count_nonzero(~keep))
