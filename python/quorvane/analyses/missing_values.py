"""Missing values in the columns an analysis reads: found, then refused or dropped, never passed on.

The native analyses count a NaN label as 0 and let a NaN flow into every float total, so one
missing cell can turn a drifted window into a passed check. A data file's loader marks the missing
cells of each column (an empty or NA cell, a null, a NaN); before an analysis runs, the monitor's
policy decides: ``"error"`` (the default) names the column, the count and the first place, and
``"drop"`` leaves out every row where any column the analysis reads is missing.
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


def missing_mask(values: numpy.ndarray) -> Optional[numpy.ndarray]:
    """The rows of an array whose value is missing (NaN, NaT, None), or None when there are none."""
    kind = values.dtype.kind
    if kind in "fc":
        mask = numpy.isnan(values)
    elif kind in "mM":
        mask = numpy.isnat(values)
    elif kind == "O":
        mask = numpy.fromiter((item is None or (isinstance(item, float) and item != item) for item in values),
                              dtype=bool, count=len(values))
    else:
        return None
    return mask if mask.any() else None


def by_row_number(mask: numpy.ndarray) -> MissingCells:
    """Missing cells placed by row number (0 is the first data row)."""
    return MissingCells(mask, int(numpy.count_nonzero(mask)), f"row {int(numpy.argmax(mask))}")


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
    return MissingValueError(
        f"{source}: column {name!r}: {cells.count} missing value{'s' if cells.count != 1 else ''}, "
        f"the first at {cells.first} ({remedy})")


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
