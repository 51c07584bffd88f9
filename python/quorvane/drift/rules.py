"""The five report kinds and their drift checks, as the native module holds them: one table of
every metric (report key, the name that selects it in a partial check, the key of its failure entry,
its drift rule), with what the checks add to it here (how the metric grows with the row count, and
the counts behind its denominators), the check call of each kind, which metrics a check compares,
the default threshold, whether a verdict passed, the allowance band that a drift rule gives a latest
value, and a baseline report scaled to another number of rows.

Used by the command (which check to call, the order of report keys, the exit status) and by the
HTML report (the bands it draws)."""

from __future__ import annotations

import enum
import json
from dataclasses import dataclass
from typing import Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy

from .. import _native
from ..analyses.kinds import ANALYSIS_KINDS, Fields

Report = Dict[str, float]


class Rule(enum.Enum):
    """How a latest value L may move from its baseline B under a threshold t."""

    MAGNITUDE = "magnitude"  # fails when |L| > (1 + t)|B|
    RISE = "rise"  # fails when L > k·B, k = 1 + t (1 − t when B < 0): only a rise is drift
    FALL = "fall"  # fails when L < k·B, k = 1 − t (1 + t when B < 0): only a fall is drift


@dataclass(frozen=True)
class Count:
    """A count of a statistics record that a metric divides by (directly or through a rate): how
    many of the rows of `population` it counts, both read from the record's fields."""

    name: str  # for people
    count: Callable[[Fields], float]
    population: Callable[[Fields], float]


@dataclass(frozen=True)
class Metric:
    """One metric: its three names as the native tables spell them, its drift rule, the power of
    the row count its value grows with (0: it does not), and the counts behind its denominators (a
    count of 0 leaves it NaN or infinite)."""

    report_key: str  # key in the analysis' report
    list_name: str  # name that selects it in a partial check
    failure_key: str  # key of its entry in a failed check's failReport
    rule: Rule
    size_power: int = 0
    denominators: Tuple[Count, ...] = ()


def _fields(*names: str) -> Callable[[Fields], float]:
    return lambda fields: sum(float(fields[name]) for name in names)


def _rest(total: Callable[[Fields], float], part: Callable[[Fields], float]) -> Callable[[Fields], float]:
    return lambda fields: total(fields) - part(fields)


def _facet_counts(facet: str) -> Dict[str, Count]:
    """The model-bias counts of one facet ("a" or "d") among its rows."""
    tp, fp, fn, tn = (f"facet_{facet}_{name}" for name in
                      ("true_positives", "false_positives", "false_negatives", "true_negatives"))
    rows = _fields(tp, fp, fn, tn)
    return {name: Count(f"{name} of facet {facet}", _fields(*parts), rows) for name, parts in (
        ("actual positives", (tp, fn)), ("predicted positives", (tp, fp)), ("actual negatives", (fp, tn)),
        ("predicted negatives", (fn, tn)), ("false positives", (fp,)))}


def _data_bias_counts(facet: str) -> Dict[str, Count]:
    rows, positives = _fields(f"facet_{facet}_rows"), _fields(f"facet_{facet}_positives")
    return {"positives": Count(f"positives of facet {facet}", positives, rows),
            "negatives": Count(f"negatives of facet {facet}", _rest(rows, positives), rows)}


_MODEL_A, _MODEL_D = _facet_counts("a"), _facet_counts("d")
_DATA_A, _DATA_D = _data_bias_counts("a"), _data_bias_counts("d")
_ALL_ROWS = _fields("rows")


def _both(name: str) -> Tuple[Count, Count]:
    return _MODEL_A[name], _MODEL_D[name]


