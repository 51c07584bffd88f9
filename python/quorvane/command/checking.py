"""Each window checked against the baseline: every check of the monitor once per result key of
its analysis (the one facet, each group of a feature, or each column of a per-column kind), with the standard errors and the record
counts of both sides, so that a check tells drift from noise and an undefined metric from an empty
denominator of a small window; a baseline measured on another number of rows is compared at the
window's rows. A key that cannot be checked (no report in these rows, a group new in the latest
data or missing from it, too few rows) is a result with the reason, never a pass."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Hashable, List, Mapping, Optional

from ..drift.noise import NoiseCheck, scaled_check
from ..drift.rules import Report
from ..drift.states import CheckState, failed_under
from ..analyses.kinds import ANALYSIS_KINDS
from ..input_error import InputError
from . import feature_checks
from .baselines import Baseline
from .gathering import ONE_FACET, Measured, group_keys
from .group_names import group_text, verdict_names
from .monitor_file import Check, Monitor


@dataclass
class CheckResult:
    """One check of one key of one window."""

    check: Check
    window: int  # its index among the run's windows
    key: Hashable  # ONE_FACET, or the group
    name: str  # the check's name; "<check>/<verdict file name>" for a group
    verdict_file: str  # where its verdict goes in the output folder
    noise: Optional[NoiseCheck]  # None: not checked
    reason: Optional[str]  # why it was not checked
    baseline: Report
    latest: Report
    baseline_rows: Optional[int] = None  # a group's rows on each side
    latest_rows: Optional[int] = None
    details: Optional[Dict[str, Any]] = None  # a column's check: its distances, thresholds, p-values

    @property
    def state(self) -> CheckState:
        """Not checked, or the state of its check (see NoiseCheck.state)."""
        return CheckState.NOT_CHECKED if self.noise is None else self.noise.state

    def failed(self, alert_on: str) -> bool:
        """Whether the check fails the run under the alert policy."""
        return failed_under(self.state, alert_on)


def _noise(monitor: Monitor, check: Check, baseline: Measured, latest: Measured, key: Hashable,
           where: str) -> NoiseCheck:
    base, last = baseline.result(key), latest.result(key)
    assert base.report is not None and last.report is not None
    # Unknown baseline errors make every failure of the rule significant: the rule alone decides.
    baseline_errors = base.errors if baseline.errors_known else None
    latest_errors = None if baseline_errors is None else last.errors
    # A baseline without statistics has no counts: its rows are unknown, it is compared as it is.
    baseline_counts = None if base.statistics is None else base.fields
    latest_counts = last.fields
    try:
        return scaled_check(check.kind, base.report, baseline_errors, last.report, latest_errors, baseline_counts,
                            latest_counts, threshold=check.threshold, metrics=check.metrics, z=monitor.alert.z)
    except (TypeError, ValueError) as error:
        # The latest report is the analysis' own: the check refuses the baseline (or the metrics
        # chosen), for every window alike: an input error.
        raise InputError(f"{where}: {error}") from None


def _one_facet(monitor: Monitor, check: Check, baseline: Baseline, latest: Measured, window: int) -> CheckResult:
    result = latest.result(ONE_FACET)
    common = (check, window, ONE_FACET, check.name, f"verdicts/{check.name}.json")
    if result.report is None:
        return CheckResult(*common, None, f"no report: {result.error}", {}, {})
    where = f"{monitor.path}: check {check.name!r} ({check.kind}, baseline {baseline.sources[check.kind]})"
    noise = _noise(monitor, check, baseline.analyses[check.kind], latest, ONE_FACET, where)
    return CheckResult(*common, noise, None, baseline.analyses[check.kind].result(ONE_FACET).report or {},
                       result.report)


def _unchecked_reason(group: Hashable, baseline: Measured, latest: Measured, rows: Mapping[str, int],
                      min_rows: int) -> Optional[str]:
    held = [side for side, measured in (("baseline", baseline), ("latest", latest)) if group in measured.present]
    if not held:
        return "no rows in the baseline nor in the latest data"
    if held == ["baseline"]:
        return "missing in the latest data"
    if held == ["latest"]:
        return "new in the latest data: not in the baseline"
    if min(rows.values()) < min_rows:
        return (f"fewer than {min_rows} rows (baseline {rows['baseline']}, latest {rows['latest']}): "
                "reported, not checked")
    errors = [f"{side}: {measured.result(group).error}" for side, measured in (("baseline", baseline),
                                                                                ("latest", latest))
              if measured.result(group).report is None]
    return "; ".join(errors) or None


def _every_group(monitor: Monitor, check: Check, baseline: Measured, latest: Measured, window: int) -> List[CheckResult]:
    analysis = monitor.analyses[check.kind]
    assert analysis.groups is not None
    groups = group_keys(latest, baseline, analysis)
    names = verdict_names(groups)
    results = []
    for group in groups:
        rows = {"baseline": baseline.group_rows(group), "latest": latest.group_rows(group)}
        reason = _unchecked_reason(group, baseline, latest, rows, analysis.groups.min_rows)
        name = f"{check.name}/{names[group]}"
        noise = None
        if reason is None:
            where = f"check {check.name!r} ({check.kind}), group {group_text(group)!r}"
            noise = _noise(monitor, check, baseline, latest, group, where)
        results.append(CheckResult(check, window, group, name, f"verdicts/{check.name}/{names[group]}.json", noise,
                                   reason, baseline.result(group).report or {}, latest.result(group).report or {},
                                   rows["baseline"], rows["latest"]))
    return results


def _every_column(monitor: Monitor, check: Check, baseline: Measured, latest: Measured,
                  window: int) -> List[CheckResult]:
    """One check per column of a per-column kind, named "<check>/<column>"."""
    analysis = monitor.analyses[check.kind]
    names = verdict_names(latest.keys)
    checked = (feature_checks.column_checks(monitor.path, analysis, baseline.statistics, latest.statistics,
                                            monitor.alert.z) if latest.statistics.rows else {})
    results = []
    for key in latest.keys:
        noise, details = checked.get(str(key), (None, None))
        results.append(CheckResult(check, window, key, f"{check.name}/{names[key]}",
                                   f"verdicts/{check.name}/{names[key]}.json", noise,
                                   None if noise is not None else "no rows in this window",
                                   baseline.result(key).report or {}, latest.result(key).report or {},
                                   baseline.statistics.rows, latest.statistics.rows, details))
    return results


def check_window(monitor: Monitor, baseline: Baseline, analyses: Mapping[str, Measured], window: int) -> List[CheckResult]:
    """Every check of the monitor over one window's analyses, in the monitor's order."""
    results: List[CheckResult] = []
    for check in monitor.checks:
        latest = analyses[check.kind]
        if latest.by_group:
            results += _every_group(monitor, check, baseline.analyses[check.kind], latest, window)
        elif ANALYSIS_KINDS[check.kind].per_column:
            results += _every_column(monitor, check, baseline.analyses[check.kind], latest, window)
        else:
            results.append(_one_facet(monitor, check, baseline, latest, window))
    return results


def check_windows(monitor: Monitor, baseline: Baseline, gathered: List[Dict[str, Measured]],
                  unchecked: List[bool]) -> List[List[CheckResult]]:
    """The checks of every window but the unchecked ones (those of the baseline period, say); none
    when this run writes the baseline."""
    return [[] if skip or baseline.written else check_window(monitor, baseline, analyses, index)
            for index, (analyses, skip) in enumerate(zip(gathered, unchecked))]
