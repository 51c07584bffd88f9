"""Drift or noise: a drift check that tells a real move of a metric from sampling noise.

The native checks compare a latest value L with its baseline B by a relative rule that knows nothing
of how many rows either was measured on: a bias difference of a fair model sits near 0, so any noise
fails it. Here each metric also carries its standard error (``standard_errors()`` of the statistics,
see ``quorvane.statistics``), and a metric drifts *significantly* when it fails the native rule
**and** its move is larger than noise:

    |L − B| > z·√(s_B² + s_L²),  z = 3 unless set.

The native verdict document is returned unchanged, from the native check; what is added is, per
compared metric, both values, both errors, whether the rule failed and whether the move is
significant.

Where an error is NaN:
- errors not known at all (``None``: statistics were not kept, as for a baseline written before
  they were): every failure of the rule is significant, the module's verdict alone decides;
- a value that is not finite (a denominator count of 0 in that window, as a facet with no false
  positive gives TreatmentEquity ±inf) or whose error could not be estimated (leaving a group out
  empties a denominator): on these rows the metric swings without bound, so its move is never
  significant. A real change behind it moves the finite metrics of the check too, which are tested.
"""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any, Dict, Mapping, Optional, Sequence

from .rules import checked_metrics, run_check, verdict_passed
from .states import CheckState, check_state, failed_under

__all__ = ["DEFAULT_Z", "MetricNoise", "NoiseCheck", "significant_move", "check_values", "check"]

DEFAULT_Z = 3.0


@dataclass(frozen=True)
class MetricNoise:
    """One compared metric: its values, their standard errors, the rule's verdict and the test's."""

    baseline: float
    latest: float
    baseline_error: float
    latest_error: float
    rule_failed: bool
    significant: bool

    @property
    def within_noise(self) -> bool:
        """The rule failed, but the move is no larger than noise."""
        return self.rule_failed and not self.significant


@dataclass(frozen=True)
class NoiseCheck:
    """A drift check with its noise: the native verdict document and every compared metric."""

    kind: str
    verdict: str  # the native check's document, unchanged
    metrics: Dict[str, MetricNoise]  # by report key, in the order the check compares them
    z: float

    @property
    def rule_passed(self) -> bool:
        """The native verdict."""
        return verdict_passed(self.verdict)

    @property
    def significant(self) -> bool:
        """Whether any compared metric drifted significantly."""
        return any(metric.significant for metric in self.metrics.values())

    def failed_under(self, alert_on: str) -> bool:
        """Whether the check fails under the alert policy ``alert_on``: "significant" (a metric
        drifted beyond noise) or "rule" (the native verdict failed)."""
        return failed_under(self.state, alert_on)

    @property
    def state(self) -> CheckState:
        """The check's state: passed, within noise (the rule failed by no more than noise) or
        drifted (by more)."""
        return check_state(self.rule_passed, self.significant)


def significant_move(baseline: float, latest: float, baseline_error: float, latest_error: float, z: float) -> bool:
    """Whether a metric moved beyond noise: |latest − baseline| > z·√(baseline_error² +
    latest_error²).

    ``baseline`` and ``latest`` are the metric's two values, ``baseline_error`` and
    ``latest_error`` their standard errors, ``z`` how many errors a move must exceed. Never true
    for a value that is not finite or an error that is NaN: on such rows the metric swings without
    bound."""
    noise = z * math.hypot(baseline_error, latest_error)
    return math.isfinite(baseline) and math.isfinite(latest) and not math.isnan(noise) and abs(latest - baseline) > noise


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

    Raises what the native check raises for the reports, ``ValueError`` for a ``z`` that is not a
    finite number >= 0."""
    if not (isinstance(z, (int, float)) and not isinstance(z, bool) and math.isfinite(z) and z >= 0):
        raise ValueError(f"z must be a finite number >= 0, not {z!r}")
    verdict = run_check(kind, baseline, latest, metrics, threshold)
    failures = json.loads(verdict).get("failReport", {})
    noise: Dict[str, MetricNoise] = {}
    for metric in checked_metrics(kind, metrics):
        key = metric.report_key
        b, l = float(baseline[key]), float(latest[key])
        b_error = math.nan if baseline_errors is None else float(baseline_errors.get(key, math.nan))
        l_error = math.nan if latest_errors is None else float(latest_errors.get(key, math.nan))
        failed = metric.failure_key in failures
        known = baseline_errors is not None and latest_errors is not None
        significant = failed and (not known or significant_move(b, l, b_error, l_error, float(z)))
        noise[key] = MetricNoise(b, l, b_error, l_error, failed, significant)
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
    ``quorvane.chunked.gather`` and ``quorvane.dask.gather`` return (anything with ``finalise()``
    and ``standard_errors()``). ``threshold``, ``metrics`` and ``z`` are as in ``check_values``:
    the relative threshold (None: the default), the names of a partial check (None: the full
    check), and the errors a move must exceed. Raises what finalising or the check raises."""
    return check_values(kind, baseline.finalise(), latest.finalise(), baseline.standard_errors(),
                        latest.standard_errors(), threshold=threshold, metrics=metrics, z=z)
