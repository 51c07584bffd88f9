"""The run command: reads a monitor file and its data, gathers each analysis' statistics once
(the report is their finalised metrics, the data summary their counts, the standard errors their
spread over sampling groups), writes the reports, and either stores them with their statistics as
the baseline or checks them against it, telling drift from noise, writing every verdict, a summary
and optionally the HTML report."""

from __future__ import annotations

import argparse
import math
import pathlib
from typing import IO, Any, Dict, List, Mapping, NamedTuple, Optional, Sequence, Tuple

from .. import _native
from ..analyses.kinds import ANALYSIS_KINDS
from ..files.data_files import Array, Progress, load_columns, text_columns
from ..drift.rules import METRICS, Report, checked_metrics, ordered
from .group_checks import (GroupChecks, GroupsAnalysed, analyse_groups, check_groups, group_report,
                           load_group_baseline, write_group_baseline, write_group_verdicts)
from ..input_error import InputError
from .monitor_file import Alert, Analysis, Monitor
from ..drift.noise import check_values
from ..files.report_files import load_report, write_json, write_text
from ..reports.run_page import CheckView, render
from ..files.statistics_files import load_statistics, statistics_path, write_statistics

EXIT_PASSED, EXIT_FAILED = 0, 1

NOISE_KNOWN = "estimated: standard errors from the statistics of the baseline and of this run"


class Analysed(NamedTuple):
    report: Report  # exactly as the native function returns it, keys in table order
    summary: Dict[str, Any]  # the data it saw: columns, rows, facet sizes, positive rates
    statistics: Any  # the gathered statistics the report is finalised from


def analyse(analysis: Analysis, data: Mapping[str, Array]) -> Analysed:
    """The analysis' report, the summary of the data it saw and the statistics both come from:
    one gather over all rows."""
    kind = ANALYSIS_KINDS[analysis.kind]
    arrays = [data[analysis.columns[role]] for role in kind.columns]
    labels = [analysis.labels[key] for key, _ in kind.labels]
    try:
        statistics = kind.statistics.gather(*arrays, *labels, **analysis.options)
        report = statistics.finalise()
    except (TypeError, ValueError) as error:
        described = ", ".join(f"{role.replace('_', ' ')} {column!r}" for role, column in analysis.columns.items())
        raise InputError(f"analysis {analysis.kind} ({described}): {error}") from None
    fields = _native.record_fields(statistics.to_bytes())
    summary = {"columns": dict(analysis.columns), "rows": fields["rows"], **kind.summary(fields)}
    return Analysed(ordered(analysis.kind, report), summary, statistics)


