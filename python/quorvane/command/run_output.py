"""What a run reports: the output folder (the latest window's reports and verdicts, and
`summary.json`, one shape for every run), the lines on standard output and the HTML page."""

from __future__ import annotations

import math
import pathlib
from dataclasses import dataclass
from typing import IO, Any, Dict, List, Mapping, Optional, Tuple

from ..drift.noise import MetricNoise
from ..drift.rules import METRICS, checked_metrics
from ..drift.states import STATE_WORDS, CheckState, counts_text
from ..files.report_files import json_text
from ..files.stored_files import replace_folder
from ..input_error import InputError
from ..history.store import bound_text
from ..reports.feature_charts import feature_sections
from ..reports.run_page import CheckView, GroupRow, GroupTable, render
from .baselines import Baseline
from .checking import CheckResult
from .gathering import ONE_FACET, Measured, group_report_document
from .group_names import group_json, group_text
from .monitor_file import Alert, Monitor

NOISE_KNOWN = "estimated: standard errors from the statistics of the baseline and of this run"


@dataclass
class RunReport:
    """Everything a run reports, in the order it happened."""

    monitor: Monitor
    data_path: pathlib.Path
    rows: int
    bounds: List[Tuple[int, int]]  # each window's start and end: times, or row numbers
    slices: List[Tuple[int, int]]
    in_baseline: List[bool]
    kept: List[Optional[int]]  # the rows of a stored window kept over this run's partial edge window
    gathered: List[Dict[str, Measured]]
    summaries: Dict[str, Dict[str, Any]]  # each analysis' data summary over all rows
    baseline: Baseline
    checks: List[List[CheckResult]]  # per window

    @property
    def layout(self) -> Optional[str]:
        return None if self.monitor.windows is None else self.monitor.windows.text

    @property
    def checked(self) -> List[CheckResult]:
        return [result for window in self.checks for result in window if result.noise is not None]

    @property
    def unchecked(self) -> List[CheckResult]:
        return [result for window in self.checks for result in window if result.noise is None]

    @property
    def failed(self) -> bool:
        return any(result.failed(self.monitor.alert.on) for result in self.checked)


def _bound(layout: Optional[str], bound: int) -> Any:
    """A window's start or end in JSON: ISO-8601 UTC for time windows, row numbers otherwise."""
    return bound if layout is None or layout.startswith("rows ") else bound_text(layout, bound)


def _bound_text(layout: Optional[str], bound: int) -> str:
    return str(bound) if layout is None else bound_text(layout, bound)


def noise_text(baseline: Baseline, analyses: int) -> str:
    """How the checks know the noise of their metrics, for the summary, the page and the output."""
    without = baseline.unknown_noise
    if not without:
        return NOISE_KNOWN
    if len(without) == analyses:
        return ("unknown: the baseline has no statistics (it was written before they were stored); every "
                "check follows its drift rule alone")
    return (f"unknown for {', '.join(without)}: the baseline has no statistics for "
            f"{'it' if len(without) == 1 else 'them'}; those checks follow their drift rule alone")


def alert_text(alert: Alert) -> str:
    return f"{'significant drift' if alert.on == 'significant' else 'any failed drift rule'} (z = {alert.z!r})"


def result_text(result: CheckResult) -> str:
    """passed, UNDEFINED: the metrics that became undefined (and why), DRIFTED: those that moved
    more than noise, within noise: those that failed the rule by less; not checked."""
    state = result.state
    if result.noise is None or state is CheckState.PASSED:
        return STATE_WORDS[state].listed
    metrics = result.noise.metrics.items()
    undefined = [key for key, metric in metrics if metric.undefined]
    drifted = [key for key, metric in metrics if metric.significant and not metric.undefined]
    within = [key for key, metric in metrics if metric.within_noise]
    parts = ([f"{STATE_WORDS[CheckState.UNDEFINED].listed}: {', '.join(undefined)} ({result.noise.reason})"]
             if undefined else []) + (
        [f"{STATE_WORDS[CheckState.DRIFTED].listed}: {', '.join(drifted)}"] if drifted else []) + (
        [f"{STATE_WORDS[CheckState.WITHIN_NOISE].listed}: {', '.join(within)}"] if within else [])
    return "; ".join(parts) or "FAILED"  # a failure the compared metrics do not explain


