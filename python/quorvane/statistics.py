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
(``standard_errors()``, the same keys as ``finalise()``). Rows are dealt by their position in the
whole data into 32 sampling groups that the statistics keep beside their totals; the error is the
spread of the metric over the data leaving one group out (a delete-a-group jackknife), or for
``MaxError`` the spread of the groups' own maxima. Give each chunk's gather the position of its
first row (``first_row``) and the errors are the same, bit for bit, however the rows were split;
``quorvane.chunked`` and ``quorvane.dask`` do. An error is NaN where it cannot be estimated: a
metric that is not finite, fewer than two groups with rows, a group whose leaving out empties a
facet, or statistics read from a record written before errors were kept.
"""

from __future__ import annotations

from typing import Any, ClassVar, Optional, Tuple, Type, TypeVar

from . import _statistics

__all__ = [
    "ColumnProfile",
    "DataBiasStatistics",
    "ModelBiasStatistics",
    "RegressionStatistics",
    "RegressionSpread",
    "ClassificationStatistics",
    "LogisticRegressionStatistics",
]

_Self = TypeVar("_Self", bound="_Record")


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
        """Statistics from the bytes that ``to_bytes`` returned (checked when merged or finalised)."""
        return cls(record)

    def to_bytes(self) -> bytes:
        return self._bytes

    @property
    def rows(self) -> int:
        """The number of rows gathered."""
        return _statistics.record_rows(self._bytes)

    def merge(self: _Self, later: _Self) -> _Self:
        """The statistics of these rows followed by the rows of ``later``."""
        if type(later) is not type(self):
            raise TypeError(f"cannot merge {type(self).__name__} with {type(later).__name__}")
        return type(self)(_statistics.merge(self._bytes, later._bytes))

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

    def finalise(self) -> dict[str, float]:
        raise NotImplementedError

    def standard_errors(self) -> dict[str, float]:
        """The standard error of every metric ``finalise()`` gives, under the same keys; raises
        what ``finalise()`` raises."""
        self.finalise()
        return _statistics.standard_errors(self._bytes)


class ColumnProfile(_Record):
    """What decides how a column is labelled: a numeric column with exactly two distinct values
    (as the labelling counts them) is labelled by equality with the argument, any other by
    threshold. Gather a profile per chunk, merge them, and pass the merged profile to every
    chunk's gather so that all chunks are labelled the way the whole column would be."""

    __slots__ = ()

    @classmethod
    def gather(cls, array: Any) -> "ColumnProfile":
        return cls(_statistics.column_profile(array))

    @property
    def settled(self) -> bool:
        """True when no further rows can change the mode: a text column (compared by equality,
        whatever it holds, so a zero-length slice already gives the whole column's profile) or
        a numeric one with three or more distinct count keys (labelled by threshold). Merging a
        settled profile with later rows' profiles leaves it as it is."""
        return bool(_statistics.profile_settled(self._bytes))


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
    ) -> "DataBiasStatistics":
        """Statistics of one chunk, whose first row is row ``first_row`` of the whole data.
        Without profiles each column is labelled by its own chunk, which is right when the chunk
        is the whole column."""
        return cls(
            _statistics.gather_data_bias(
                feature_array,
                ground_truth_array,
                feature_label_or_threshold,
                ground_truth_label_or_threshold,
                _profile_bytes(feature_profile, "feature_profile"),
                _profile_bytes(ground_truth_profile, "ground_truth_profile"),
                first_row,
            )
        )

    def finalise(self) -> dict[str, float]:
        """The seven metrics; ``TypeError`` "No deviation" when a facet is empty."""
        return _statistics.finalise_data_bias(self._bytes)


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
    ) -> "ModelBiasStatistics":
        return cls(
            _statistics.gather_model_bias(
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

    def finalise(self) -> dict[str, float]:
        """The twelve metrics; ``TypeError`` "no deviaton" when a facet is empty."""
        return _statistics.finalise_model_bias(self._bytes)


class RegressionSpread(_Record):
    """The second regression pass: the spread of ``y_true`` around the mean of all rows."""

    __slots__ = ()


class RegressionStatistics(_Statistics):
    """The sums of ``model_performance_regression``. ``RSquared`` needs the spread of ``y_true``
    around the mean of all rows, which only a second pass can gather once the rows are merged."""

    __slots__ = ()

    @classmethod
    def gather(cls, y_pred: Any, y_true: Any, first_row: int = 0) -> "RegressionStatistics":
        return cls(_statistics.gather_regression(y_pred, y_true, first_row))

    def gather_spread(self, y_true: Any, first_row: int = 0) -> RegressionSpread:
        """The spread of one chunk of ``y_true`` around the mean of these (merged) statistics."""
        return RegressionSpread(_statistics.gather_regression_spread(y_true, self._bytes, first_row))

    def finalise(self, spread: Optional[RegressionSpread] = None) -> dict[str, float]:
        """The eight metrics. Statistics of a single gather carry their own spread; merged ones
        need ``spread``, gathered with ``gather_spread`` over the same rows and merged."""
        return _statistics.finalise_regression(self._bytes, _spread_bytes(spread))

    def standard_errors(self, spread: Optional[RegressionSpread] = None) -> dict[str, float]:
        """The errors of what ``finalise(spread)`` gives; merged statistics need the same spread."""
        self.finalise(spread)
        return _statistics.standard_errors(self._bytes, _spread_bytes(spread))


def _spread_bytes(spread: Optional[RegressionSpread]) -> Optional[bytes]:
    if spread is not None and not isinstance(spread, RegressionSpread):
        raise TypeError(f"spread must be a RegressionSpread or None, not {type(spread).__name__!r}")
    return None if spread is None else spread.to_bytes()


class ClassificationStatistics(_Statistics):
    """Counts and sums of ``model_performance_classification``."""

    __slots__ = ()

    @classmethod
    def gather(cls, y_pred: Any, y_true: Any, first_row: int = 0) -> "ClassificationStatistics":
        return cls(_statistics.gather_classification(y_pred, y_true, first_row))

    def finalise(self) -> dict[str, float]:
        return _statistics.finalise_classification(self._bytes)


class LogisticRegressionStatistics(_Statistics):
    """Counts, sums and the log-loss total of ``model_performance_logisitic_regression``."""

    __slots__ = ()

    @classmethod
    def gather(
        cls, y_pred: Any, y_true: Any, decision_threshold: float = 0.5, first_row: int = 0
    ) -> "LogisticRegressionStatistics":
        return cls(_statistics.gather_logistic_regression(y_pred, y_true, decision_threshold, first_row))

    def finalise(self) -> dict[str, float]:
        return _statistics.finalise_logistic_regression(self._bytes)
