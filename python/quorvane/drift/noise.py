"""Drift or noise: a drift check that tells a real move of a metric from sampling noise.

The native checks compare a latest value L with its baseline B by a relative rule that knows nothing
of how many rows either was measured on: a bias difference of a fair model sits near 0, so any noise
fails it. Here each metric also carries its standard error (``standard_errors()`` of the statistics,
see ``quorvane.statistics``), and a metric drifts *significantly* when it fails the native rule
**and** its move is larger than noise:

    |L − B| > z·√(s_B² + s_L²),  z = 3 unless set.

The native verdict document is returned unchanged, from the native check; what is added is, per
compared metric, both values, both errors, whether the rule failed, whether the move is significant
and whether the metric became undefined.

Where an error is NaN:
- errors not known at all (``None``: statistics were not kept, as for a baseline written before
  they were): every failure of the rule is significant, the module's verdict alone decides;
- a value that is not finite in both windows, or whose error could not be estimated (leaving a
  group out empties a denominator): on these rows the metric swings without bound, so its move is
  never significant. A real change behind it moves the finite metrics of the check too.

**Undefined.** A metric finite in the baseline that is NaN or infinite in the latest window (a
certain but wrong probability makes LogLoss +inf; a denominator count of 0 gives NaN or ±inf) is
*undefined* there, and counts as significant, unless noise explains it: some count behind its
denominators (``Metric.denominators``) is 0 in this window, and at the baseline's rate the chance
of all of them being 0 in this window's rows is at least ``undefined_level(z)``, the chance the z
test leaves a move of noise (0.27 % at z = 3). Without the baseline's counts noise explains nothing.

**Like with like.** ``check`` compares a baseline measured on another number of rows at the latest
window's size: every metric that grows with the row count (``Metric.size_power``) is scaled, with
its error, by ``rules.at_rows`` before the rule and the test.
"""

from __future__ import annotations

import functools
import json
import math
from dataclasses import dataclass
from typing import Any, Dict, Mapping, Optional, Sequence, Tuple

from .. import _native
from ..analyses.kinds import Fields
from ..number_text import number_text
from ..tables import Table, Tabular, noise_table
from .rules import Metric, at_rows, checked_metrics, run_check, verdict_passed
from .states import CheckState, check_state, failed_under

__all__ = ["DEFAULT_Z", "MetricNoise", "NoiseCheck", "significant_move", "undefined_level", "zero_count_chance",
           "check_values", "check", "scaled_check"]

DEFAULT_Z = 3.0


@dataclass(frozen=True)
class MetricNoise:
    """One compared metric: its values, their standard errors, the rule's verdict and the test's."""

    baseline: float  # as compared: scaled to the latest window's rows where `baseline_rows` is set
    latest: float
    baseline_error: float
    latest_error: float
    rule_failed: bool
    significant: bool  # moved beyond noise, or undefined where noise does not explain it
    reason: Optional[str] = None  # why a value that is not finite here is undefined, or explained by noise
    baseline_rows: Optional[int] = None  # the rows the baseline was measured on, when it was scaled from them

    @property
    def undefined(self) -> bool:
        """Finite in the baseline, NaN or infinite here, and not explained by noise (derived from
        the values and the significance, so a stored check reads back the same)."""
        return self.significant and math.isfinite(self.baseline) and not math.isfinite(self.latest)

    @property
    def within_noise(self) -> bool:
        """The rule failed, but the move is no larger than noise (and the metric is not undefined)."""
        return self.rule_failed and not self.significant


@dataclass(frozen=True)
class NoiseCheck(Tabular):
    """A drift check with its noise: the native verdict document and every compared metric; as a
    table (``to_pandas()``, ``to_polars()``, a notebook's), a row per compared metric. Its verdict
    and state are derived once (a run's reports and history read them for every window)."""

    _without_tables = "read its metrics (NoiseCheck.metrics)"

    kind: str
    verdict: str  # the native check's document, unchanged
    metrics: Dict[str, MetricNoise]  # by report key, in the order the check compares them
    z: float

    @functools.cached_property
    def rule_passed(self) -> bool:
        """The native verdict."""
        return verdict_passed(self.verdict)

    @functools.cached_property
    def significant(self) -> bool:
        """Whether any compared metric drifted significantly (or became undefined)."""
        return any(metric.significant for metric in self.metrics.values())

    @functools.cached_property
    def undefined(self) -> bool:
        """Whether any compared metric became undefined where noise does not explain it."""
        return any(metric.undefined for metric in self.metrics.values())

    @property
    def reason(self) -> Optional[str]:
        """Why the check is undefined: each undefined metric's reason; None when it is not."""
        reasons = [metric.reason or f"{key} is {number_text(metric.latest)}" for key, metric in self.metrics.items()
                   if metric.undefined]
        return "; ".join(reasons) or None

    def failed_under(self, alert_on: str) -> bool:
        """Whether the check fails under the alert policy ``alert_on``: "significant" (a metric
        drifted beyond noise) or "rule" (the native verdict failed)."""
        return failed_under(self.state, alert_on)

    @functools.cached_property
    def state(self) -> CheckState:
        """The check's state: undefined (a metric is, see the module's docstring), passed, within
        noise (the rule failed by no more than noise) or drifted (by more)."""
        return check_state(self.rule_passed, self.significant, self.undefined)

    def table(self) -> Table:
        """A row per compared metric: both values, both errors, the verdicts, state and reason
        (``quorvane.tables.noise_table``)."""
        return noise_table(self)


