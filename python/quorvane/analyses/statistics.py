"""Statistics of the five analyses, gathered a chunk of rows at a time, merged, and finalised.

Every analysis of ``_quorvane`` is "gather statistics over all rows, finalise the metrics". Here
the two steps are separate, so data that does not fit in one array (files read in pieces, Dask
chunks, partitions on many machines) gives the same metric dict as the one-call function:

    total = RegressionStatistics.gather(y_pred[:half], y_true[:half])
    total = total.merge(RegressionStatistics.gather(y_pred[half:], y_true[half:], first_row=half))
    spread = total.gather_spread(y_true[:half]).merge(total.gather_spread(y_true[half:], first_row=half))
    metrics = total.finalise(spread)          # == _quorvane.model_performance_regression(...)
    errors = total.standard_errors(spread)    # the same for any split

Counts are exact integers at any size. Float totals of one gather of at most 2^24 rows are the
float32 left-to-right sums the one-call functions use; totals over more rows, or merged from
several gathers, are exact sums rounded once, so they do not depend on how the rows were split.

Statistics are immutable values that pickle; ``merge`` takes the later rows as its argument.

Every statistics object also gives the standard error of each metric it finalises
(``standard_errors()``, the same keys as ``finalise()``; ``finalise()`` gives a
``quorvane.tables.Metrics``, the dict whose ``to_pandas()`` puts each error beside its value). Rows are dealt by their position in the
whole data into 32 sampling groups that the statistics keep beside their totals; the error is the
spread of the metric over the data leaving one group out (a delete-a-group jackknife), or for
``MaxError`` the spread of the groups' own maxima. Give each chunk's gather the position of its
first row (``first_row``) and the errors are the same, bit for bit, however the rows were split;
``quorvane.chunked`` and ``quorvane.dask`` do. An error is NaN where it cannot be estimated: a
metric that is not finite, fewer than two groups with rows, a group whose leaving out empties a
facet, or statistics read from a record written before errors were kept.

Every gather takes ``missing``, what to do with a missing value (NaN, NaT, None, pandas NA, an
Arrow null or float NaN) in the columns it reads: "error" (the default) raises
``MissingValueError`` naming the column, the count and the first row (``first_row`` on);
"drop" leaves out every row where any of its columns is missing, and numbers the kept rows
consecutively from ``first_row``, as a gather of only the kept rows would. So when rows are
dropped, a chunk's ``first_row`` is the number of rows kept before it, not its position in the
data: ``quorvane.chunked`` and ``quorvane.dask`` count them so, and give bit for bit what one
gather over the kept rows gives. ``ColumnProfile.gather`` and ``gather_spread`` read one column
and refuse missing values: give them the kept rows of the whole analysis.

Every record ends with a checksum of its bytes, which every reader checks first: a damaged record
is refused (``ValueError``), never read. Records written before checksums still read; their
``verified`` is False, so that whoever stores them can say so.
"""

from __future__ import annotations

import functools
import json
import math
import struct
import zlib
from typing import Any, Callable, ClassVar, Dict, Hashable, List, Optional, Sequence, Tuple, Type, TypeVar, Union

from .. import _native
from .columns import numbers_alike, readable
from ..tables import GroupMetrics, Metrics, group_summary
from .feature_groups import grouped_rows, select

__all__ = [
    "ColumnProfile",
    "DataBiasStatistics",
    "ModelBiasStatistics",
    "RegressionStatistics",
    "RegressionSpread",
    "ClassificationStatistics",
    "LogisticRegressionStatistics",
    "DataBiasByGroupStatistics",
    "ModelBiasByGroupStatistics",
]

_Self = TypeVar("_Self", bound="_Record")

# The windows of whole columns, (starts, stops): int64 arrays of each window's first and end row.
Windows = Tuple[Any, Any]
# Each window's statistics (None: gather it alone), or None: gather window by window.
_EachWindow = Optional[List[Optional[_Self]]]


def _window_statistics(cls: Type[_Self], records: Optional[List[Optional[bytes]]]) -> _EachWindow[_Self]:
    """The statistics of each window, as ``gather`` of its rows (first_row 0) gives them, from one
    native call over whole columns: NumPy arrays of numbers, which the caller has found to hold no
    missing value (a data file's reader counts them), so they are not scanned again. None in place
    of a window whose gather fails: ``gather`` of its rows raises its error. None for all when a
    column is not a plain array of numbers: gather window by window."""
    return None if records is None else [None if record is None else cls(record) for record in records]


