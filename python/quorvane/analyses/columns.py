"""The columns users hold, as the native analyses read them.

A NumPy array goes on as it is. A pandas Series backed by a NumPy array of floats, of 16-bit or
wider integers or of objects goes on as that array; any other pandas Series (bool, int8, uint8,
nullable, ``category``, ``string[pyarrow]``), a Polars Series, a pyarrow ``Array`` or
``ChunkedArray`` and anything else exporting the Arrow PyCapsule interface
(``__arrow_c_array__``, ``__arrow_c_stream__``) goes on as itself: the package's native module
reads it in place through the Arrow C data interface. Types are told apart by what the objects offer,
so none of pandas, Polars or pyarrow is imported (PyPy has none of them). A list, tuple or
``range`` becomes a NumPy array: of numbers (float64 or int64, as NumPy infers; a ``None`` item
makes it float64 with NaN there) or of texts (``str``); one that mixes texts and numbers is refused.

The performance analyses compare numbers as numbers: given columns of different numeric element
types (an Arrow column's is int64 or float64, as the native module reads it), or NumPy columns of
types ``_quorvane`` reads as text (bool, int8, uint8, uint16, uint32, float16), they get them all as
float64 when any is a float, else as int64 (booleans as the 0/1 they hold); an Arrow column already
of that type stays in place. float64, float32, int64, int32 and int16 columns of one type go on
unchanged.

Missing rows follow the missing-value policy (``missing_values``): a NaN or NaT of a NumPy array,
a ``None``/NaN/NA item of an object array, a null or a float NaN of an Arrow column. ``"error"``
names the column, the count and the first row; ``"drop"`` leaves out every row where any column
of the call is missing (those columns are then copied into NumPy arrays of the kept rows). A
column without missing rows goes on as it is, uncopied.
"""

from __future__ import annotations

import math
from typing import Any, Dict, List, Mapping, Optional

import numpy

from .. import _native
from ..optional_libraries import import_optional
from .missing_values import (
    MissingCells, by_row_number, check_policy, counted_missing_error, missing_mask, missing_value_error, row_place,
    rows_to_keep)

# The element types _quorvane reads as numbers.
_QUORVANE_NUMBERS = tuple(numpy.dtype(name) for name in ("float64", "float32", "int64", "int32", "int16"))

REMEDY = 'fill them, or pass missing="drop" to leave those rows out'


# The NumPy element types converted exactly to int64 (or, beside a float, float64).
_EXACT_INTEGER_KINDS = "biu"


def sequence_array(source: str, name: str, column: Any) -> Any:
    """A list, tuple or range as the NumPy array of its items; any other column as it is. Raises
    ``TypeError`` naming the parameter when the items mix texts and numbers (or are neither)."""
    if isinstance(column, range):
        return numpy.arange(column.start, column.stop, column.step, dtype=numpy.int64)
    if not isinstance(column, (list, tuple)):
        return column
    present = [item for item in column if item is not None]
    if all(isinstance(item, str) for item in present):
        return numpy.array(column, dtype=object if len(present) < len(column) else str)
    if not all(isinstance(item, (bool, int, float, numpy.bool_, numpy.integer, numpy.floating)) for item in present):
        kinds = sorted({type(item).__name__ for item in present})
        raise TypeError(f"{source}: {name} holds items of types {', '.join(kinds)}; "
                        "give a column of numbers only or of texts only")
    if len(present) < len(column):
        return numpy.array([math.nan if item is None else item for item in column], dtype=numpy.float64)
    return numpy.array(column)


def _number_kind(column: Any) -> Optional[numpy.dtype]:
    """The element type a column is read as: a NumPy array's own, int64 or float64 for an Arrow
    column (found by copying none of its rows); None for text, or an Arrow exporter without a length."""
    if isinstance(column, numpy.ndarray):
        return column.dtype
    if not exports_arrow(column) or not hasattr(column, "__len__"):
        return None
    values = _native.arrow_values(column, bytes(len(column)))
    return None if isinstance(values, list) else numpy.dtype(values[1])


def _exactly_convertible(dtype: Optional[numpy.dtype]) -> bool:
    return dtype is not None and (
        (dtype.kind in _EXACT_INTEGER_KINDS and dtype != numpy.uint64) or (dtype.kind == "f" and dtype.itemsize <= 8))