def significant_move(baseline: float, latest: float, baseline_error: float, latest_error: float, z: float) -> bool:
    """Whether a metric moved beyond noise: |latest − baseline| > z·√(baseline_error² +
    latest_error²).

    ``baseline`` and ``latest`` are the metric's two values, ``baseline_error`` and
    ``latest_error`` their standard errors, ``z`` how many errors a move must exceed. Never true
    for a value that is not finite or an error that is NaN: on such rows the metric swings without
    bound."""
    noise = z * math.hypot(baseline_error, latest_error)
    return math.isfinite(baseline) and math.isfinite(latest) and not math.isnan(noise) and abs(latest - baseline) > noise


def undefined_level(z: float) -> float:
    """The chance below which a zero count is not noise: that of a normal move beyond z standard
    errors either way, 2·(1 − Φ(z)) (0.27 % at z = 3), so one z sets both tests."""
    return math.erfc(z / math.sqrt(2.0))


def zero_count_chance(baseline_count: float, baseline_population: float, latest_population: float) -> float:
    """The chance that a count is 0 among `latest_population` rows when each row is counted at the
    baseline's rate, `baseline_count` of `baseline_population`: (1 − rate)^rows. NaN when the
    baseline has no rows to take a rate from."""
    if baseline_population <= 0:
        return math.nan
    rate = min(max(baseline_count / baseline_population, 0.0), 1.0)
    return float((1.0 - rate) ** latest_population)


def _undefined(metric: Metric, baseline: float, latest: float, baseline_counts: Optional[Fields],
               latest_counts: Optional[Fields], level: float) -> Tuple[bool, str]:
    """Whether a metric finite in the baseline and not here is undefined, and why (or why noise
    explains it)."""
    what = f"{metric.report_key} is {number_text(latest)} in this window ({number_text(baseline)} in the baseline)"
    if latest_counts is None or baseline_counts is None:
        return True, f"{what}; without the baseline's counts noise cannot explain it"
    empty = [count for count in metric.denominators if count.count(latest_counts) == 0]
    if not empty:
        return True, (f"{what}; no count it divides by is 0 in this window, so noise does not explain it"
                      if metric.denominators else f"{what}; it divides by no count that chance could leave at 0, "
                      "so noise does not explain it")
    chance = 1.0
    for count in empty:
        chance *= zero_count_chance(count.count(baseline_counts), count.population(baseline_counts),
                                    count.population(latest_counts))
    names = ", ".join(f"{count.name} (0 of {count.population(latest_counts):g} rows in this window, "
                      f"{count.count(baseline_counts):g} of {count.population(baseline_counts):g} in the baseline)"
                      for count in empty)
    if chance >= level:  # False for a NaN chance: no rate to explain it
        return False, f"{what}: no {names}; at the baseline's rates a chance of {chance:.3g}, so noise explains it"
    return True, (f"{what}: no {names}; at the baseline's rates a chance of {chance:.3g}, below {level:.3g}, so "
                  "noise does not explain it")