def _numbers_as_they_are(*columns: Any) -> bool:
    """Whether a performance analysis reads these columns as they are (no common type to convert to)."""
    return all(given is alike for given, alike in zip(columns, numbers_alike(list(columns))))



class _Record:
    """A statistics record: the bytes the native code wrote, with merge and pickling."""

    __slots__ = ("_bytes",)
    _kind: ClassVar[str]

    def __init__(self, record: bytes) -> None:
        if not isinstance(record, bytes):
            raise TypeError(f"{type(self).__name__} takes the bytes of a record, not {type(record).__name__!r}")
        self._bytes = record

    @classmethod
    def from_bytes(cls: Type[_Self], record: bytes) -> _Self:
        """Statistics from ``record``, the bytes that ``to_bytes`` returned (checked when merged or
        finalised, not here)."""
        return cls(record)

    def to_bytes(self) -> bytes:
        """The record as bytes, to store or send; ``from_bytes`` reads it back."""
        return self._bytes

    @property
    def rows(self) -> int:
        """The number of rows gathered."""
        return _native.record_rows(self._bytes)

    @property
    def verified(self) -> bool:
        """True when the record carried a checksum, which matched; False for a record written
        before records had one (it reads as before, but damage to it cannot be told). A merge
        writes a new record, so merged statistics are verified whatever they were merged from.
        ``ValueError`` for a record that is damaged or not one."""
        return _native.record_verified(self._bytes)

    def merge(self: _Self, later: _Self) -> _Self:
        """The statistics of these rows followed by the rows of ``later``."""
        if type(later) is not type(self):
            raise TypeError(f"cannot merge {type(self).__name__} with {type(later).__name__}")
        return type(self)(_native.merge(self._bytes, later._bytes))

    @classmethod
    def merged(cls: Type[_Self], statistics: Sequence[_Self]) -> _Self:
        """The statistics of the rows of each in turn: what ``merge`` one after another gives,
        merged at once on every core. ``ValueError`` for none."""
        if not statistics:
            raise ValueError(f"{cls.__name__}.merged takes at least one statistics object")
        for each in statistics:
            if type(each) is not cls:
                raise TypeError(f"cannot merge {cls.__name__} with {type(each).__name__}")
        return cls(_native.merged_records([each._bytes for each in statistics]))

    def __eq__(self, other: object) -> bool:
        return type(other) is type(self) and other._bytes == self._bytes  # type: ignore[attr-defined]

    def __hash__(self) -> int:
        return hash((type(self), self._bytes))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self._bytes,))

    def __repr__(self) -> str:
        try:
            return f"<{type(self).__name__}: {self.rows} rows>"
        except ValueError:
            return f"<{type(self).__name__}: not a record>"


class _Statistics(_Record):
    """Statistics of an analysis: finalised into its metrics, with their standard errors."""

    __slots__ = ()

    def finalise(self) -> Metrics:
        raise NotImplementedError

    def standard_errors(self) -> dict[str, float]:
        """The standard error of every metric ``finalise()`` gives, under the same keys; raises
        what ``finalise()`` raises."""
        self.finalise()
        return _native.standard_errors(self._bytes)


class ColumnProfile(_Record):
    """What decides how a column is labelled: a numeric column with exactly two distinct values
    (as the labelling counts them) is labelled by equality with the argument, any other by
    threshold. Gather a profile per chunk, merge them, and pass the merged profile to every
    chunk's gather so that all chunks are labelled the way the whole column would be."""

    __slots__ = ()

    @classmethod
    def gather(cls, array: Any) -> "ColumnProfile":
        """The profile of one chunk of a column: ``array`` is the chunk (NumPy or Arrow). A missing
        value raises ``MissingValueError``: under "drop", profile the rows the analysis keeps."""
        (array,) = readable("ColumnProfile.gather", {"array": array})
        return cls(_native.column_profile(array))

    @property
    def settled(self) -> bool:
        """True when no further rows can change the mode: a text column (compared by equality,
        whatever it holds, so a zero-length slice already gives the whole column's profile) or
        a numeric one with three or more distinct count keys (labelled by threshold). Merging a
        settled profile with later rows' profiles leaves it as it is."""
        return bool(_native.profile_settled(self._bytes))