def _json_number(value: float) -> Optional[float]:
    """A value for the summary: null where it is not finite, so the file stays JSON."""
    return value if math.isfinite(value) else None


def _compared_entry(metric: MetricNoise) -> Dict[str, Any]:
    entry: Dict[str, Any] = {
        "baseline_error": _json_number(metric.baseline_error), "latest_error": _json_number(metric.latest_error),
        "rule_failed": metric.rule_failed, "significant": metric.significant, "undefined": metric.undefined,
        "baseline_scaled_from_rows": metric.baseline_rows}
    if metric.baseline_rows is not None:
        entry["scaled_baseline"] = _json_number(metric.baseline)
    if metric.reason is not None:
        entry["reason"] = metric.reason
    return entry


def _check_entry(result: CheckResult, alert_on: str) -> Dict[str, Any]:
    assert result.noise is not None
    check = result.check
    entry = {"name": result.name, "analysis": check.kind, "metrics": check.metrics, "threshold": check.threshold,
             "window": result.window, "passed": result.noise.rule_passed, "significant": result.noise.significant,
             "failed": result.failed(alert_on), "state": STATE_WORDS[result.state].word,
             "reason": result.noise.reason, "verdict": result.verdict_file,
             "compared_metrics": {key: _compared_entry(metric) for key, metric in result.noise.metrics.items()}}
    if result.details is not None:  # a column's check: its name is "<check>/<column>"
        entry.update(result.details)
    elif result.key is not ONE_FACET:
        entry = {**entry, "name": check.name, "group": group_json(result.key)}
    return entry


def _unchecked_entry(result: CheckResult) -> Dict[str, Any]:
    by_group = result.key is not ONE_FACET and result.check.kind in METRICS
    entry = {"check": result.check.name if by_group else result.name, "window": result.window}
    if by_group:
        entry.update(group=group_json(result.key), name=group_text(result.key))
    return {**entry, "reason": result.reason}


def summary_document(report: RunReport) -> Dict[str, Any]:
    """summary.json: the same keys for every run (see the README)."""
    monitor, layout, alert_on = report.monitor, report.layout, report.monitor.alert.on
    windows = []
    for index, ((start, end), (first, last)) in enumerate(zip(report.bounds, report.slices)):
        windows.append({"start": _bound(layout, start), "end": _bound(layout, end), "rows": last - first,
                        "in_baseline": report.in_baseline[index], "kept_stored_rows": report.kept[index],
                        "analyses": {kind: measured.summary for kind, measured in report.gathered[index].items()},
                        "checks": {result.name: {"passed": None if result.noise is None else result.noise.rule_passed,
                                                 "significant": None if result.noise is None
                                                 else result.noise.significant,
                                                 "state": STATE_WORDS[result.state].word}
                                   for result in report.checks[index]}})
    checked = report.checked
    return {"monitor": str(monitor.path), "name": monitor.name,
            "data": {"source": str(report.data_path), "rows": report.rows, "analyses": report.summaries},
            "layout": layout, "history": None if monitor.history is None else str(monitor.history),
            "baseline": report.baseline.source, "baseline_written": report.baseline.written,
            "alert": {"on": alert_on, "z": monitor.alert.z},
            "noise": None if report.baseline.written else noise_text(report.baseline, len(monitor.analyses)),
            "unverified": report.baseline.unverified,
            "windows": windows,
            "checks": [_check_entry(result, alert_on) for result in checked],
            "unchecked": [_unchecked_entry(result) for result in report.unchecked],
            "passed": all(result.noise is not None and result.noise.rule_passed for result in checked),
            "failed": report.failed}


