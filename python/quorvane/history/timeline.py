"""The timeline view of a stored history: its windows of one window layout in time order, and per
check its stored verdicts and per compared metric the value and standard error each window's
analysis stored, against the baseline the latest run checked with. Used by `quorvane history
--html`; the page itself is `report_timeline`."""

from __future__ import annotations

import json
import math
from typing import Any, Dict, List, Mapping, Optional, Tuple

from ..drift.rules import METRICS, checked_metrics
from ..reports.feature_charts import ColumnTimeline, charted
from .listing import stored_state
from .store import History, StoredCheck, StoredWindow
from ..drift.noise import DEFAULT_Z
from ..reports.timeline_page import CheckTimeline, MetricTimeline, TimelineView, Window


def latest_layout(history: History) -> Optional[str]:
    """The window layout of the latest run's windows (a history may keep windows of an older one)."""
    if not history.windows:
        return None
    return max(history.windows, key=lambda window: (window.run, window.start)).layout


def _number(values: Optional[Mapping[str, Any]], key: str) -> float:
    value = None if values is None else values.get(key)
    return math.nan if value is None else float(value)


def _check_definitions(windows: List[StoredWindow]) -> Dict[str, StoredCheck]:
    """Each check by name, as the latest window that holds it stored it (kind, metrics, threshold),
    in the order checks first appear."""
    order: Dict[str, StoredCheck] = {}
    for window in windows:
        for name, check in window.checks.items():
            order[name] = check  # a later window's definition replaces an earlier one, the order stays
    return order


def _baseline_values(history: History, windows: List[StoredWindow], check: StoredCheck,
                     key: str) -> Tuple[float, float]:
    """The baseline value and standard error of a metric: those the latest run checked against, else
    those stored with the latest check of it."""
    baseline = history.baseline or {}
    reports = baseline.get("reports") or {}
    if check.kind in reports:
        return _number(reports[check.kind], key), _number((baseline.get("errors") or {}).get(check.kind), key)
    for window in reversed(windows):
        stored = window.checks.get(check.name)
        if stored is not None and key in stored.metrics:
            return stored.metrics[key].baseline, stored.metrics[key].baseline_error
    return math.nan, math.nan


def timeline_view(history: History, name: str, layout: Optional[str] = None) -> TimelineView:
    """The view of `history` for the monitor called `name`: the windows of `layout` (default: the
    latest run's)."""
    layout = layout if layout is not None else latest_layout(history)
    windows = [window for window in history.windows if window.layout == layout]
    view_windows = [Window(None if window.by_rows else window.start_text, None if window.by_rows else window.end_text,
                           window.rows, window.in_baseline) for window in windows]
    checks: List[CheckTimeline] = []
    columns: List[ColumnTimeline] = []
    z = DEFAULT_Z
    for check in _check_definitions(windows).values():
        z = check.z
        stored = [window.checks.get(check.name) for window in windows]
        checked = [each if each is not None and each.checked else None for each in stored]
        if check.kind not in METRICS:  # a column's check: its charted distance per window
            columns.append(_column_timeline(check.name, checked))
            checks.append(CheckTimeline(check.name, check.kind, None, None,
                                        [None if each is None else each.passed for each in checked],
                                        [None if each is None else each.significant for each in checked], []))
            continue
        series = []
        for metric in checked_metrics(check.kind, check.metrics_selected):
            key = metric.report_key
            analyses = [window.analyses.get(check.kind) for window in windows]
            baseline, baseline_error = _baseline_values(history, windows, check, key)
            series.append(MetricTimeline(
                key,
                values=[_number(None if each is None else each.report, key) for each in analyses],
                errors=[_number(None if each is None else each.errors, key) for each in analyses],
                rule_failed=[None if each is None or key not in each.metrics else each.metrics[key].rule_failed
                             for each in checked],
                significant=[None if each is None or key not in each.metrics else each.metrics[key].significant
                             for each in checked],
                undefined=[None if each is None or key not in each.metrics else each.metrics[key].undefined
                           for each in checked],
                baseline=baseline, baseline_error=baseline_error))
        checks.append(CheckTimeline(check.name, check.kind, check.metrics_selected, check.threshold,
                                    [None if each is None else each.passed for each in checked],
                                    [None if each is None else each.significant for each in checked], series,
                                    [None if each is None else each.reason for each in checked]))
    source = (history.baseline or {}).get("source")
    return TimelineView(name, z, view_windows, str(source) if source else "not recorded", checks, str(history.path),
                        columns)


def _column_timeline(name: str, checked: List[Optional[StoredCheck]]) -> ColumnTimeline:
    """A column's check over the windows: the distance its kind's verdict weighs, its threshold."""
    documents = [json.loads(each.verdict) for each in checked if each is not None and each.verdict]
    distance = charted(documents[-1]) if documents else "wasserstein"
    threshold = documents[-1]["thresholds"].get(distance) if documents else None
    values = [each.metrics[distance].latest if each is not None and distance in each.metrics else math.nan
              for each in checked]
    return ColumnTimeline(name, distance, threshold, values,
                          [None if each is None else stored_state(each) for each in checked])
