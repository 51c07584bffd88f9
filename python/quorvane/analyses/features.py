"""Feature statistics: the distribution of each input column as exact, mergeable statistics, the
distances between a baseline's and a latest window's, and the verdict on which columns drifted.

    baseline = FeatureStatistics.gather(training_frame)
    latest = FeatureStatistics.gather(window[:half]).merge(FeatureStatistics.gather(window[half:]))
    report = feature_drift(baseline, latest)      # one row per column
    report.to_pandas()

A numeric column (float64, float32, any integer or bool type, nullable or Arrow numbers) is read
as float64 numbers: its counts over fixed buckets of the value (the float64 value cut to 7
mantissa bits, so a bucket is at most 0.78 % of the values in it wide, whatever the data), the
exact sum and sum of squares of its finite values, their minimum and maximum, and the counts of
missing (NaN, null, None) and infinite values; ``histogram`` counts its values in any bins, to
the buckets' resolution. A text or categorical column (NumPy ``U``/``S`` or object arrays of str,
pandas ``category``, Polars ``Categorical``/``String``, Arrow strings or dictionaries) gives the
count of each value and of the missing cells. Statistics of any split of
the rows merge into exactly those of one gather, bit for bit, on any number of cores.

A column drifts when one of its distances exceeds its materiality threshold and the change is
larger than chance at the two windows' sizes, the chance of any false alarm in a run held at
``alpha`` over all its columns by Holm's step-down adjustment. Definitions, defaults and why:
docs/features.md.
"""

from __future__ import annotations

import importlib
import json
import math
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy

from .. import _native
from ..tables import Bar, BarGroup, Table, Tabular
from .columns import exports_arrow, sequence_array

__all__ = ["FeatureStatistics", "FeatureDrift", "feature_drift", "holm_adjusted", "DEFAULT_THRESHOLDS", "DISTANCES"]

# The materiality thresholds by column kind: a distance above its threshold is a material change.
# "missing_change" is the change of the missing share (either way); the others are distances of
# the distribution of the values present. None turns a distance off.
DEFAULT_THRESHOLDS: Dict[str, Dict[str, Optional[float]]] = {
    "numbers": {"wasserstein": 0.1, "missing_change": 0.02},
    "categories": {"js": 0.1, "missing_change": 0.02},
}

_DISTANCES = {
    "numbers": ("ks", "wasserstein", "psi", "js", "missing_change"),
    "categories": ("psi", "js", "new_share", "missing_change"),
}
DISTANCES = _DISTANCES  # the distances of each column kind, any of which a threshold may name
_NATIVE_NUMBERS = tuple(numpy.dtype(name) for name in ("float64", "float32", "int64", "int32", "int16"))
_SOURCE = "FeatureStatistics.gather"

# A column as the native gather takes it: numbers, or (codes, dictionary).
_NativeColumn = Union[numpy.ndarray, Tuple[numpy.ndarray, List[str]]]


def _categories(name: str, items: Sequence[Any]) -> Tuple[numpy.ndarray, List[str]]:
    """Codes and dictionary of texts given one by one; None or NaN items are missing (code -1)."""
    dictionary: Dict[str, int] = {}
    codes = numpy.empty(len(items), dtype=numpy.int64)
    for row, item in enumerate(items):
        if _is_missing(item):
            codes[row] = -1
            continue
        if isinstance(item, bytes):
            item = item.decode("utf-8", "backslashreplace")
        if not isinstance(item, str):
            raise TypeError(f"{_SOURCE}: the column {name!r} mixes texts with {type(item).__name__} items; "
                            "give a column of numbers only or of texts only")
        codes[row] = dictionary.setdefault(item, len(dictionary))
    return codes, list(dictionary)


def _is_missing(item: Any) -> bool:
    return item is None or (isinstance(item, float) and math.isnan(item)) or type(item).__name__ in ("NAType", "NaTType")


def _object_column(name: str, array: numpy.ndarray) -> _NativeColumn:
    """An object array: numbers (None and NaN missing) when every present item is one, else texts."""
    present = [item for item in array.tolist() if not _is_missing(item)]
    if present and all(isinstance(item, (bool, int, float)) for item in present):
        return numpy.array([math.nan if _is_missing(item) else float(item) for item in array.tolist()],
                           dtype=numpy.float64)
    return _categories(name, array.tolist())