def _profile_bytes(profile: Optional[ColumnProfile], name: str) -> Optional[bytes]:
    if profile is None:
        return None
    if not isinstance(profile, ColumnProfile):
        raise TypeError(f"{name} must be a ColumnProfile or None, not {type(profile).__name__!r}")
    return profile.to_bytes()


class DataBiasStatistics(_Statistics):
    """Facet sizes and label counts of ``data_bias_analyzer``."""

    __slots__ = ()

    @classmethod
    def gather(
        cls,
        feature_array: Any,
        ground_truth_array: Any,
        feature_label_or_threshold: Any,
        ground_truth_label_or_threshold: Any,
        *,
        feature_profile: Optional[ColumnProfile] = None,
        ground_truth_profile: Optional[ColumnProfile] = None,
        first_row: int = 0,
        missing: str = "error",
    ) -> "DataBiasStatistics":
        """Statistics of one chunk of ``data_bias_analyzer``'s columns.

        ``feature_array``, ``ground_truth_array``, ``feature_label_or_threshold`` and
        ``ground_truth_label_or_threshold`` are that function's parameters, the arrays cut to the
        chunk. ``feature_profile`` and ``ground_truth_profile`` are the merged ``ColumnProfile`` of
        each whole column; without them each column is labelled by its own chunk, which is right
        only when the chunk is the whole column. ``first_row`` is the position of the chunk's first
        row in the whole data: it deals rows into the sampling groups of the standard errors.
        ``missing`` is "error" or "drop" for missing values (see the module's text: under "drop",
        ``first_row`` counts the rows kept before the chunk). Raises the errors of
        ``data_bias_analyzer`` that a chunk can show, except an empty facet."""
        feature_array, ground_truth_array = readable(
            "DataBiasStatistics.gather", {"feature_array": feature_array, "ground_truth_array": ground_truth_array},
            missing, first_row)
        return cls(
            _native.gather_data_bias(
                feature_array,
                ground_truth_array,
                feature_label_or_threshold,
                ground_truth_label_or_threshold,
                _profile_bytes(feature_profile, "feature_profile"),
                _profile_bytes(ground_truth_profile, "ground_truth_profile"),
                first_row,
            )
        )

    @classmethod
    def _gather_windows(cls, feature_array: Any, ground_truth_array: Any, feature_label_or_threshold: Any,
                        ground_truth_label_or_threshold: Any, windows: Windows, *,
                        feature_profile: Optional[ColumnProfile] = None,
                        ground_truth_profile: Optional[ColumnProfile] = None) -> "_EachWindow[DataBiasStatistics]":
        """``gather`` of each window of whole columns at once (see ``_window_statistics``)."""
        return _window_statistics(cls, _native.gather_data_bias_windows(
            feature_array, ground_truth_array, feature_label_or_threshold, ground_truth_label_or_threshold,
            _profile_bytes(feature_profile, "feature_profile"),
            _profile_bytes(ground_truth_profile, "ground_truth_profile"), *windows))

    def finalise(self) -> Metrics:
        """The seven metrics of ``data_bias_analyzer`` over every row gathered; ``TypeError`` "No
        deviation" when a facet is empty."""
        return Metrics(_native.finalise_data_bias(self._bytes), standard_errors=self.standard_errors)