def write_output(report: RunReport, output: pathlib.Path) -> None:
    """The output folder, replaced whole: the latest window's reports and verdicts, and
    summary.json. The caller holds the folder's lock."""
    files: Dict[str, str] = {}
    if report.gathered:
        for kind, measured in report.gathered[-1].items():
            document = measured.report_document()
            if document is not None:  # a window may have too few rows for one
                files[f"reports/{kind}.json"] = json_text(document)
        for result in report.checks[-1]:
            if result.noise is not None:
                files[result.verdict_file] = result.noise.verdict  # exactly as the check returned it
    files["summary.json"] = json_text(summary_document(report))

    def fill(folder: pathlib.Path) -> None:
        for name, text in files.items():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_text(text, encoding="utf-8")

    try:
        replace_folder(output, fill)
    except OSError as error:
        raise InputError(f"{output}: cannot write the reports and verdicts: {error.strerror or error}") from None


# ----------------------------------------------------------------------------- the page

def check_view(report: RunReport, result: CheckResult, output: pathlib.Path) -> CheckView:
    assert result.noise is not None
    check = result.check
    return CheckView(result.name, check.kind, check.metrics, check.threshold, result.baseline, result.latest,
                     result.noise, report.baseline.sources[check.kind], str(output / "reports" / f"{check.kind}.json"),
                     report.monitor.alert.on)


def _group_tables(report: RunReport, views: Mapping[str, CheckView]) -> List[GroupTable]:
    tables: Dict[str, GroupTable] = {}
    for result in report.checks[-1] if report.checks else []:
        if result.key is ONE_FACET or result.check.kind not in METRICS:  # column checks are drawn apart
            continue
        check = result.check
        table = tables.setdefault(check.name, GroupTable(check.name, check.kind, check.metrics, []))
        assert isinstance(table.rows, list)
        table.rows.append(GroupRow(group_text(result.key), result.baseline_rows or 0, result.latest_rows or 0,
                                   views.get(result.name), result.reason))
    return list(tables.values())


def page(report: RunReport, output: pathlib.Path, note: Optional[str]) -> str:
    """The HTML report of a run without windows."""
    monitor = report.monitor
    facts = [f"monitor {monitor.path}", f"data {report.data_path}, {report.rows} rows", f"baseline {monitor.baseline}",
             f"reports and verdicts {output}", f"alert on {alert_text(monitor.alert)}"]
    unverified = unverified_text(report.baseline)
    if unverified is not None:
        facts.append(unverified)
    data_summary = {"source": str(report.data_path), "rows": report.rows, "analyses": report.summaries}
    title = f"quorvane: {monitor.name}"
    if note is not None:
        return render(title, facts, [], data_summary, note)
    facts.append(f"noise {noise_text(report.baseline, len(monitor.analyses))}")
    views = {result.name: check_view(report, result, output) for result in report.checked
             if result.check.kind in METRICS}
    by_column = [result for result in report.checked if result.details is not None]
    return render(title, facts, list(views.values()), data_summary, groups=_group_tables(report, views),
                  extra=feature_sections(by_column, report.baseline.analyses, report.gathered[-1], monitor.alert.on),
                  extra_checks=[(result.name, result.failed(monitor.alert.on), result.state is CheckState.WITHIN_NOISE)
                                for result in by_column])


# ----------------------------------------------------------------------------- standard output

def written_note(report: RunReport, write_baseline: bool) -> str:
    monitor = report.monitor
    if monitor.windows is not None:
        return (f"Wrote the reports of all rows of this run and their statistics to {monitor.baseline} as the new "
                "baseline; no window is checked.")
    why = "--write-baseline" if write_baseline else "there was no baseline yet"
    return (f"Wrote the {len(monitor.analyses)} reports of this run and their statistics to {monitor.baseline} as "
            f"the new baseline ({why}); no check ran.")


def _print_labels(out: IO[str], report: RunReport) -> None:
    """How each bias analysis labelled its columns, a line each."""
    for kind, summary in report.summaries.items():
        if summary.get("labels"):
            texts = "; ".join(label["text"] for label in summary["labels"].values())
            print(f"Labels of {kind}: {texts}", file=out)


def _print_dropped(out: IO[str], report: RunReport) -> None:
    """Under missing = "drop", the rows each analysis left out."""
    if report.monitor.missing == "drop":
        counts = ", ".join(f"{kind} {summary.get('dropped_rows', 0)}" for kind, summary in report.summaries.items())
        print(f"Rows left out for missing or non-finite cells (missing = \"drop\"): {counts}", file=out)