def run(monitor: Monitor, arguments: argparse.Namespace, out: IO[str]) -> int:
    """The run of a monitor without windows: analyses, reports, checks against the baseline folder;
    returns the exit status."""
    assert monitor.windows is None and monitor.baseline is not None  # a monitor without windows names its baseline folder
    data_path: pathlib.Path = arguments.data if arguments.data is not None else monitor.data
    output = arguments.output if arguments.output is not None else monitor.output
    if output is None:
        raise InputError(f"{monitor.path}: output: no output folder: set the key 'output' or pass --output DIR")

    progress = Progress()
    data = load_columns(data_path, text_columns(monitor.analyses), monitor.delimiter, progress)
    rows = max((len(values) for values in data.values()), default=0)
    analysed: Dict[str, Analysed] = {}
    grouped: Dict[str, GroupsAnalysed] = {}  # the analyses of every group of a feature
    summaries: Dict[str, Dict[str, Any]] = {}
    try:
        for kind, analysis in monitor.analyses.items():
            progress.show(f"running the {kind} analysis on {rows:,} rows")
            if analysis.groups is not None:
                grouped[kind] = analyse_groups(analysis, data)
                summaries[kind] = grouped[kind].summary
            else:
                analysed[kind] = analyse(analysis, data)
                summaries[kind] = analysed[kind].summary
    finally:
        progress.clear()
    reports = {kind: result.report for kind, result in analysed.items()}
    data_summary = {"source": str(data_path), "rows": rows, "analyses": summaries}

    for kind, report in reports.items():
        write_json(output / "reports" / f"{kind}.json", report)
    for kind, groups in grouped.items():
        write_json(output / "reports" / f"{kind}.json", group_report(kind, groups.statistics, groups.groups))

    baseline_files = {kind: monitor.baseline / f"{kind}.json" for kind in monitor.analyses}
    present = [kind for kind, path in baseline_files.items() if path.exists()]
    facts = [f"monitor {monitor.path}", f"data {data_path}, {rows} rows", f"baseline {monitor.baseline}",
             f"reports and verdicts {output}", f"alert on {_alert_text(monitor.alert)}"]
    title = f"quorvane: {monitor.name}"

    if arguments.write_baseline or not present:
        why = "--write-baseline" if arguments.write_baseline else "there was no baseline yet"
        for kind, result in analysed.items():
            # The statistics first: a run stopped between the two files leaves statistics that do not
            # finalise to the report beside them, which the next check refuses.
            write_statistics(statistics_path(monitor.baseline, kind), result.statistics)
            write_json(baseline_files[kind], result.report)
        for kind, groups in grouped.items():
            write_group_baseline(monitor.baseline, kind, groups)
        note = (f"Wrote the {len(baseline_files)} reports of this run and their statistics to {monitor.baseline} as "
                f"the new baseline ({why}); no check ran.")
        write_json(output / "summary.json", {**_summary_head(monitor, data_summary), "baseline_written": True,
                                             "checks": [], "passed": True, "failed": False})
        if arguments.html is not None:
            write_text(arguments.html, render(title, facts, [], data_summary, note))
        print(note, file=out)
        _print_locations(out, output, arguments.html)
        return EXIT_PASSED

    baselines, baseline_statistics = load_folder_baseline(
        monitor.baseline, {kind: path for kind, path in baseline_files.items() if kind not in grouped})
    group_baselines = {kind: load_group_baseline(monitor.baseline, kind) for kind in grouped}
    without_statistics = sorted(kind for kind, statistics in baseline_statistics.items() if statistics is None)
    noise = _noise_text(without_statistics, len(baseline_files))
    facts.append(f"noise {noise}")

    alert = monitor.alert
    views: List[CheckView] = []
    group_checks: List[GroupChecks] = []
    for check in monitor.checks:
        if check.kind in grouped:
            made = check_groups(check, monitor.analyses[check.kind], group_baselines[check.kind], grouped[check.kind],
                                alert.on, alert.z, str(baseline_files[check.kind]),
                                str(output / "reports" / f"{check.kind}.json"))
            group_checks.append(made)
            views += made.views
            continue
        stored = baseline_statistics[check.kind]
        # Unknown baseline errors make every failure of the rule significant: the rule alone decides.
        baseline_errors = None if stored is None else stored.standard_errors()
        latest_errors = None if stored is None else analysed[check.kind].statistics.standard_errors()
        try:
            checked = check_values(check.kind, baselines[check.kind], reports[check.kind], baseline_errors,
                                   latest_errors, threshold=check.threshold, metrics=check.metrics, z=alert.z)
        except ValueError as error:
            raise InputError(f"{monitor.path}: check {check.name!r} ({check.kind}, baseline "
                             f"{baseline_files[check.kind]}): {error}") from None
        views.append(CheckView(check.name, check.kind, check.metrics, check.threshold, baselines[check.kind],
                               reports[check.kind], checked, str(baseline_files[check.kind]),
                               str(output / "reports" / f"{check.kind}.json"), alert.on))
    group_entries = {name: entry for made in group_checks for name, entry in made.entries.items()}
    for view in views:
        if view.name not in group_entries:
            write_text(output / "verdicts" / f"{view.name}.json", view.document)  # exactly as the check returned it
    for made in group_checks:
        write_group_verdicts(output, made)
    unchecked = [entry for made in group_checks for entry in made.unchecked]
    every_passed = all(view.passed for view in views)
    run_failed = any(view.failed for view in views)
    write_json(output / "summary.json", {
        **_summary_head(monitor, data_summary), "baseline_written": False, "noise": noise,
        "checks": [{**_check_entry(view), **group_entries.get(view.name, {})} for view in views],
        **({"unchecked_groups": unchecked} if group_checks else {}),
        "passed": every_passed, "failed": run_failed})
    if arguments.html is not None:
        write_text(arguments.html, render(title, facts, views, data_summary,
                                          groups=[made.table for made in group_checks]))
    _print_table(out, monitor, data_summary, views)
    for entry in unchecked:
        print(f"  {entry['check']}, group {entry['name']}: not checked: {entry['reason']}", file=out)
    if without_statistics:
        print(f"Noise {noise}", file=out)
    _print_outcome(out, alert, views, run_failed)
    _print_locations(out, output, arguments.html)
    return EXIT_FAILED if run_failed else EXIT_PASSED