class ModelBiasStatistics(_Statistics):
    """Facet confusion counts and the benefit index of ``model_bias_analyzer``."""

    __slots__ = ()

    @classmethod
    def gather(
        cls,
        feature_array: Any,
        ground_truth_array: Any,
        prediction_array: Any,
        feature_label_or_threshold: Any,
        ground_truth_label_or_threshold: Any,
        prediction_label_or_threshold: Any,
        *,
        feature_profile: Optional[ColumnProfile] = None,
        ground_truth_profile: Optional[ColumnProfile] = None,
        prediction_profile: Optional[ColumnProfile] = None,
        first_row: int = 0,
        missing: str = "error",
    ) -> "ModelBiasStatistics":
        """Statistics of one chunk of ``model_bias_analyzer``'s columns.

        ``feature_array``, ``ground_truth_array``, ``prediction_array`` and the three
        ``*_label_or_threshold`` arguments (``feature_label_or_threshold``,
        ``ground_truth_label_or_threshold``, ``prediction_label_or_threshold``) are that
        function's parameters, the arrays cut to the chunk. ``feature_profile``,
        ``ground_truth_profile`` and ``prediction_profile`` are the merged ``ColumnProfile`` of
        each whole column (without them a chunk is labelled by itself); ``first_row`` is the
        position of the chunk's first row in the whole data and ``missing`` the policy for missing
        values, as in ``DataBiasStatistics.gather``."""
        feature_array, ground_truth_array, prediction_array = readable(
            "ModelBiasStatistics.gather",
            {"feature_array": feature_array, "ground_truth_array": ground_truth_array,
             "prediction_array": prediction_array}, missing, first_row)
        return cls(
            _native.gather_model_bias(
                feature_array,
                ground_truth_array,
                prediction_array,
                feature_label_or_threshold,
                ground_truth_label_or_threshold,
                prediction_label_or_threshold,
                _profile_bytes(feature_profile, "feature_profile"),
                _profile_bytes(ground_truth_profile, "ground_truth_profile"),
                _profile_bytes(prediction_profile, "prediction_profile"),
                first_row,
            )
        )

    @classmethod
    def _gather_windows(cls, feature_array: Any, ground_truth_array: Any, prediction_array: Any,
                        feature_label_or_threshold: Any, ground_truth_label_or_threshold: Any,
                        prediction_label_or_threshold: Any, windows: Windows, *,
                        feature_profile: Optional[ColumnProfile] = None,
                        ground_truth_profile: Optional[ColumnProfile] = None,
                        prediction_profile: Optional[ColumnProfile] = None) -> "_EachWindow[ModelBiasStatistics]":
        """``gather`` of each window of whole columns at once (see ``_window_statistics``)."""
        return _window_statistics(cls, _native.gather_model_bias_windows(
            feature_array, ground_truth_array, prediction_array, feature_label_or_threshold,
            ground_truth_label_or_threshold, prediction_label_or_threshold,
            _profile_bytes(feature_profile, "feature_profile"),
            _profile_bytes(ground_truth_profile, "ground_truth_profile"),
            _profile_bytes(prediction_profile, "prediction_profile"), *windows))

    def finalise(self) -> Metrics:
        """The twelve metrics of ``model_bias_analyzer`` over every row gathered; ``TypeError`` "no
        deviaton" (spelt so) when a facet is empty."""
        return Metrics(_native.finalise_model_bias(self._bytes), standard_errors=self.standard_errors)


class RegressionSpread(_Record):
    """The second regression pass: the spread of ``y_true`` around the mean of all rows."""

    __slots__ = ()