_ACTUAL_POSITIVES = Count("actual positives", _fields("truth"), _ALL_ROWS)
_PREDICTED_POSITIVES = Count("predicted positives", _fields("predicted"), _ALL_ROWS)
_CLASS_DENOMINATORS: Dict[str, Tuple[Count, ...]] = {
    "RecallPositive": (_ACTUAL_POSITIVES,),
    "RecallNegative": (Count("actual negatives", _rest(_ALL_ROWS, _fields("truth")), _ALL_ROWS),),
    "PrecisionPositive": (_PREDICTED_POSITIVES,),
    "PrecisionNegative": (Count("predicted negatives", _rest(_ALL_ROWS, _fields("predicted")), _ALL_ROWS),),
    # recall + precision is 0 when no row is a true positive
    "F1Score": (_ACTUAL_POSITIVES, _PREDICTED_POSITIVES, Count("true positives", _fields("true_positives"), _ALL_ROWS)),
}
_CLASS_DENOMINATORS["BalancedAccuracy"] = _CLASS_DENOMINATORS["RecallPositive"] + _CLASS_DENOMINATORS["RecallNegative"]

# What the checks know of each metric beyond the native tables, by report key (formulas in
# docs/metrics.md): the power of the row count n its value grows with, and the counts that leave it
# NaN or infinite when they are 0. Kept here, beside the native tables, because both are read from
# the statistics record's fields, which are this package's view of the counts. A metric not listed
# neither grows with n nor divides by a count that a window's rows can leave empty (a facet is never
# empty in a report).
_CHECK_FACTS: Dict[str, Tuple[int, Tuple[Count, ...]]] = {
    # data bias: q_x = 0 or 1 makes a logarithm's argument 0
    "KlDivergence": (0, (_DATA_A["positives"], _DATA_A["negatives"], _DATA_D["positives"], _DATA_D["negatives"])),
    "JsDivergence": (0, (_DATA_A["positives"], _DATA_A["negatives"], _DATA_D["positives"], _DATA_D["negatives"])),
    # model bias
    "DifferenceInPositivePredictedLabels": (0, _both("actual positives")),
    "DisparateImpact": (0, _both("actual positives")),
    "RecallDifference": (0, _both("actual positives")),
    "DifferenceInConditionalAcceptance": (0, _both("predicted positives")),
    "DifferenceInAcceptanceRate": (0, _both("predicted positives")),
    "SpecialityDifference": (0, _both("actual negatives")),
    "DifferenceInConditionalRejection": (0, _both("predicted negatives")),
    "DifferenceInRejectionRate": (0, _both("predicted negatives")),
    "TreatmentEquity": (0, _both("false positives")),
    "ConditionalDemographicDesparityPredictedLabels": (0, (
        Count("predicted negatives", _fields(*(f"facet_{x}_{n}" for x in "ad"
                                               for n in ("false_negatives", "true_negatives"))), _ALL_ROWS),
        Count("predicted positives", _fields(*(f"facet_{x}_{n}" for x in "ad"
                                               for n in ("true_positives", "false_positives"))), _ALL_ROWS))),
    # (n × 0.5) × S with S a sum over the rows: n² times the index; its mean benefit is 0 when every
    # row has benefit 0 (a false negative)
    "GeneralizedEntropy": (2, (Count("rows of benefit 1 or 2", _fields(*(f"facet_{x}_{n}" for x in "ad" for n in (
        "true_positives", "false_positives", "true_negatives"))), _ALL_ROWS),)),
    # regression: L² / inv and |L| / inv with L a sum over the rows: n³ and n² times a per-row mean
    "MeanSquaredLogError": (3, ()),
    "RootMeanSquaredLogError": (2, ()),
    **{key: (0, counts) for key, counts in _CLASS_DENOMINATORS.items()},
}


def _metric_tables() -> Dict[str, Tuple[Metric, ...]]:
    tables = json.loads(_native.metric_tables())
    return {kind: tuple(Metric(row["key"], row["list_name"], row["failure_key"], Rule(row["comparison"]),
                               *_CHECK_FACTS.get(row["key"], (0, ())))
                        for row in rows)
            for kind, rows in tables.items()}


