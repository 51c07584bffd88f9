"""The `quorvane` command (also `python -m quorvane`).

  quorvane run MONITOR.toml [--data FILE] [--output DIR] [--create] [--write-baseline] [--html FILE]
  quorvane check --kind KIND --baseline FILE --latest FILE [--threshold T] [--metrics NAME ...] [--html FILE]
  quorvane history MONITOR.toml [--json] [--html FILE] [--openmetrics FILE]

Exit status: 0 the run passed under the monitor's [alert] policy (by default: no metric drifted
beyond noise; or a baseline was written), or `check`'s verdict passed; 1 the run failed under that
policy, or `check`'s verdict failed or a metric the baseline had became undefined; 2 a usage or input error (the message on standard error names
the file, key or column at fault); 3 an internal fault (an unexpected exception, a fault of the
native module): one line on standard error, never a traceback, so that a scheduler never takes a
crash for drift; 130 stopped by Ctrl-C (one line, no traceback). `history` exits 0 unless it cannot
read the history (2).

A run creates a baseline folder or a history that the monitor names but is not there only with
`--create` (`--write-baseline` also creates the baseline folder): a misspelt path is an error, not a
new baseline written from data that may have drifted."""

from __future__ import annotations

import argparse
import pathlib
import sys
from typing import IO, Optional, Sequence

from .. import __version__
from ..drift.rules import KINDS, default_threshold_text
from ..drift.states import failed_under
from ..history.store import read_history
from ..history.listing import print_json, print_listing
from ..history.openmetrics import openmetrics_text
from ..history.timeline import timeline_view
from ..input_error import InputError
from .monitor_file import load_monitor, threshold_problem, unknown_metric
from ..drift.noise import check_values
from ..files.report_files import load_report, write_text
from ..reports.run_page import CheckView, render
from ..reports.timeline_page import render_timeline
from .run import EXIT_FAILED, EXIT_PASSED, run

