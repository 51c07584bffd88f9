"""The five report kinds and their drift checks, as the native module holds them: one table of
every metric (report key, the name that selects it in a partial check, the key of its failure entry,
its drift rule), the check call of each kind, which metrics a check compares, the default threshold,
whether a verdict passed, and the allowance band that a drift rule gives a latest value.

Used by the command (which check to call, the order of report keys, the exit status) and by the
HTML report (the bands it draws)."""

from __future__ import annotations

import enum
import json
from dataclasses import dataclass
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

import numpy

from .. import _native
from ..analyses.kinds import ANALYSIS_KINDS

Report = Dict[str, float]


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
    tables = json.loads(_native.metric_tables())
    return {kind: tuple(Metric(row["key"], row["list_name"], row["failure_key"], Rule(row["comparison"]))
                        for row in rows)
            for kind, rows in tables.items()}


# Every metric of every kind, in report order, as the module's own tables hold them (keys spelt as
# the module writes them; a log loss, smaller-is-better, drifts when it rises).
METRICS: Dict[str, Tuple[Metric, ...]] = _metric_tables()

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