class RegressionStatistics(_Statistics):
    """The sums of ``model_performance_regression``. ``RSquared`` needs the spread of ``y_true``
    around the mean of all rows, which only a second pass can gather once the rows are merged."""

    __slots__ = ()

    @classmethod
    def gather(cls, y_pred: Any, y_true: Any, first_row: int = 0, *, missing: str = "error") -> "RegressionStatistics":
        """The sums of one chunk: ``y_pred`` and ``y_true`` as ``model_performance_regression``
        takes them, cut to the chunk, and ``first_row`` the position of its first row in the whole
        data (for the standard errors). ``missing`` is "error" or "drop" for missing values (see
        the module's text: under "drop", ``first_row`` counts the rows kept before the chunk, and
        ``gather_spread`` takes the kept rows of ``y_true``). Raises that function's errors that a
        chunk can show."""
        y_pred, y_true = readable("RegressionStatistics.gather", {"y_pred": y_pred, "y_true": y_true},
                                  missing, first_row, as_numbers=True)
        return cls(_native.gather_regression(y_pred, y_true, first_row))

    @classmethod
    def _gather_windows(cls, y_pred: Any, y_true: Any, windows: Windows) -> "_EachWindow[RegressionStatistics]":
        """``gather`` of each window of whole columns at once (see ``_window_statistics``)."""
        if not _numbers_as_they_are(y_pred, y_true):
            return None
        return _window_statistics(cls, _native.gather_regression_windows(y_pred, y_true, *windows))

    def gather_spread(self, y_true: Any, first_row: int = 0) -> RegressionSpread:
        """The spread of one chunk of ``y_true`` around the mean of these (merged) statistics;
        ``first_row`` is the position of the chunk's first row, as given to its ``gather``. A
        missing value raises ``MissingValueError``: after a gather that dropped rows, give the
        chunk's kept rows (those where neither ``y_pred`` nor ``y_true`` is missing)."""
        (y_true,) = readable("RegressionStatistics.gather_spread", {"y_true": y_true}, "error", first_row, as_numbers=True)
        return RegressionSpread(_native.gather_regression_spread(y_true, self._bytes, first_row))

    def finalise(self, spread: Optional[RegressionSpread] = None) -> Metrics:
        """The eight metrics of ``model_performance_regression``. Statistics of a single gather carry
        their own spread; merged ones need ``spread``, gathered with ``gather_spread`` over the
        same rows and merged (``RSquared`` needs the mean of all rows first)."""
        return Metrics(_native.finalise_regression(self._bytes, _spread_bytes(spread)),
                       standard_errors=functools.partial(self.standard_errors, spread))

    def standard_errors(self, spread: Optional[RegressionSpread] = None) -> dict[str, float]:
        """The errors of what ``finalise(spread)`` gives; merged statistics need the same spread."""
        self.finalise(spread)
        return _native.standard_errors(self._bytes, _spread_bytes(spread))


def _spread_bytes(spread: Optional[RegressionSpread]) -> Optional[bytes]:
    if spread is not None and not isinstance(spread, RegressionSpread):
        raise TypeError(f"spread must be a RegressionSpread or None, not {type(spread).__name__!r}")
    return None if spread is None else spread.to_bytes()


class ClassificationStatistics(_Statistics):
    """Counts and sums of ``model_performance_classification``."""

    __slots__ = ()

    @classmethod
    def gather(cls, y_pred: Any, y_true: Any, first_row: int = 0, *, missing: str = "error") -> "ClassificationStatistics":
        """The counts of one chunk: ``y_pred`` and ``y_true`` as
        ``model_performance_classification`` takes them, cut to the chunk, and ``first_row`` the
        position of its first row in the whole data (for the standard errors); ``missing`` is
        "error" or "drop" for missing values, as in ``RegressionStatistics.gather``."""
        y_pred, y_true = readable("ClassificationStatistics.gather", {"y_pred": y_pred, "y_true": y_true},
                                  missing, first_row, as_numbers=True)
        return cls(_native.gather_classification(y_pred, y_true, first_row))

    @classmethod
    def _gather_windows(cls, y_pred: Any, y_true: Any, windows: Windows) -> "_EachWindow[ClassificationStatistics]":
        """``gather`` of each window of whole columns at once (see ``_window_statistics``)."""
        if not _numbers_as_they_are(y_pred, y_true):
            return None
        return _window_statistics(cls, _native.gather_classification_windows(y_pred, y_true, *windows))

    def finalise(self) -> Metrics:
        """The seven metrics of ``model_performance_classification``; ``ValueError`` "Invalid
        arrays for y_pred and y_true: Arrays have no data" when no row was gathered."""
        return Metrics(_native.finalise_classification(self._bytes), standard_errors=self.standard_errors)