# Every metric of every kind, in report order, as the module's own tables hold them (keys spelt as
# the module writes them; a log loss, smaller-is-better, drifts when it rises).
METRICS: Dict[str, Tuple[Metric, ...]] = _metric_tables()
assert set(_CHECK_FACTS) <= {metric.report_key for table in METRICS.values() for metric in table}

KINDS: Tuple[str, ...] = tuple(METRICS)


def run_check(kind: str, baseline: Mapping[str, float], latest: Mapping[str, float],
              metrics: Optional[Sequence[str]] = None, threshold: Optional[float] = None) -> str:
    """The verdict document of the native check of `kind`: the full check without `metrics`, the
    partial one with them; without `threshold` the check's own default. Raises what the check raises."""
    extra = {} if threshold is None else {"threshold": threshold}
    checks = ANALYSIS_KINDS[kind]
    if metrics is None:
        return checks.full_check(dict(baseline), dict(latest), **extra)
    return checks.partial_check(dict(baseline), dict(latest), list(metrics), **extra)


def verdict_passed(document: str) -> bool:
    """Whether a verdict document says its check passed."""
    return bool(_native.verdict_passed(document))


def default_threshold_text() -> str:
    """The checks' default threshold as its shortest decimal text ("0.1")."""
    return str(numpy.float32(_native.default_threshold()))


def checked_metrics(kind: str, metrics: Optional[Sequence[str]]) -> List[Metric]:
    """The metrics a check compares: every one of the full check, or those the partial check
    compares for the names given (each once, in the order first named); ValueError for a name the
    check refuses."""
    table = METRICS[kind]
    if metrics is None:
        return list(table)
    by_key = {metric.report_key: metric for metric in table}
    return [by_key[key] for key in json.loads(_native.checked_metrics(kind, list(metrics)))]


def ordered(kind: str, report: Mapping[str, float]) -> Report:
    """The report with its keys in table order, any other keys after them."""
    known = [metric.report_key for metric in METRICS[kind] if metric.report_key in report]
    return {key: float(report[key]) for key in known + [key for key in report if key not in known]}


@dataclass(frozen=True)
class Band:
    """The latest values that pass against a baseline: low <= L <= high (either side may be
    infinite). Both edges are NaN when the baseline is NaN: then nothing can fail."""

    low: float
    high: float
    text: str  # the passing condition, for people


def allowance(rule: Rule, baseline: float, threshold: Optional[float]) -> Band:
    """The band of passing latest values, as the module's drift rule computes it (k and k·B in
    32-bit arithmetic). A NaN latest value passes whatever the band."""
    edges = (_native.allowance_band(rule.value, baseline) if threshold is None
             else _native.allowance_band(rule.value, baseline, threshold))
    low, high = edges["low"], edges["high"]
    if rule is Rule.MAGNITUDE:
        return Band(low, high, f"|latest| ≤ {high!r}")
    if rule is Rule.RISE:
        return Band(low, high, f"latest ≤ {high!r}")
    return Band(low, high, f"latest ≥ {low!r}")


def at_rows(kind: str, report: Mapping[str, float], errors: Optional[Mapping[str, float]], rows: int,
            to_rows: int) -> Tuple[Report, Optional[Report], List[str]]:
    """A report measured on `rows` rows and its standard errors (None: unknown), as they are at
    `to_rows` rows: every metric that grows with the row count as n^p is multiplied, with its error,
    by (to_rows / rows)^p and rounded to 32 bits as the module's values are; the others are
    unchanged. Also the keys that were scaled (none when the counts agree)."""
    scaled = dict(report)
    scaled_errors = None if errors is None else dict(errors)
    keys = []
    for metric in METRICS[kind]:
        key = metric.report_key
        if metric.size_power == 0 or rows == to_rows or rows <= 0 or key not in report:
            continue
        factor = (to_rows / rows) ** metric.size_power
        scaled[key] = float(numpy.float32(float(report[key]) * factor))
        if scaled_errors is not None and key in scaled_errors:
            scaled_errors[key] = float(scaled_errors[key]) * factor
        keys.append(key)
    return scaled, scaled_errors, keys