def _numpy_column(name: str, array: numpy.ndarray) -> _NativeColumn:
    if array.ndim != 1:
        raise TypeError(f"{_SOURCE}: the column {name!r} has {array.ndim} dimensions; give one-dimensional columns")
    kind = array.dtype.kind
    if kind in "fiub":
        if array.dtype in _NATIVE_NUMBERS and array.dtype.isnative:
            return array
        return array.astype(numpy.float64)
    if kind in "US":
        values, inverse = numpy.unique(array, return_inverse=True)
        dictionary = [value.decode("utf-8", "backslashreplace") if isinstance(value, bytes) else str(value)
                      for value in values.tolist()]
        return numpy.ascontiguousarray(inverse.reshape(-1), dtype=numpy.int64), dictionary
    if kind == "O":
        return _object_column(name, array)
    raise TypeError(f"{_SOURCE}: the column {name!r} holds {array.dtype} values; give numbers or texts "
                    "(convert times to numbers first)")


def _pandas_column(name: str, series: Any) -> _NativeColumn:
    dtype = series.dtype
    if str(dtype) == "category":
        codes = numpy.asarray(series.cat.codes.to_numpy(), dtype=numpy.int64)
        return codes, [str(value) for value in series.cat.categories.tolist()]
    if isinstance(dtype, numpy.dtype):
        return _numpy_column(name, series.to_numpy())
    if getattr(dtype, "kind", "O") in "fiub":  # nullable numbers: pandas NA becomes NaN
        return numpy.asarray(series.to_numpy(dtype=numpy.float64, na_value=math.nan), dtype=numpy.float64)
    return _numpy_column(name, series.to_numpy(dtype=object, na_value=None))


def _polars_column(name: str, series: Any) -> _NativeColumn:
    import polars  # the column came from Polars, so it is installed

    dtype = series.dtype
    if dtype.is_numeric() or dtype == polars.Boolean:
        return numpy.asarray(series.cast(polars.Float64).fill_null(math.nan).to_numpy(), dtype=numpy.float64)
    if dtype in (polars.Categorical, polars.Enum, polars.String):
        return _categories(name, series.cast(polars.String).to_list())
    raise TypeError(f"{_SOURCE}: the column {name!r} holds Polars {dtype} values; give numbers or texts")


def _arrow_column(name: str, column: Any) -> _NativeColumn:
    pyarrow = importlib.import_module("pyarrow")  # an Arrow column: pyarrow is installed (CPython)

    values = pyarrow.chunked_array(column) if hasattr(column, "__arrow_c_stream__") else pyarrow.array(column)
    kind = values.type
    if pyarrow.types.is_dictionary(kind):
        values = values.cast(kind.value_type)
        kind = values.type
    if pyarrow.types.is_integer(kind) or pyarrow.types.is_floating(kind) or pyarrow.types.is_boolean(kind):
        numbers = values.cast(pyarrow.float64(), safe=False).fill_null(math.nan)
        return numpy.asarray(numbers.to_numpy(), dtype=numpy.float64)
    if pyarrow.types.is_string(kind) or pyarrow.types.is_large_string(kind):
        return _categories(name, values.to_pylist())
    raise TypeError(f"{_SOURCE}: the column {name!r} holds Arrow {kind} values; give numbers or texts")


def _native_column(name: str, column: Any) -> _NativeColumn:
    """A column as the native gather takes it (see the module's text for what is read how)."""
    column = sequence_array(_SOURCE, name, column)
    package = type(column).__module__.split(".")[0]
    if isinstance(column, numpy.ndarray):
        return _numpy_column(name, column)
    if package == "pandas":
        return _pandas_column(name, column)
    if package == "polars":
        return _polars_column(name, column)
    if exports_arrow(column):
        return _arrow_column(name, column)
    raise TypeError(f"{_SOURCE}: the column {name!r} is a {type(column).__name__}; give a NumPy array, a list, "
                    "a pandas or Polars Series or an Arrow array")


def _named_columns(columns: Any) -> List[Tuple[str, Any]]:
    """(name, column) of a mapping, a pandas or Polars DataFrame or an Arrow table, in order."""
    if isinstance(columns, Mapping):
        named = list(columns.items())
    elif hasattr(columns, "column_names") and hasattr(columns, "column"):  # an Arrow table or batch
        named = [(name, columns.column(name)) for name in columns.column_names]
    elif type(columns).__module__.split(".")[0] == "polars" and hasattr(columns, "get_column"):
        named = [(name, columns.get_column(name)) for name in columns.columns]
    elif type(columns).__module__.split(".")[0] == "pandas" and hasattr(columns, "columns"):
        named = [(name, columns[name]) for name in columns.columns]
    else:
        raise TypeError(f"{_SOURCE} takes a mapping of names to columns or a DataFrame, "
                        f"not {type(columns).__name__!r}")
    for name, _ in named:
        if not isinstance(name, str):
            raise TypeError(f"{_SOURCE}: column names must be str, not {type(name).__name__!r} ({name!r})")
    return named