class LogisticRegressionStatistics(_Statistics):
    """Counts, sums and the log-loss total of ``model_performance_logisitic_regression``."""

    __slots__ = ()

    @classmethod
    def gather(
        cls, y_pred: Any, y_true: Any, decision_threshold: float = 0.5, first_row: int = 0, *, missing: str = "error"
    ) -> "LogisticRegressionStatistics":
        """The counts and log-loss total of one chunk: ``y_pred``, ``y_true`` and
        ``decision_threshold`` as ``model_performance_logisitic_regression`` takes them, the arrays
        cut to the chunk, ``first_row`` the position of its first row in the whole data, and
        ``missing`` "error" or "drop" for missing values, as in ``RegressionStatistics.gather``."""
        y_pred, y_true = readable("LogisticRegressionStatistics.gather", {"y_pred": y_pred, "y_true": y_true},
                                  missing, first_row, as_numbers=True)
        return cls(_native.gather_logistic_regression(y_pred, y_true, decision_threshold, first_row))

    @classmethod
    def _gather_windows(cls, y_pred: Any, y_true: Any, windows: Windows,
                        decision_threshold: float = 0.5) -> "_EachWindow[LogisticRegressionStatistics]":
        """``gather`` of each window of whole columns at once (see ``_window_statistics``)."""
        if not _numbers_as_they_are(y_pred, y_true):
            return None
        return _window_statistics(cls, _native.gather_logistic_regression_windows(y_pred, y_true, decision_threshold,
                                                                                  *windows))

    def finalise(self) -> Metrics:
        """The seven classification metrics and ``LogLoss``; ``ValueError`` "Invalid arrays for
        y_pred and y_true: Arrays have no data" when no row was gathered."""
        return Metrics(_native.finalise_logistic_regression(self._bytes), standard_errors=self.standard_errors)


# --- every group of a feature --------------------------------------------------------------------

_GROUPS_MAGIC = b"QVGB"
# Version 2 ends the container with a CRC-32 of every byte before it; version 1 containers still read.
_GROUPS_VERSION = 2
_GROUPS_FIRST_VERIFIED_VERSION = 2
_CHECKSUM = struct.Struct("<I")


def _encode_value(value: Any) -> Any:
    if isinstance(value, tuple):
        return ["t", [_encode_value(item) for item in value]]
    if isinstance(value, bool):
        return ["b", value]
    if isinstance(value, int):
        return ["i", value]
    if isinstance(value, float):
        return ["f", value.hex()]
    if isinstance(value, str):
        return ["s", value]
    if isinstance(value, bytes):
        return ["y", value.hex()]
    raise TypeError(f"a group value of type {type(value).__name__!r} cannot be written to a record")


def _decode_value(encoded: Any) -> Any:
    tag, held = encoded
    decoders: Dict[str, Callable[[], Any]] = {
        "t": lambda: tuple(_decode_value(item) for item in held),
        "b": lambda: bool(held),
        "i": lambda: int(held),
        "f": lambda: float.fromhex(held),
        "s": lambda: str(held),
        "y": lambda: bytes.fromhex(held),
    }
    if tag not in decoders:
        raise ValueError("not a record of group statistics of this version")
    value = decoders[tag]()
    return math.nan if isinstance(value, float) and math.isnan(value) else value


_Groups = TypeVar("_Groups", bound="_ByGroupStatistics")
GroupResults = Dict[Hashable, Union[Dict[str, float], str]]


