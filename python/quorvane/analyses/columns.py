"""The columns users hold, as the native analyses read them.

A NumPy array goes on as it is. A pandas Series backed by a NumPy array of floats, of 16-bit or
wider integers or of objects goes on as that array; any other pandas Series (bool, int8, uint8,
nullable, ``category``, ``string[pyarrow]``), a Polars Series, a pyarrow ``Array`` or
``ChunkedArray`` and anything else exporting the Arrow PyCapsule interface
(``__arrow_c_array__``, ``__arrow_c_stream__``) goes on as itself: the package's native module
reads it in place through the Arrow C data interface. Types are told apart by what the objects offer,
so none of pandas, Polars or pyarrow is imported (PyPy has none of them).

Null rows of an Arrow column follow the missing-value policy (``missing_values``): ``"error"``
names the column, the count and the first row; ``"drop"`` leaves out every row where any column
of the call is null (those columns are then copied into NumPy arrays of the kept rows).
"""

from __future__ import annotations

from typing import Any, Dict, List, Mapping

import numpy

from .. import _native
from .missing_values import MissingCells, by_row_number, check_policy, missing_value_error, rows_to_keep

# The element types _quorvane reads as numbers.
_QUORVANE_NUMBERS = tuple(numpy.dtype(name) for name in ("float64", "float32", "int64", "int32", "int16"))

_REMEDY = 'fill them, or pass missing="drop" to leave those rows out'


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
        # (missing rows, then values) in place. pandas exports through pyarrow, so it is there.
        import pyarrow

        return pyarrow.chunked_array(column)
    return column


def _missing(column: Any) -> "MissingCells | None":
    if not exports_arrow(column):
        return None
    rows = _native.arrow_missing(column)
    if rows is None:
        return None
    return by_row_number(numpy.frombuffer(rows, dtype=numpy.uint8).astype(bool))


def _kept(column: Any, keep: numpy.ndarray) -> numpy.ndarray:
    if not exports_arrow(column):
        return numpy.asarray(column)[keep]
    values = _native.arrow_values(column, keep.astype(numpy.uint8).tobytes())
    if isinstance(values, list):
        return numpy.array(values, dtype=str)
    data, dtype = values
    return numpy.frombuffer(data, dtype=dtype)


def readable(source: str, columns: Mapping[str, Any], missing: str = "error") -> List[Any]:
    """The columns of one call of `source`, in order, as the native module takes them, with null
    rows refused or dropped under the policy `missing`."""
    check_policy(missing)
    native: Dict[str, Any] = {name: native_column(column) for name, column in columns.items()}
    found = {name: cells for name, column in native.items() if (cells := _missing(column)) is not None}
    if not found:
        return list(native.values())
    if missing == "error":
        name, cells = next(iter(found.items()))
        raise missing_value_error(source, name, cells, _REMEDY)
    rows = {len(cells.mask) for cells in found.values()}
    if len(rows) != 1:
        # Columns of unequal lengths: the analysis refuses them as it would without nulls.
        raise missing_value_error(source, *next(iter(found.items())), _REMEDY)
    keep = rows_to_keep(rows.pop(), list(found.values()))
    return [_kept(column, keep) for column in native.values()]
