"""The five report kinds and their drift checks: one table of every metric (report key, the name
that selects it in a partial check, the key of its failure entry, its drift rule), the native check
call of each kind, and the allowance band that a drift rule gives a latest value.

Used by the command (which check to call, the order of report keys) and by the HTML report (the
bands it draws)."""

from __future__ import annotations

import enum
import json
from dataclasses import dataclass
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

import _quorvane

from . import _statistics

Report = Dict[str, float]

DEFAULT_THRESHOLD = 0.1  # the checks' own default, rounded by them to a 32-bit float


class Rule(enum.Enum):
    """How a latest value L may move from its baseline B under a threshold t."""

    MAGNITUDE = "magnitude"  # fails when |L| > (1 + t)|B|
    RISE = "rise"  # fails when L > k·B, k = 1 + t (1 − t when B < 0): only a rise is drift
    FALL = "fall"  # fails when L < k·B, k = 1 − t (1 + t when B < 0): only a fall is drift


@dataclass(frozen=True)
class Metric:
    report_key: str  # key in the analysis' report
    list_name: str  # name that selects it in a partial check
    failure_key: str  # key of its entry in a failed check's failReport
    rule: Rule


def _metric_tables() -> Dict[str, Tuple[Metric, ...]]:
    tables = json.loads(_statistics.metric_tables())
    return {kind: tuple(Metric(row["key"], row["list_name"], row["failure_key"], Rule(row["comparison"]))
                        for row in rows)
            for kind, rows in tables.items()}


# Every metric of every kind, in report order, as the module's own tables hold them (keys spelt as
# the module writes them; a log loss, smaller-is-better, drifts when it rises).
METRICS: Dict[str, Tuple[Metric, ...]] = _metric_tables()

KINDS: Tuple[str, ...] = tuple(METRICS)

_MODEL_TYPES = {"regression": "LinearRegression", "classification": "BinaryClassification",
                "logistic": "LogisticRegression"}


def run_check(kind: str, baseline: Mapping[str, float], latest: Mapping[str, float],
              metrics: Optional[Sequence[str]] = None, threshold: Optional[float] = None) -> str:
    """The verdict document of the native check of `kind`: the full check without `metrics`, the
    partial one with them; without `threshold` the check's own default. Raises what the check raises."""
    extra = {} if threshold is None else {"threshold": threshold}
    names: List[str] = list(metrics) if metrics is not None else []
    base, last = dict(baseline), dict(latest)
    if kind == "data-bias":
        if metrics is None:
            return _quorvane.data_bias_runtime_check(base, last, **extra)
        return _quorvane.data_bias_partial_check(base, last, names, **extra)
    if kind == "model-bias":
        if metrics is None:
            return _quorvane.model_bias_runtime_check(base, last, **extra)
        return _quorvane.model_bias_partial_check(base, last, names, **extra)
    model_type = _MODEL_TYPES[kind]
    if metrics is None:
        return _quorvane.model_performance_runtime_entry_full(model_type, base, last, **extra)
    return _quorvane.model_performance_runtime_entry_partial(model_type, base, last, names, **extra)


def checked_metrics(kind: str, metrics: Optional[Sequence[str]]) -> List[Metric]:
    """The metrics a check compares: every one of the full check (classification has no LogLoss
    anyway), or the named ones in order, each once; names the kind does not know are left out."""
    table = METRICS[kind]
    if metrics is None:
        return list(table)
    by_name = {metric.list_name: metric for metric in table}
    chosen: List[Metric] = []
    for name in metrics:
        metric = by_name.get(name)
        if metric is not None and metric not in chosen:
            chosen.append(metric)
    return chosen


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
    edges = _statistics.allowance_band(rule.value, baseline, DEFAULT_THRESHOLD if threshold is None else threshold)
    low, high = edges["low"], edges["high"]
    if rule is Rule.MAGNITUDE:
        return Band(low, high, f"|latest| ≤ {high!r}")
    if rule is Rule.RISE:
        return Band(low, high, f"latest ≤ {high!r}")
    return Band(low, high, f"latest ≥ {low!r}")


def within(band: Band, latest: float) -> bool:
    """Whether a latest value passes: comparisons with NaN never fail."""
    return not (latest < band.low or latest > band.high)