class FeatureStatistics:
    """The distribution statistics of a window's input columns, by name: gathered a chunk of rows
    at a time, merged, stored as a record (bytes, checked when read), compared with a baseline's.
    Immutable values that pickle and compare equal when their records are equal."""

    __slots__ = ("_bytes", "_summary")

    def __init__(self, record: bytes) -> None:
        if not isinstance(record, bytes):
            raise TypeError(f"FeatureStatistics takes the bytes of a record, not {type(record).__name__!r}")
        self._summary: List[Dict[str, Any]] = _native.feature_summary(record)
        self._bytes = record

    @classmethod
    def gather(cls, columns: Any, first_row: int = 0) -> "FeatureStatistics":
        """The statistics of ``columns``: a mapping of names to columns, or a pandas or Polars
        DataFrame or an Arrow table, all columns of the same rows. ``first_row`` places the chunk
        in the whole data as the other gathers take it; these statistics do not depend on where
        rows are, so any split of the rows merges into exactly one gather's statistics."""
        if not isinstance(first_row, int) or isinstance(first_row, bool) or first_row < 0:
            raise TypeError(f"{_SOURCE}: first_row must be a non-negative int, not {first_row!r}")
        named = _named_columns(columns)
        return cls(_native.gather_features([name for name, _ in named],
                                           [_native_column(name, column) for name, column in named]))

    @classmethod
    def from_bytes(cls, record: bytes) -> "FeatureStatistics":
        """Statistics from ``record``, the bytes ``to_bytes`` returned; ``ValueError`` for bytes that
        are not such a record or are damaged."""
        return cls(record)

    def to_bytes(self) -> bytes:
        """The record: little-endian, versioned, ending with a CRC-32 of its other bytes."""
        return self._bytes

    def merge(self, later: "FeatureStatistics") -> "FeatureStatistics":
        """The statistics of these rows followed by those of ``later``, which must hold the same
        columns (names, kinds, order)."""
        if not isinstance(later, FeatureStatistics):
            raise TypeError(f"cannot merge FeatureStatistics with {type(later).__name__}")
        return FeatureStatistics(_native.merge_features(self._bytes, later._bytes))

    @property
    def rows(self) -> int:
        """The number of rows gathered."""
        return int(self._summary[0]["rows"]) if self._summary else 0

    @property
    def columns(self) -> List[str]:
        """The columns' names, in the order gathered."""
        return [entry["column"] for entry in self._summary]

    def summary(self) -> List[Dict[str, Any]]:
        """One dict per column: its name, kind ("numbers" or "categories"), rows and missing rows;
        for numbers the infinities, the finite count, exact sum and sum of squares (each rounded
        once), mean, standard deviation, minimum, maximum and the number of buckets used; for
        categories the count of each value."""
        return [dict(entry) for entry in self._summary]

    def buckets(self, column: str) -> Tuple[numpy.ndarray, numpy.ndarray]:
        """The finite values of the numeric column ``column`` by bucket, in ascending order: each
        bucket's value nearest zero (its values rounded toward zero to 8 significant bits: the
        leading bit and the 7 mantissa bits a bucket keeps) as float64, and how many values it
        holds (int64). ``ValueError`` for a column that is not here or holds texts."""
        self._numbers(column)
        values, counts = _native.feature_buckets(self._bytes, column)
        return values, counts.astype(numpy.int64)

    def histogram(self, column: str, edges: Any) -> Dict[str, Any]:
        """The values of the numeric column ``column`` counted in the bins between ``edges``
        (ascending finite numbers, at least two), as ``numpy.histogram`` bins them: each bin holds
        its left edge, the last its right edge too. A dict: ``counts`` (int64, one per bin), the
        finite values ``below`` the first edge and ``above`` the last, the ``missing`` values, the
        ``negative_infinities`` and ``positive_infinities``, and all ``rows``.

        Each value counts as its bucket's value nearest zero (``buckets``): rounded toward zero to 8
        significant bits, it moves by less than 2^-7 (0.78 %) of itself toward zero. So a value
        counts as NumPy counts it unless an edge lies between it and its rounded value (then it
        counts in the bin on the edge's zero side), and values that need at most 8 significant bits
        (integers up to 256, 0.5, 1000, -2.75, ...) count exactly as NumPy counts them, whatever
        the edges."""
        summary = self._numbers(column)
        bounds = numpy.asarray(edges, dtype=numpy.float64)
        if bounds.ndim != 1 or len(bounds) < 2 or not numpy.all(numpy.isfinite(bounds)) \
                or not numpy.all(numpy.diff(bounds) > 0):
            raise ValueError(f"FeatureStatistics.histogram: the edges must be at least two finite numbers in "
                             f"increasing order, not {edges!r}")
        values, counts = self.buckets(column)
        # Values before each edge, as cumulative counts: exact integers, whatever the counts.
        before = numpy.concatenate([numpy.zeros(1, dtype=numpy.int64), numpy.cumsum(counts)])
        places = numpy.searchsorted(values, bounds, side="left")
        places[-1] = numpy.searchsorted(values, bounds[-1], side="right")  # the last bin is closed
        reached = before[places]
        return {"counts": numpy.diff(reached), "below": int(reached[0]), "above": int(before[-1] - reached[-1]),
                "missing": int(summary["missing"]), "negative_infinities": int(summary["negative_infinities"]),
                "positive_infinities": int(summary["positive_infinities"]), "rows": int(summary["rows"])}

    def _numbers(self, column: str) -> Dict[str, Any]:
        """The summary of the numeric column ``column``; ValueError where there is none."""
        entry = next((entry for entry in self._summary if entry["column"] == column), None)
        if entry is None:
            raise ValueError(f"FeatureStatistics: there is no column {column!r}; the columns are "
                             f"{', '.join(map(repr, self.columns)) or 'none'}")
        if entry["kind"] != "numbers":
            raise ValueError(f"FeatureStatistics: the column {column!r} holds texts, which have no buckets or "
                             "histogram; summary() gives the count of each value")
        return entry

    def distances(self, baseline: "FeatureStatistics") -> List[Dict[str, Any]]:
        """One dict per column of ``baseline`` against the same column here: the distances (see
        docs/features.md) and the p-values of the changes, before any threshold or adjustment."""
        return _native.feature_distances(baseline._bytes, self._bytes)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, FeatureStatistics) and other._bytes == self._bytes

    def __hash__(self) -> int:
        return hash((FeatureStatistics, self._bytes))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (FeatureStatistics, (self._bytes,))

    def __repr__(self) -> str:
        return f"<FeatureStatistics: {len(self._summary)} columns, {self.rows} rows>"