class _ByGroupStatistics:
    """A bias family's statistics for every group of a feature: per group, the group's rows as
    facet a and every other row as facet d, and beside them the statistics of no group (all rows
    as facet d), which stand in for a group that has no rows in some chunk. Merging chunks that
    hold different groups therefore gives each group's statistics over all rows."""

    __slots__ = ("_groups", "_absent", "_container_verified")
    _family: ClassVar[Type[_Statistics]]
    _name: ClassVar[str]

    def __init__(
        self, groups: Dict[Hashable, _Statistics], absent: _Statistics, *, container_verified: bool = True
    ) -> None:
        self._groups = dict(groups)
        self._absent = absent
        self._container_verified = container_verified  # False when read from a container without a checksum

    @classmethod
    def _of(
        cls: Type[_Groups], values: Sequence[Hashable], records: Sequence[bytes], *, container_verified: bool = True
    ) -> _Groups:
        # The gathers give one record per group, then the record of a code that holds no rows.
        family = cls._family
        return cls({value: family(record) for value, record in zip(values, records)}, family(records[-1]),
                   container_verified=container_verified)

    @property
    def rows(self) -> int:
        """The number of rows gathered, in every group together."""
        return self._absent.rows

    @property
    def verified(self) -> bool:
        """True when the container and every group's record carried a checksum (each matched); False
        when any was written before they had one. ``ValueError`` for a damaged group record."""
        return self._container_verified and all(
            statistics.verified for statistics in [*self._groups.values(), self._absent])

    @property
    def groups(self) -> List[Hashable]:
        """The groups that hold rows, in sorted order."""
        return list(select(self._groups, None, None))

    def statistics(self, group: Any) -> _Statistics:
        """One group's statistics (those of a group without rows when it has none)."""
        chosen: _Statistics = select(self._groups, self._absent, [group]).popitem()[1]
        return chosen

    def merge(self: _Groups, later: _Groups) -> _Groups:
        """The statistics of these rows followed by the rows of ``later``."""
        if type(later) is not type(self):
            raise TypeError(f"cannot merge {type(self).__name__} with {type(later).__name__}")
        merged = {
            value: self._groups.get(value, self._absent).merge(later._groups.get(value, later._absent))
            for value in [*self._groups, *(value for value in later._groups if value not in self._groups)]
        }
        return type(self)(merged, self._absent.merge(later._absent))

    def _each(self, method: str, groups: Optional[Sequence[Any]]) -> GroupResults:
        results: GroupResults = {}
        chosen = select(self._groups, self._absent, groups)
        for value, statistics in chosen.items():
            try:
                results[value] = getattr(statistics, method)()
            except TypeError as failure:  # an empty facet: the analyzer's text
                results[value] = str(failure)
        return results

    def finalise(self, groups: Optional[Sequence[Any]] = None) -> GroupMetrics:
        """Each group's metric dict, or the analyzer's error text when a facet is empty;
        ``groups`` restricts and orders them. Its table gives each group's rows and rates too."""
        kind = self._name.replace(" ", "-")  # the analysis kind: "data-bias", "model-bias"
        summaries = {group: group_summary(kind, _native.record_fields(statistics.to_bytes()))
                     for group, statistics in select(self._groups, self._absent, groups).items()}
        return GroupMetrics(self._each("finalise", groups), summaries=summaries)

    def standard_errors(self, groups: Optional[Sequence[Any]] = None) -> GroupResults:
        """Each group's standard errors, under the keys of its metrics (the error text where
        ``finalise`` gives one); ``groups`` restricts and orders them."""
        return self._each("standard_errors", groups)

    def to_bytes(self) -> bytes:
        """A header naming the family and the groups' values, then each group's record, then the
        record of no group, each after its u64 length, then a checksum of all of it."""
        header = json.dumps({"kind": self._name, "values": [_encode_value(v) for v in self._groups]}).encode()
        parts = [_GROUPS_MAGIC, bytes([_GROUPS_VERSION]), struct.pack("<Q", len(header)), header]
        for statistics in [*self._groups.values(), self._absent]:
            record = statistics.to_bytes()
            parts += [struct.pack("<Q", len(record)), record]
        body = b"".join(parts)
        return body + _CHECKSUM.pack(zlib.crc32(body))

    @classmethod
    def from_bytes(cls: Type[_Groups], record: bytes) -> _Groups:
        """The statistics that ``to_bytes`` wrote as ``record``; ``ValueError`` for bytes that are
        not such a record of this family and version, or whose checksum does not match (damaged).
        Containers written before checksums read as before, unverified."""
        refused = f"not a record of {cls._name} statistics by group of this version"
        if not isinstance(record, bytes) or len(record) < 5 or record[:4] != _GROUPS_MAGIC or not (
                1 <= record[4] <= _GROUPS_VERSION):
            raise ValueError(refused)
        verified = record[4] >= _GROUPS_FIRST_VERIFIED_VERSION
        if verified:
            if len(record) < 5 + _CHECKSUM.size:
                raise ValueError(refused)
            body, trailer = record[:-_CHECKSUM.size], record[-_CHECKSUM.size:]
            if _CHECKSUM.unpack(trailer)[0] != zlib.crc32(body):
                raise ValueError(f"{refused}: the record is damaged (its checksum does not match its bytes)")
            record = body
        try:
            offset = 5
            pieces = []
            while offset < len(record):
                (length,) = struct.unpack_from("<Q", record, offset)
                if offset + 8 + length > len(record):
                    raise ValueError(refused)
                pieces.append(record[offset + 8 : offset + 8 + length])
                offset += 8 + length
            header = json.loads(pieces[0].decode())
            if not isinstance(header, dict):
                raise ValueError(refused)
            values = [_decode_value(value) for value in header["values"]]
        except (struct.error, IndexError, KeyError, TypeError, ValueError, RecursionError):
            raise ValueError(refused) from None
        if header.get("kind") != cls._name or len(pieces) != len(values) + 2 or len(set(values)) != len(values):
            raise ValueError(refused)
        return cls._of(values, pieces[1:], container_verified=verified)

    def __eq__(self, other: object) -> bool:
        return (
            type(other) is type(self)
            and other._absent == self._absent
            and other._groups == self._groups
        )

    def __hash__(self) -> int:
        return hash((type(self), self._absent))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self).from_bytes, (self.to_bytes(),))

    def __repr__(self) -> str:
        return f"<{type(self).__name__}: {len(self._groups)} groups, {self.rows} rows>"