EXIT_USAGE = 2
EXIT_INTERNAL = 3
EXIT_INTERRUPTED = 130  # as a shell reports a command stopped by Ctrl-C


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quorvane",
        description="Bias and performance drift monitoring of machine-learning models.",
        epilog="Exit status: 0 passed, 1 failed (run: under the monitor's [alert] policy, by default a metric "
               "that drifted beyond noise; check: its verdict, or a metric that became undefined), 2 a usage or input "
               "error, 3 an internal fault.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")

    run = commands.add_parser(
        "run", help="run a monitor file: analyses, reports, checks against the baseline",
        description="Reads the data a monitor file names, runs its analyses, writes every report and "
                    "every verdict as JSON into the output folder and compares the reports with the "
                    "baseline reports. A baseline folder or a history that is not there yet is created "
                    "only with --create: then the reports become the baseline.")
    run.add_argument("monitor", type=pathlib.Path, metavar="MONITOR.toml", help="the monitor file")
    run.add_argument("--data", type=pathlib.Path, metavar="FILE",
                     help="read this data file instead of the monitor's [data] path")
    run.add_argument("--output", type=pathlib.Path, metavar="DIR",
                     help="folder for the reports and verdicts (default: the monitor's output key)")
    run.add_argument("--create", action="store_true",
                     help="create the baseline folder (this run's reports become the baseline) or the history "
                          "where the monitor names one that is not there yet")
    run.add_argument("--write-baseline", action="store_true",
                     help="write this run's reports as the new baseline instead of checking against it "
                          "(creating the baseline folder)")
    run.add_argument("--html", type=pathlib.Path, metavar="FILE", help="also write an HTML report")

    check = commands.add_parser(
        "check", help="compare two report files with one drift check",
        description="Compares a latest report file with a baseline report file (JSON objects of metric "
                    "name to number) and prints the verdict document as the last line.")
    check.add_argument("--kind", required=True, choices=KINDS, help="the kind of the two reports")
    check.add_argument("--baseline", required=True, type=pathlib.Path, metavar="FILE")
    check.add_argument("--latest", required=True, type=pathlib.Path, metavar="FILE")
    check.add_argument("--threshold", type=float, metavar="T",
                       help=f"relative threshold (default: the check's own, {default_threshold_text()})")
    check.add_argument("--metrics", nargs="+", metavar="NAME",
                       help="check only these metrics (default: every metric of the kind)")
    check.add_argument("--html", type=pathlib.Path, metavar="FILE", help="also write an HTML report")

    history = commands.add_parser(
        "history", help="list the windows stored in a windowed monitor's history",
        description="Lists the windows stored in the monitor's history with their rows and each check's "
                    "result; --json prints them as one JSON list; --openmetrics writes them for a "
                    "metrics scraper.")
    history.add_argument("monitor", type=pathlib.Path, metavar="MONITOR.toml", help="the monitor file")
    history.add_argument("--json", action="store_true", help="print one JSON list, an object per window")
    history.add_argument("--html", type=pathlib.Path, metavar="FILE", help="write the timeline report")
    history.add_argument("--openmetrics", type=pathlib.Path, metavar="FILE",
                         help="write every window's metrics, errors and check states in the OpenMetrics text "
                              "format (for the node exporter's textfile collector: a FILE ending in .prom)")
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
        print("quorvane: error: choose a command: run, check or history", file=sys.stderr)
        return EXIT_USAGE
    arguments.argv = list(sys.argv[1:] if argv is None else argv)
    try:
        _refuse_nul(arguments)
        if arguments.command == "run":
            return run(load_monitor(arguments.monitor), arguments, sys.stdout)
        if arguments.command == "history":
            return _history(arguments, sys.stdout)
        return _check(arguments, sys.stdout)
    except InputError as error:
        print(f"quorvane: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("quorvane: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except SystemExit:
        raise
    except BaseException as fault:  # _quorvane.NativeFault derives from BaseException
        text = " ".join(str(fault).split()) or "no message"
        print(f"quorvane: internal error: {type(fault).__name__}: {text} (please report it)", file=sys.stderr)
        return EXIT_INTERNAL


def _refuse_nul(arguments: argparse.Namespace) -> None:
    """No path argument holds a NUL character, which no file name can."""
    for name, value in vars(arguments).items():
        if isinstance(value, pathlib.Path) and "\0" in str(value):
            where = "MONITOR.toml" if name == "monitor" else f"--{name.replace('_', '-')}"
            raise InputError(f"{where}: {str(value)!r}: a path cannot hold a NUL character")


# ------------------------------------------------------------------------------- check

def _check(arguments: argparse.Namespace, out: IO[str]) -> int:
    problem = None if arguments.threshold is None else threshold_problem(arguments.threshold)
    if problem is not None:
        raise InputError(f"--threshold: {problem}")
    problem = None if arguments.metrics is None else unknown_metric(arguments.kind, arguments.metrics)
    if problem is not None:
        raise InputError(f"--metrics: {problem}")
    baseline = load_report(arguments.baseline)
    latest = load_report(arguments.latest)
    try:
        # Reports carry no errors: the noise is unknown and the rule alone decides.
        checked = check_values(arguments.kind, baseline, latest, None, None, threshold=arguments.threshold,
                               metrics=arguments.metrics)
    except ValueError as error:
        raise InputError(f"{arguments.kind} check of {arguments.latest} against {arguments.baseline}: "
                         f"{error}") from None
    document = checked.verdict
    if arguments.html is not None:
        view = CheckView(arguments.kind, arguments.kind, arguments.metrics, arguments.threshold, baseline, latest,
                         checked, str(arguments.baseline), str(arguments.latest))
        write_text(arguments.html, render(f"quorvane check: {arguments.kind}", [], [view]))
        print(f"HTML report: {arguments.html}", file=out)
    print(document, file=out)
    # The verdict decides, except that a metric the baseline had that is undefined now fails too.
    return EXIT_FAILED if failed_under(checked.state, "rule") else EXIT_PASSED


# ------------------------------------------------------------------------------- history

def _history(arguments: argparse.Namespace, out: IO[str]) -> int:
    monitor = load_monitor(arguments.monitor)
    if monitor.history is None:
        raise InputError(f"{monitor.path}: keeps no history: set [data] every and time, or rows")
    stored = read_history(monitor.history)
    if arguments.html is not None:
        write_text(arguments.html, render_timeline(timeline_view(stored, monitor.name)))
    if arguments.openmetrics is not None:
        write_text(arguments.openmetrics, openmetrics_text(stored, monitor.name))
    if arguments.json:
        print_json(stored, out)  # standard output stays one JSON document
    else:
        print_listing(stored, out)
        if arguments.html is not None:
            print(f"Timeline report: {arguments.html}", file=out)
        if arguments.openmetrics is not None:
            print(f"OpenMetrics: {arguments.openmetrics}", file=out)
    return EXIT_PASSED


if __name__ == "__main__":
    sys.exit(main())