def holm_adjusted(p_values: Sequence[float]) -> List[float]:
    """Holm's step-down adjustment: the i-th smallest of m p-values becomes the largest of
    (m - j + 1) p_(j) for j up to i, at most 1. Rejecting where the adjusted value is at most alpha
    holds the chance of any false rejection at alpha, whatever the tests' dependence."""
    count = len(p_values)
    order = sorted(range(count), key=lambda index: (_p_value(p_values[index]), index))
    adjusted = [1.0] * count
    running = 0.0
    for rank, index in enumerate(order):
        running = max(running, min(1.0, (count - rank) * _p_value(p_values[index])))
        adjusted[index] = running
    return adjusted


def _p_value(value: float) -> float:
    return 1.0 if math.isnan(value) else float(value)


class FeatureDrift(Tabular):
    """The verdict of ``feature_drift``: one row (a dict) per column, in the baseline's order.
    Iterate it or index it like a list; ``drifted`` says whether any column drifted;
    ``to_pandas()`` and ``to_polars()`` give the rows as a DataFrame (thresholds and the distances
    that exceeded them as text), and a notebook shows them with a chart of each column's distances
    against its thresholds."""

    __slots__ = ("rows", "alpha")

    def __init__(self, rows: List[Dict[str, Any]], alpha: float) -> None:
        self.rows = rows
        self.alpha = alpha

    @property
    def drifted(self) -> bool:
        """True when any column drifted."""
        return any(row["drifted"] for row in self.rows)

    @property
    def drifted_columns(self) -> List[str]:
        """The names of the columns that drifted, in the baseline's order."""
        return [row["column"] for row in self.rows if row["drifted"]]

    def table(self) -> Table:
        """The rows as a ``Table``: a row per column, its thresholds and exceeded distances as
        text; the chart draws each thresholded distance, coloured by the column's verdict."""
        columns = list(self.rows[0]) if self.rows else ["column", "kind", "drifted"]
        rows: List[Tuple[Any, ...]] = []
        chart = []
        for row in self.rows:
            rows.append(tuple(json.dumps(row[name]) if isinstance(row[name], (dict, list)) else row[name]
                              for name in columns))
            style = "fail" if row["drifted"] else "pass"
            chart.append(BarGroup(row["column"], [Bar(f"{name} (≤ {threshold:g})", row[name], style=style)
                                                  for name, threshold in row["thresholds"].items()
                                                  if threshold is not None]))
        return Table(f"feature drift, alpha = {self.alpha:g}", columns, rows, chart)

    def __iter__(self) -> Iterator[Dict[str, Any]]:
        return iter(self.rows)

    def __len__(self) -> int:
        return len(self.rows)

    def __getitem__(self, index: int) -> Dict[str, Any]:
        return self.rows[index]

    def __repr__(self) -> str:
        return f"<FeatureDrift: {len(self.drifted_columns)} of {len(self.rows)} columns drifted>"