def check_values(
    kind: str,
    baseline: Mapping[str, float],
    latest: Mapping[str, float],
    baseline_errors: Optional[Mapping[str, float]],
    latest_errors: Optional[Mapping[str, float]],
    *,
    threshold: Optional[float] = None,
    metrics: Optional[Sequence[str]] = None,
    z: float = DEFAULT_Z,
    baseline_counts: Optional[Fields] = None,
    latest_counts: Optional[Fields] = None,
    baseline_rows: Optional[Mapping[str, int]] = None,
) -> NoiseCheck:
    """The drift check of two metric reports with their standard errors.

    Parameters:
    - ``kind``: the analysis, "data-bias", "model-bias", "regression", "classification" or
      "logistic".
    - ``baseline``, ``latest``: metric dicts as the analyses return them.
    - ``baseline_errors``, ``latest_errors``: their standard errors under the same keys; None when
      not known, and then every failure of the rule is significant.
    - ``threshold``: the relative threshold; None for the check's default (0.1).
    - ``metrics``: the metric names a partial check takes; None for the full check.
    - ``z``: how many standard errors a move must exceed to be significant (3 unless set).
    - ``baseline_counts``, ``latest_counts``: the fields of both statistics records
      (``quorvane._native.record_fields``), from which noise may explain a metric that is not
      finite here; None: not known, and noise explains none.
    - ``baseline_rows``: by report key, the rows a baseline value was scaled from (see ``check``),
      recorded in its ``MetricNoise``.

    Raises what the native check raises for the reports, ``ValueError`` for a ``z`` that is not a
    finite number >= 0."""
    if not (isinstance(z, (int, float)) and not isinstance(z, bool) and math.isfinite(z) and z >= 0):
        raise ValueError(f"z must be a finite number >= 0, not {z!r}")
    verdict = run_check(kind, baseline, latest, metrics, threshold)
    failures = json.loads(verdict).get("failReport", {})
    level = undefined_level(float(z))
    noise: Dict[str, MetricNoise] = {}
    for metric in checked_metrics(kind, metrics):
        key = metric.report_key
        b, l = float(baseline[key]), float(latest[key])
        b_error = math.nan if baseline_errors is None else float(baseline_errors.get(key, math.nan))
        l_error = math.nan if latest_errors is None else float(latest_errors.get(key, math.nan))
        failed = metric.failure_key in failures
        known = baseline_errors is not None and latest_errors is not None
        significant = failed and (not known or significant_move(b, l, b_error, l_error, float(z)))
        reason = None
        if math.isfinite(b) and not math.isfinite(l):
            # No z test applies to a value that is not finite: undefined or explained by noise.
            significant, reason = _undefined(metric, b, l, baseline_counts, latest_counts, level)
        scaled_from = None if baseline_rows is None else baseline_rows.get(key)
        noise[key] = MetricNoise(b, l, b_error, l_error, failed, significant, reason, scaled_from)
    return NoiseCheck(kind, verdict, noise, float(z))


def check(
    kind: str,
    baseline: Any,
    latest: Any,
    *,
    threshold: Optional[float] = None,
    metrics: Optional[Sequence[str]] = None,
    z: float = DEFAULT_Z,
) -> NoiseCheck:
    """The drift check of analysis ``kind`` ("data-bias", "model-bias", "regression",
    "classification", "logistic") between two statistics: the native check of their finalised
    metrics, with every compared metric's noise.

    ``baseline`` and ``latest`` are statistics of ``quorvane.statistics``, or what
    ``quorvane.chunked.gather`` and ``quorvane.dask.gather`` return (anything with ``finalise()``,
    ``standard_errors()`` and ``to_bytes()``). ``threshold``, ``metrics`` and ``z`` are as in
    ``check_values``: the relative threshold (None: the default), the names of a partial check
    (None: the full check), and the errors a move must exceed. A baseline of another number of
    rows is scaled to the latest's rows first (``rules.at_rows``). Raises what finalising or the
    check raises."""
    baseline_counts, latest_counts = _record_counts(baseline), _record_counts(latest)
    return scaled_check(kind, baseline.finalise(), baseline.standard_errors(), latest.finalise(),
                        latest.standard_errors(), baseline_counts, latest_counts, threshold=threshold,
                        metrics=metrics, z=z)


def _record_counts(statistics: Any) -> Optional[Fields]:
    """The fields of a statistics record, of statistics or of what an engine gathered (its
    ``statistics``); None for anything else."""
    if hasattr(statistics, "to_bytes"):
        return _native.record_fields(statistics.to_bytes())
    inner = getattr(statistics, "statistics", None)
    return None if inner is None else _record_counts(inner)


def scaled_check(kind: str, baseline: Mapping[str, float], baseline_errors: Optional[Mapping[str, float]],
                 latest: Mapping[str, float], latest_errors: Optional[Mapping[str, float]],
                 baseline_counts: Optional[Fields], latest_counts: Optional[Fields], *,
                 threshold: Optional[float] = None, metrics: Optional[Sequence[str]] = None,
                 z: float = DEFAULT_Z) -> NoiseCheck:
    """``check_values`` of a baseline report scaled to the latest's rows (the ``rows`` of both
    records' fields; where either side's are None the baseline is compared as it is), with both
    records' counts. Raises as ``check_values``."""
    scaled_from: Dict[str, int] = {}
    if baseline_counts is not None and latest_counts is not None:
        rows, to_rows = int(baseline_counts["rows"]), int(latest_counts["rows"])
        baseline, baseline_errors, keys = at_rows(kind, baseline, baseline_errors, rows, to_rows)
        scaled_from = {key: rows for key in keys}
    return check_values(kind, baseline, latest, baseline_errors, latest_errors, threshold=threshold,
                        metrics=metrics, z=z, baseline_counts=baseline_counts, latest_counts=latest_counts,
                        baseline_rows=scaled_from)