def load_folder_baseline(folder: pathlib.Path, baseline_files: Mapping[str, pathlib.Path]
                         ) -> Tuple[Dict[str, Report], Dict[str, Optional[Any]]]:
    """The baseline folder's report of each analysis and its statistics (None: stored before
    statistics were); InputError when a report is missing or its statistics do not match it."""
    missing = [path for path in baseline_files.values() if not path.exists()]
    if missing:
        present = sorted(kind for kind, path in baseline_files.items() if path.exists())
        raise InputError(f"{missing[0]}: baseline report missing (the baseline folder holds "
                         f"{', '.join(present)}); restore it, or run with --write-baseline "
                         "to write a new baseline")
    baselines = {kind: load_report(path) for kind, path in baseline_files.items()}
    statistics = {kind: load_statistics(statistics_path(folder, kind), kind, baselines[kind], baseline_files[kind])
                  for kind in baseline_files}
    return baselines, statistics


def _alert_text(alert: Alert) -> str:
    return f"{'significant drift' if alert.on == 'significant' else 'any failed drift rule'} (z = {alert.z!r})"


def _noise_text(without_statistics: Sequence[str], analyses: int) -> str:
    """How the checks know the noise of their metrics, for the summary, the page and the output."""
    if not without_statistics:
        return NOISE_KNOWN
    if len(without_statistics) == analyses:
        return ("unknown: the baseline has no statistics (it was written before they were stored); every "
                "check follows its drift rule alone")
    return (f"unknown for {', '.join(without_statistics)}: the baseline has no statistics for "
            f"{'it' if len(without_statistics) == 1 else 'them'}; those checks follow their drift rule alone")


def _json_error(error: float) -> Optional[float]:
    """A standard error for the summary: null where it is unknown (not finite), so the file stays JSON."""
    return error if math.isfinite(error) else None


def _check_entry(view: CheckView) -> Dict[str, Any]:
    return {"name": view.name, "analysis": view.kind, "metrics": view.metrics, "threshold": view.threshold,
            "passed": view.passed, "significant": view.significant, "failed": view.failed,
            "verdict": f"verdicts/{view.name}.json",
            "compared_metrics": {key: {"baseline_error": _json_error(metric.baseline_error),
                                       "latest_error": _json_error(metric.latest_error),
                                       "rule_failed": metric.rule_failed, "significant": metric.significant}
                                 for key, metric in view.noise.metrics.items()}}


def _summary_head(monitor: Monitor, data_summary: Dict[str, Any]) -> Dict[str, Any]:
    return {"monitor": str(monitor.path), "name": monitor.name, "baseline": str(monitor.baseline),
            "alert": {"on": monitor.alert.on, "z": monitor.alert.z}, "data": data_summary}


def _print_table(out: IO[str], monitor: Monitor, data_summary: Dict[str, Any], views: Sequence[CheckView]) -> None:
    print(f"{monitor.name}: {data_summary['source']}, {data_summary['rows']} rows", file=out)
    rows = [("check", "analysis", "metrics", "threshold", "result")]
    for view in views:
        total = len(METRICS[view.kind])
        selection = (f"all {total}" if view.metrics is None
                     else f"{len(checked_metrics(view.kind, view.metrics))} of {total}")
        threshold = "default" if view.threshold is None else repr(view.threshold)
        rows.append((view.name, view.kind, selection, threshold, _result_text(view)))
    widths = [max(len(row[column]) for row in rows) for column in range(4)]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[4], file=out)


def _result_text(view: CheckView) -> str:
    """passed, DRIFTED: the metrics that moved more than noise, within noise: those that failed
    the rule by less."""
    if view.passed:
        return "passed"
    drifted = [key for key, metric in view.noise.metrics.items() if metric.significant]
    within = [key for key, metric in view.noise.metrics.items() if metric.within_noise]
    parts = ([f"DRIFTED: {', '.join(drifted)}"] if drifted else []) + (
        [f"within noise: {', '.join(within)}"] if within else [])
    return "; ".join(parts) or "FAILED"  # a failure the compared metrics do not explain


def _print_outcome(out: IO[str], alert: Alert, views: Sequence[CheckView], run_failed: bool) -> None:
    drifted = sum(view.significant for view in views)
    within = sum(not view.passed and not view.significant for view in views)
    counts = [f"{len(views) - drifted - within} of {len(views)} checks passed"]
    counts += [f"{drifted} drifted"] if drifted else []
    counts += [f"{within} within noise"] if within else []
    print(f"{', '.join(counts)}; alert on {_alert_text(alert)}: {'FAILED' if run_failed else 'passed'}", file=out)


def _print_locations(out: IO[str], output: pathlib.Path, html_file: Optional[pathlib.Path]) -> None:
    print(f"Reports and verdicts: {output}", file=out)
    if html_file is not None:
        print(f"HTML report: {html_file}", file=out)