def _statistics(window: Any, role: str) -> FeatureStatistics:
    statistics = window if isinstance(window, FeatureStatistics) else FeatureStatistics.gather(window)
    if statistics.rows == 0:
        raise ValueError(f"feature_drift: the {role} window has no rows; there is nothing to compare")
    return statistics


def _thresholds_in_force(kind: str, given: Optional[Mapping[str, Optional[float]]], column: str) -> Dict[str, Optional[float]]:
    thresholds = dict(DEFAULT_THRESHOLDS[kind])
    for name, limit in (given or {}).items():
        if name not in _DISTANCES[kind]:
            raise ValueError(f"feature_drift: the column {column!r} holds {kind}, which have no distance {name!r}; "
                             f"give one of {', '.join(_DISTANCES[kind])}")
        if limit is not None and (isinstance(limit, bool) or not isinstance(limit, (int, float))
                                  or not limit >= 0 or math.isinf(limit)):
            raise ValueError(f"feature_drift: the threshold of {name!r} for {column!r} must be a finite number "
                             f"of at least 0, or None to turn it off; not {limit!r}")
        thresholds[name] = None if limit is None else float(limit)
    return thresholds


def _exceeds(value: float, limit: Optional[float]) -> bool:
    return limit is not None and not math.isnan(value) and abs(value) > limit


def feature_drift(baseline: Any, latest: Any, thresholds: Optional[Mapping[str, Mapping[str, Optional[float]]]] = None,
                  alpha: float = 0.05) -> FeatureDrift:
    """Which columns of ``latest`` drifted from ``baseline`` (each a ``FeatureStatistics`` or what
    ``FeatureStatistics.gather`` takes). A column drifts when a distance exceeds its threshold and
    its change is larger than chance: the p-value of its test (the distribution's: two-sample
    Kolmogorov-Smirnov for numbers, chi-square for categories; the missing share's: two-proportion
    z-test), adjusted by Holm's step-down over every test of the run, is at most ``alpha``.
    ``thresholds`` maps a column's name to the thresholds to use instead of ``DEFAULT_THRESHOLDS``
    for the distances it names (None turns one off). Returns one row per column: its name and kind,
    the distances, the thresholds in force, the distribution's p-value and adjusted p-value, the
    missing share's, the distances that exceeded their thresholds, and whether it drifted."""
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float)) or not 0 < alpha < 1:
        raise ValueError(f"feature_drift: alpha must be a number between 0 and 1, not {alpha!r}")
    reference = _statistics(baseline, "baseline")
    current = _statistics(latest, "latest")
    given = dict(thresholds or {})
    unknown = sorted(set(given) - set(reference.columns))
    if unknown:
        raise ValueError(f"feature_drift: thresholds name columns the baseline does not have: {', '.join(map(repr, unknown))}")
    measured = current.distances(reference)
    adjusted = holm_adjusted([p for row in measured for p in (row["distribution_p_value"], row["missing_p_value"])])
    rows = []
    for index, row in enumerate(measured):
        in_force = _thresholds_in_force(row["kind"], given.get(row["column"]), row["column"])
        exceeded = [name for name, limit in in_force.items() if _exceeds(row[name], limit)]
        distribution_p, missing_p = adjusted[2 * index], adjusted[2 * index + 1]
        drifted = (any(name != "missing_change" for name in exceeded) and distribution_p <= alpha) or (
            "missing_change" in exceeded and missing_p <= alpha)
        rows.append({
            "column": row["column"], "kind": row["kind"],
            "baseline_rows": row["baseline_rows"], "latest_rows": row["latest_rows"],
            **{name: row[name] for name in ("ks", "wasserstein", "psi", "js", "new_share", "baseline_missing_share",
                                            "latest_missing_share", "missing_change")},
            "thresholds": in_force,
            "p_value": row["distribution_p_value"], "adjusted_p_value": distribution_p,
            "missing_p_value": row["missing_p_value"], "missing_adjusted_p_value": missing_p,
            "exceeded": exceeded, "drifted": drifted,
        })
    return FeatureDrift(rows, float(alpha))