class DataBiasByGroupStatistics(_ByGroupStatistics):
    """``data_bias_analyzer``'s statistics for every group of a feature (or intersection of
    features), as ``quorvane.data_bias_by_group`` finalises them: gather per chunk, merge,
    finalise."""

    __slots__ = ()
    _family = DataBiasStatistics
    _name = "data bias"

    @classmethod
    def gather(
        cls,
        features: Any,
        ground_truth_array: Any,
        ground_truth_label_or_threshold: Any,
        *,
        ground_truth_profile: Optional[ColumnProfile] = None,
        first_row: int = 0,
        missing: str = "error",
    ) -> "DataBiasByGroupStatistics":
        """Statistics of one chunk, whose first row is row ``first_row`` of the whole data.

        ``features`` is one feature column's chunk or a list of several columns' chunks (an
        intersection); ``ground_truth_array`` and ``ground_truth_label_or_threshold`` are as in
        ``quorvane.data_bias_by_group``; ``ground_truth_profile`` is the merged ``ColumnProfile``
        of the whole truth column (without it the chunk is labelled by itself). ``missing`` is
        "error" or "drop" for missing cells of any column, a feature's included (a missing cell is
        no group; under "drop", ``first_row`` counts the rows kept before the chunk)."""
        codes, values, (ground_truth_array,) = grouped_rows(
            "DataBiasByGroupStatistics.gather", features, {"ground_truth_array": ground_truth_array}, missing,
            first_row)
        records = _native.gather_data_bias_by_group(
            codes,
            len(values) + 1,
            ground_truth_array,
            ground_truth_label_or_threshold,
            _profile_bytes(ground_truth_profile, "ground_truth_profile"),
            first_row,
        )
        return cls._of(values, records)


class ModelBiasByGroupStatistics(_ByGroupStatistics):
    """``model_bias_analyzer``'s statistics for every group of a feature (or intersection)."""

    __slots__ = ()
    _family = ModelBiasStatistics
    _name = "model bias"

    @classmethod
    def gather(
        cls,
        features: Any,
        ground_truth_array: Any,
        prediction_array: Any,
        ground_truth_label_or_threshold: Any,
        prediction_label_or_threshold: Any,
        *,
        ground_truth_profile: Optional[ColumnProfile] = None,
        prediction_profile: Optional[ColumnProfile] = None,
        first_row: int = 0,
        missing: str = "error",
    ) -> "ModelBiasByGroupStatistics":
        """Statistics of one chunk, whose first row is row ``first_row`` of the whole data.

        ``features``, ``ground_truth_array``, ``prediction_array``,
        ``ground_truth_label_or_threshold`` and ``prediction_label_or_threshold`` are as in
        ``quorvane.model_bias_by_group``, cut to the chunk; ``ground_truth_profile`` and
        ``prediction_profile`` are the merged ``ColumnProfile`` of each whole column; ``missing``
        is as in ``DataBiasByGroupStatistics.gather``."""
        codes, values, (ground_truth_array, prediction_array) = grouped_rows(
            "ModelBiasByGroupStatistics.gather", features,
            {"ground_truth_array": ground_truth_array, "prediction_array": prediction_array}, missing, first_row)
        records = _native.gather_model_bias_by_group(
            codes,
            len(values) + 1,
            ground_truth_array,
            prediction_array,
            ground_truth_label_or_threshold,
            prediction_label_or_threshold,
            _profile_bytes(ground_truth_profile, "ground_truth_profile"),
            _profile_bytes(prediction_profile, "prediction_profile"),
            first_row,
        )
        return cls._of(values, records)