def numbers_alike(columns: List[Any]) -> List[Any]:
    """The columns of a performance analysis as one element type ``_quorvane`` reads as numbers
    (see the module's text). Every column as it is when any is text or has no exact common type
    (uint64, long double) with the others; an Arrow column of that type stays in place."""
    kinds = [_number_kind(column) for column in columns]
    if not all(map(_exactly_convertible, kinds)):
        return columns
    distinct = set(kinds)
    if len(distinct) == 1 and distinct <= set(_QUORVANE_NUMBERS):
        return columns
    common = numpy.dtype(numpy.float64 if any(kind.kind == "f" for kind in distinct if kind is not None)
                         else numpy.int64)
    return [column if kind == common and not isinstance(column, numpy.ndarray)
            else numpy.asarray(kept_rows(column, None) if exports_arrow(column) else column).astype(common, copy=False)
            for column, kind in zip(columns, kinds)]


def exports_arrow(column: Any) -> bool:
    return not isinstance(column, numpy.ndarray) and (
        hasattr(column, "__arrow_c_stream__") or hasattr(column, "__arrow_c_array__"))


def is_dask_array(column: Any) -> bool:
    return type(column).__module__.split(".")[0] == "dask" and hasattr(column, "chunks") and hasattr(column, "compute")


def native_column(column: Any) -> Any:
    """The column as the native module takes it: a NumPy array, or an Arrow exporter."""
    if isinstance(column, numpy.ndarray):
        return column
    dtype = getattr(column, "dtype", None)
    if isinstance(dtype, numpy.dtype) and type(column).__module__.split(".")[0] == "pandas" and (
            dtype.kind == "O" or dtype in _QUORVANE_NUMBERS):
        return column.to_numpy()  # a view of the Series' own array
    # Other NumPy-backed Series (bool, int8, uint8, ...) are read through Arrow, as the integers
    # they hold: _quorvane would take their arrays as text.
    if type(column).__module__.split(".")[0] == "pandas" and hasattr(column, "__arrow_c_stream__"):
        # pandas converts a Series at every export; converted once, the column is read twice
        # (missing rows, then values) in place. pandas exports through pyarrow.
        pyarrow = import_optional("pyarrow", f"reading a pandas Series of dtype {dtype}",
                                  "pass its values as NumPy numbers (series.to_numpy(dtype=\"int64\"), or \"float64\")")
        return pyarrow.chunked_array(column)
    return column


def missing_cells(column: Any, first_row: int = 0) -> Optional[MissingCells]:
    """The missing cells of a column as the native module takes it (``native_column``), placed
    from row ``first_row`` on; None when it has none. A NumPy array that is not one-dimensional is
    left to the analysis, which refuses its shape."""
    if isinstance(column, numpy.ndarray):
        mask = missing_mask(column) if column.ndim == 1 else None
    elif exports_arrow(column):
        # The native module counts nulls and float NaN in place (a NumPy copy of the column would
        # be needed otherwise), and walks the rows for a mask only when it counted some.
        rows = _native.arrow_missing(column)
        mask = None if rows is None else numpy.frombuffer(rows, dtype=numpy.uint8).astype(bool)
    else:
        return None
    return None if mask is None else by_row_number(mask, first_row)


def kept_rows(column: Any, keep: Optional[numpy.ndarray]) -> Any:
    """The rows ``keep`` marks (every row when None) of a column as the native module takes it,
    as a NumPy array."""
    if not exports_arrow(column):
        return numpy.asarray(column) if keep is None else numpy.asarray(column)[keep]
    values = _native.arrow_values(column, None if keep is None else keep.astype(numpy.uint8).tobytes())
    if isinstance(values, list):
        return numpy.array(values, dtype=str)
    data, dtype = values
    return numpy.frombuffer(data, dtype=dtype)


def readable(source: str, columns: Mapping[str, Any], missing: str = "error", first_row: int = 0,
             *, as_numbers: bool = False) -> List[Any]:
    """The columns of one call of `source`, in order, as the native module takes them, with
    missing rows refused or dropped under the policy `missing`; ``first_row`` is the position of
    the first row, which a refusal names the first missing row from. ``as_numbers`` (the
    performance analyses) gives the columns one number type (``numbers_alike``)."""
    native: Dict[str, Any] = {name: native_column(sequence_array(source, name, column))
                              for name, column in columns.items()}
    kept = without_missing(source, native, missing, first_row)
    # After the missing rows are refused or dropped: an Arrow column left is then complete.
    return numbers_alike(kept) if as_numbers else kept


