"""The `quorvane` command (also `python -m quorvane`).

  quorvane run MONITOR.toml [--data FILE] [--output DIR] [--write-baseline] [--html FILE]
  quorvane check --kind KIND --baseline FILE --latest FILE [--threshold T] [--metrics NAME ...] [--html FILE]

Exit status: 0 every check passed (or a baseline was written), 1 a check failed, 2 a usage or
input error (the message on standard error names the file, key or column at fault)."""

from __future__ import annotations

import argparse
import json
import pathlib
import sys
from typing import IO, Any, Dict, List, Optional, Sequence

from . import __version__
from .drift_rules import KINDS, METRICS, Report, checked_metrics, run_check
from .monitor import (InputError, Monitor, Progress, analyse, load_columns, load_monitor, load_report,
                      summarise, text_columns, write_json, write_text)
from .report_html import PASSED, CheckView, render

EXIT_PASSED, EXIT_FAILED, EXIT_USAGE = 0, 1, 2


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quorvane",
        description="Bias and performance drift monitoring of machine-learning models.",
        epilog="Exit status: 0 every check passed, 1 a check failed, 2 a usage or input error.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    run = commands.add_parser(
        "run", help="run a monitor file: analyses, reports, checks against the baseline",
        description="Reads the data a monitor file names, runs its analyses, writes every report and "
                    "every verdict as JSON into the output folder and compares the reports with the "
                    "baseline reports. With no baseline yet, the reports become the baseline.")
    run.add_argument("monitor", type=pathlib.Path, metavar="MONITOR.toml", help="the monitor file")
    run.add_argument("--data", type=pathlib.Path, metavar="FILE",
                     help="read this data file instead of the monitor's [data] path")
    run.add_argument("--output", type=pathlib.Path, metavar="DIR",
                     help="folder for the reports and verdicts (default: the monitor's output key)")
    run.add_argument("--write-baseline", action="store_true",
                     help="write this run's reports as the new baseline instead of checking against it")
    run.add_argument("--html", type=pathlib.Path, metavar="FILE", help="also write an HTML report")

    check = commands.add_parser(
        "check", help="compare two report files with one drift check",
        description="Compares a latest report file with a baseline report file (JSON objects of metric "
                    "name to number) and prints the verdict document as the last line.")
    check.add_argument("--kind", required=True, choices=KINDS, help="the kind of the two reports")
    check.add_argument("--baseline", required=True, type=pathlib.Path, metavar="FILE")
    check.add_argument("--latest", required=True, type=pathlib.Path, metavar="FILE")
    check.add_argument("--threshold", type=float, metavar="T",
                       help="relative threshold (default: the check's own, 0.1)")
    check.add_argument("--metrics", nargs="+", metavar="NAME",
                       help="check only these metrics (default: every metric of the kind)")
    check.add_argument("--html", type=pathlib.Path, metavar="FILE", help="also write an HTML report")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: the process arguments); returns the exit status."""
    parser = _parser()
    try:
        arguments = parser.parse_args(argv)
    except SystemExit as exit_request:  # argparse has printed its usage message or --help
        return exit_request.code if isinstance(exit_request.code, int) else EXIT_USAGE
    if arguments.command is None:
        parser.print_usage(sys.stderr)
        print("quorvane: error: choose a command: run or check", file=sys.stderr)
        return EXIT_USAGE
    try:
        if arguments.command == "run":
            return _run(arguments, sys.stdout)
        return _check(arguments, sys.stdout)
    except InputError as error:
        print(f"quorvane: error: {error}", file=sys.stderr)
        return EXIT_USAGE


# ------------------------------------------------------------------------------- check

def _check(arguments: argparse.Namespace, out: IO[str]) -> int:
    baseline = load_report(arguments.baseline)
    latest = load_report(arguments.latest)
    try:
        document = run_check(arguments.kind, baseline, latest, arguments.metrics, arguments.threshold)
    except ValueError as error:
        raise InputError(f"{arguments.kind} check of {arguments.latest} against {arguments.baseline}: "
                         f"{error}") from None
    if arguments.html is not None:
        view = CheckView(arguments.kind, arguments.kind, arguments.metrics, arguments.threshold, baseline, latest,
                         document, str(arguments.baseline), str(arguments.latest))
        write_text(arguments.html, render(f"quorvane check: {arguments.kind}", [], [view]))
        print(f"HTML report: {arguments.html}", file=out)
    print(document, file=out)
    return EXIT_PASSED if document == PASSED else EXIT_FAILED


# ------------------------------------------------------------------------------- run

def _run(arguments: argparse.Namespace, out: IO[str]) -> int:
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
            reports[kind] = analyse(analysis, data)
            summaries[kind] = summarise(analysis, data)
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
    passed = all(view.passed for view in views)
    write_json(output / "summary.json", {
        **_summary_head(monitor, data_summary), "baseline_written": False,
        "checks": [{"name": view.name, "analysis": view.kind, "metrics": view.metrics, "threshold": view.threshold,
                    "passed": view.passed, "verdict": f"verdicts/{view.name}.json"} for view in views],
        "passed": passed})
    if arguments.html is not None:
        write_text(arguments.html, render(title, facts, views, data_summary))
    _print_table(out, monitor, data_summary, views)
    _print_locations(out, output, arguments.html)
    return EXIT_PASSED if passed else EXIT_FAILED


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


if __name__ == "__main__":
    sys.exit(main())
