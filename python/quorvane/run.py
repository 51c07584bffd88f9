"""The run command: reads a monitor file and its data, gathers each analysis' statistics once
(the report is their finalised metrics, the data summary their counts), writes the reports, and
either stores them as the baseline or checks them against it, writing every verdict, a summary
and optionally the HTML report."""

from __future__ import annotations

import argparse
import json
import pathlib
from typing import IO, Any, Dict, List, Mapping, Optional, Sequence, Tuple

from . import _statistics
from .analysis_kinds import ANALYSIS_KINDS
from .data_files import Array, Progress, load_columns, text_columns
from .drift_rules import METRICS, Report, checked_metrics, ordered, run_check
from .input_error import InputError
from .monitor_file import Analysis, Monitor, load_monitor
from .report_files import load_report, write_json, write_text
from .report_html import CheckView, render

EXIT_PASSED, EXIT_FAILED = 0, 1


def analyse(analysis: Analysis, data: Mapping[str, Array]) -> Tuple[Report, Dict[str, Any]]:
    """The analysis' report, exactly as its native function returns it (keys in table order), and
    the summary of the data it saw (rows, facet sizes, positive rates), both from one gather of
    its statistics over all rows."""
    kind = ANALYSIS_KINDS[analysis.kind]
    arrays = [data[analysis.columns[role]] for role in kind.columns]
    labels = [analysis.labels[key] for key, _ in kind.labels]
    try:
        statistics = kind.statistics.gather(*arrays, *labels, **analysis.options)
        report = statistics.finalise()
    except (TypeError, ValueError) as error:
        described = ", ".join(f"{role.replace('_', ' ')} {column!r}" for role, column in analysis.columns.items())
        raise InputError(f"analysis {analysis.kind} ({described}): {error}") from None
    fields = _statistics.record_fields(statistics.to_bytes())
    summary = {"columns": dict(analysis.columns), "rows": fields["rows"], **kind.summary(fields)}
    return ordered(analysis.kind, report), summary


def run(arguments: argparse.Namespace, out: IO[str]) -> int:
    """The run command: analyses, reports, checks against the baseline; returns the exit status."""
    monitor = load_monitor(arguments.monitor)
    data_path: pathlib.Path = arguments.data if arguments.data is not None else monitor.data
    output = arguments.output if arguments.output is not None else monitor.output
    if output is None:
        raise InputError(f"{monitor.path}: output: no output folder: set the key 'output' or pass --output DIR")

    progress = Progress()
    data = load_columns(data_path, text_columns(monitor.analyses), monitor.delimiter, progress)
    rows = max((len(values) for values in data.values()), default=0)
    reports: Dict[str, Report] = {}
    summaries: Dict[str, Dict[str, Any]] = {}
    try:
        for kind, analysis in monitor.analyses.items():
            progress.show(f"running the {kind} analysis on {rows:,} rows")
            reports[kind], summaries[kind] = analyse(analysis, data)
    finally:
        progress.clear()
    data_summary = {"source": str(data_path), "rows": rows, "analyses": summaries}

    for kind, report in reports.items():
        write_json(output / "reports" / f"{kind}.json", report)

    baseline_files = {kind: monitor.baseline / f"{kind}.json" for kind in reports}
    present = [kind for kind, path in baseline_files.items() if path.exists()]
    facts = [f"monitor {monitor.path}", f"data {data_path}, {rows} rows", f"baseline {monitor.baseline}",
             f"reports and verdicts {output}"]
    title = f"quorvane: {monitor.name}"

    if arguments.write_baseline or not present:
        why = "--write-baseline" if arguments.write_baseline else "there was no baseline yet"
        for kind, report in reports.items():
            write_json(baseline_files[kind], report)
        note = (f"Wrote the {len(reports)} reports of this run to {monitor.baseline} as the new baseline "
                f"({why}); no check ran.")
        write_json(output / "summary.json", {**_summary_head(monitor, data_summary), "baseline_written": True,
                                             "checks": [], "passed": True})
        if arguments.html is not None:
            write_text(arguments.html, render(title, facts, [], data_summary, note))
        print(note, file=out)
        _print_locations(out, output, arguments.html)
        return EXIT_PASSED

    missing = [path for path in baseline_files.values() if not path.exists()]
    if missing:
        raise InputError(f"{missing[0]}: baseline report missing (the baseline folder holds "
                         f"{', '.join(sorted(present))}); restore it, or run with --write-baseline "
                         "to write a new baseline")
    baselines = {kind: load_report(path) for kind, path in baseline_files.items()}

    views: List[CheckView] = []
    for check in monitor.checks:
        try:
            document = run_check(check.kind, baselines[check.kind], reports[check.kind], check.metrics,
                                 check.threshold)
        except ValueError as error:
            raise InputError(f"{monitor.path}: check {check.name!r} ({check.kind}, baseline "
                             f"{baseline_files[check.kind]}): {error}") from None
        views.append(CheckView(check.name, check.kind, check.metrics, check.threshold, baselines[check.kind],
                               reports[check.kind], document, str(baseline_files[check.kind]),
                               str(output / "reports" / f"{check.kind}.json")))
    for view in views:
        write_text(output / "verdicts" / f"{view.name}.json", view.document)  # exactly as the check returned it
    every_passed = all(view.passed for view in views)
    write_json(output / "summary.json", {
        **_summary_head(monitor, data_summary), "baseline_written": False,
        "checks": [{"name": view.name, "analysis": view.kind, "metrics": view.metrics, "threshold": view.threshold,
                    "passed": view.passed, "verdict": f"verdicts/{view.name}.json"} for view in views],
        "passed": every_passed})
    if arguments.html is not None:
        write_text(arguments.html, render(title, facts, views, data_summary))
    _print_table(out, monitor, data_summary, views)
    _print_locations(out, output, arguments.html)
    return EXIT_PASSED if every_passed else EXIT_FAILED


def _summary_head(monitor: Monitor, data_summary: Dict[str, Any]) -> Dict[str, Any]:
    return {"monitor": str(monitor.path), "name": monitor.name, "baseline": str(monitor.baseline),
            "data": data_summary}


def _print_table(out: IO[str], monitor: Monitor, data_summary: Dict[str, Any], views: Sequence[CheckView]) -> None:
    print(f"{monitor.name}: {data_summary['source']}, {data_summary['rows']} rows", file=out)
    rows = [("check", "analysis", "metrics", "threshold", "result")]
    for view in views:
        total = len(METRICS[view.kind])
        selection = (f"all {total}" if view.metrics is None
                     else f"{len(checked_metrics(view.kind, view.metrics))} of {total}")
        threshold = "default" if view.threshold is None else repr(view.threshold)
        result = "passed" if view.passed else "FAILED: " + ", ".join(sorted(json.loads(view.document)["failReport"]))
        rows.append((view.name, view.kind, selection, threshold, result))
    widths = [max(len(row[column]) for row in rows) for column in range(4)]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[4], file=out)
    failed = sum(not view.passed for view in views)
    print(f"{len(views) - failed} of {len(views)} checks passed" + (f", {failed} failed" if failed else ""),
          file=out)


def _print_locations(out: IO[str], output: pathlib.Path, html_file: Optional[pathlib.Path]) -> None:
    print(f"Reports and verdicts: {output}", file=out)
    if html_file is not None:
        print(f"HTML report: {html_file}", file=out)