def without_missing(source: str, columns: Mapping[str, Any], missing: str, first_row: int = 0,
                    found: Optional[Mapping[str, Optional[MissingCells]]] = None) -> List[Any]:
    """Columns as the native module takes them, in order, with missing rows refused or dropped
    under the policy `missing`: ``"error"`` raises ``MissingValueError`` for the first column that
    has any, ``"drop"`` leaves out every row where any column has one. ``found`` gives the missing
    cells of columns that mark them their own way (a categorical's codes); the others' are found
    by ``missing_cells``. Columns without missing rows are returned as they are."""
    check_policy(missing)
    given = found or {}
    cells = {name: given[name] if name in given else missing_cells(column, first_row)
             for name, column in columns.items()}
    faulty = {name: found_cells for name, found_cells in cells.items() if found_cells is not None}
    if not faulty:
        return list(columns.values())
    if missing == "error":
        name, first = next(iter(faulty.items()))
        raise missing_value_error(source, name, first, REMEDY)
    rows = {len(found_cells.mask) for found_cells in faulty.values()}
    rows.update(len(column) for column in columns.values() if hasattr(column, "__len__"))
    if len(rows) != 1:
        # Columns of unequal lengths have no rows in common to drop: refused as under "error".
        raise missing_value_error(source, *next(iter(faulty.items())), REMEDY)
    keep = rows_to_keep(rows.pop(), list(faulty.values()))
    return [kept_rows(column, keep) for column in columns.values()]


def missing_refusal(source: str, name: str, count: int, first_row: int) -> Exception:
    """The refusal of a column found, a chunk at a time, to miss `count` values, the first at row
    `first_row`: the same text as ``without_missing`` gives for the whole column."""
    return counted_missing_error(source, name, count, row_place(first_row), REMEDY)


# How a label makes a numeric column's items 1: the module's own rule (None: equality where the
# column holds exactly two values, a threshold otherwise), or one chosen by name.
LABEL_RULES = {"equal": "==", "at_least": "≥"}


def rule_problem(rule: Any, label: Any) -> Optional[str]:
    """Why `rule` cannot apply with `label`, or None."""
    if rule is not None and rule not in LABEL_RULES:
        return f'must be "equal" or "at_least" (or left out for the module\'s own rule), not {rule!r}'
    if rule == "at_least" and isinstance(label, str):
        return f"\"at_least\" compares numbers, and the label {label!r} is a text: take \"equal\" for texts"
    return None


def labelled(column: Any, label: Any, rule: Optional[str]) -> Any:
    """(column, label) as the module reads them under `rule`: unchanged without one, and for texts
    and labels that are no number (the module's rule and its errors apply); otherwise the column's
    0/1 indicators of ``== label`` or ``>= label`` with the label 1, which the module's rule takes
    by equality: the same facet or positive rows, whatever values the column holds. A missing value
    (NaN) stays missing, for the missing-value policy. ValueError for an unknown rule, TypeError for
    "at_least" on texts."""
    problem = rule_problem(rule, label)
    if problem is not None:
        raise (TypeError if rule == "at_least" else ValueError)(problem)
    if rule is None or isinstance(label, (str, bool)) or not isinstance(label, (int, float)):
        return column, label
    values = column if isinstance(column, numpy.ndarray) or is_dask_array(column) else numpy.asarray(column)
    if values.dtype.kind == "O":  # numbers as objects (a nullable integer column, say); texts stay texts
        try:
            values = values.astype(numpy.float64)
        except (TypeError, ValueError):
            pass
    if values.dtype.kind not in "biuf":
        if rule == "at_least":
            raise TypeError(f"\"at_least\" compares numbers, and the column holds {values.dtype}: take \"equal\"")
        return column, label
    hits = values >= label if rule == "at_least" else values == label
    if values.dtype.kind != "f":
        return hits.astype(numpy.int32), 1
    return numpy.where(values != values, numpy.nan, hits), 1  # float64: NaN where the value is missing