def _print_checks(out: IO[str], report: RunReport) -> None:
    monitor = report.monitor
    print(f"{monitor.name}: {report.data_path}, {report.rows} rows", file=out)
    _print_labels(out, report)
    _print_dropped(out, report)
    rows = [("check", "analysis", "metrics", "threshold", "result")]
    for result in report.checked:
        check = result.check
        if check.kind not in METRICS:  # a column's check: its distances and their thresholds
            assert result.noise is not None and result.details is not None
            selection = ", ".join(result.noise.metrics)
            threshold = ", ".join(repr(result.details["thresholds"][name]) for name in result.noise.metrics)
            rows.append((result.name, check.kind, selection, threshold, result_text(result)))
            continue
        total = len(METRICS[check.kind])
        selection = (f"all {total}" if check.metrics is None
                     else f"{len(checked_metrics(check.kind, check.metrics))} of {total}")
        threshold = "default" if check.threshold is None else repr(check.threshold)
        shown = result.name if result.key is ONE_FACET else f"{check.name} group {group_text(result.key)}"
        rows.append((shown, check.kind, selection, threshold, result_text(result)))
    widths = [max(len(row[column]) for row in rows) for column in range(4)]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[4], file=out)
    for result in report.unchecked:
        where = result.name if result.check.kind not in METRICS else f"{result.check.name}, group {group_text(result.key)}"
        print(f"  {where}: not checked: {result.reason}", file=out)
    if report.baseline.unknown_noise:
        print(f"Noise {noise_text(report.baseline, len(monitor.analyses))}", file=out)
    counts = counts_text([result.state for result in report.checked])
    print(f"{counts}; alert on {alert_text(monitor.alert)}: {'FAILED' if report.failed else 'passed'}", file=out)


def _print_windows(out: IO[str], report: RunReport) -> None:
    monitor, layout = report.monitor, report.layout
    assert layout is not None
    print(f"{monitor.name}: {report.data_path}, {report.rows} rows in {len(report.bounds)} windows ({layout}); "
          f"baseline {report.baseline.source}", file=out)
    _print_labels(out, report)
    _print_dropped(out, report)
    for (low, high), (start, stop), inside, kept, checks in zip(report.bounds, report.slices, report.in_baseline,
                                                                report.kept, report.checks):
        if kept is not None:
            state = (f"kept the stored window of {kept} rows: this run holds only part of its period, "
                     "so its rows did not replace it")
        else:
            state = "baseline" if inside else "; ".join(f"{result.name} {result_text(result)}"
                                                        for result in checks) or "not checked"
        print(f"  {_bound_text(layout, low)}  {_bound_text(layout, high)}  {stop - start:>8} rows  {state}", file=out)
    checked = report.checked
    failed = sum(result.failed(monitor.alert.on) for result in checked)
    print(f"{len(checked) - failed} of {len(checked)} window checks passed under alert on "
          f"{monitor.alert.on}; history: {monitor.history}", file=out)


def unverified_text(baseline: Baseline) -> Optional[str]:
    """What of the baseline was stored before records carried a checksum, or None."""
    if not baseline.unverified:
        return None
    return (f"Unverified: {'; '.join(baseline.unverified)} stored before records carried a checksum, so a "
            "damaged byte there would go unnoticed: write the baseline again to store it verified")


def print_run(out: IO[str], report: RunReport, note: Optional[str], output: Optional[pathlib.Path],
              html_file: Optional[pathlib.Path]) -> None:
    """The run on standard output: what was written, or the checks (by window for a windowed run)."""
    if note is not None:
        print(note, file=out)
        if report.monitor.windows is None:
            _print_labels(out, report)
            _print_dropped(out, report)
    unverified = unverified_text(report.baseline)
    if unverified is not None:
        print(unverified, file=out)
    if report.monitor.windows is not None:
        _print_windows(out, report)
    elif note is None:
        _print_checks(out, report)
    if output is not None and report.monitor.windows is None:
        print(f"Reports and verdicts: {output}", file=out)
        if html_file is not None:
            print(f"HTML report: {html_file}", file=out)

