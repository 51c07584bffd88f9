"""`quorvane run`: one pipeline for every monitor. The data is read, cut into windows (a monitor
without windows is one window and keeps no history), every analysis gathered per window, each
window checked against its baseline, the result stored (the baseline folder, the history) and
reported (summary.json, standard output, the HTML page). Each step is one module:

  files.data_files → command.windows → command.gathering → command.baselines
  → command.checking → history.store → command.run_output

A windowed run is one transaction of the history, from the first window written to the last
verdict: its baseline from a stored period is the merge of the stored windows, this run's among
them, so the windows are stored first and their checks after."""

from __future__ import annotations

import argparse
import contextlib
import datetime
import gc
import pathlib
import sys
from typing import IO, Dict, Iterator, List, Mapping, Optional, Tuple

from .. import __version__
from ..files.data_files import Array, Progress, load_columns
from ..files.report_files import write_text
from ..files.stored_files import folder_lock, recover_folder
from ..history.store import HistoryWriter, WindowAnalysis, WindowCheck, WindowToStore, writing
from ..input_error import InputError
from .baselines import Baseline, folder_to_write, load_folder, period_baseline, write_folder, written_baseline
from .checking import CheckResult, check_windows
from .gathering import Measured, apply_missing_policy, column_labels, gather_all_rows, gather_windows
from .gathering import measured_facts, merged_summaries, take_errors
from .monitor_file import Monitor, text_columns
from .preflight import check_before_reading, refuse_other_layouts
from .run_output import RunReport, page, print_run, write_output, written_note
from .windows import split

EXIT_PASSED, EXIT_FAILED = 0, 1


def _refuse_arguments(monitor: Monitor, arguments: argparse.Namespace, output: Optional[pathlib.Path]) -> None:
    if monitor.windows is None and output is None:
        raise InputError(f"{monitor.path}: output: no output folder: set the key 'output' or pass --output DIR")
    if monitor.windows is not None and arguments.html is not None:
        raise InputError("--html: a windowed run writes no page of its own; its timeline is "
                         f"`quorvane history {monitor.path} --html FILE`")
    if arguments.write_baseline and monitor.baseline is None:
        raise InputError(f"--write-baseline: the baseline of {monitor.path} is a period of stored windows "
                         f"({monitor.baseline_period.text if monitor.baseline_period else ''}), written by every run")


def _window_check(monitor: Monitor, result: CheckResult) -> WindowCheck:
    check, noise = result.check, result.noise
    common = (result.name, check.kind, check.metrics, check.threshold, monitor.alert.z, monitor.alert.on)
    if noise is None:
        return WindowCheck(*common, None, None, None, None, result.reason, {})
    return WindowCheck(*common, noise.verdict, noise.rule_passed, noise.significant, result.failed(monitor.alert.on),
                       noise.reason, noise.metrics)  # a checked window's reason: why a metric is undefined


def _window_analysis(facts: Mapping[str, Mapping[str, object]], measured: Measured) -> WindowAnalysis:
    report, errors, error = measured.stored_report()
    return WindowAnalysis(measured.kind, facts[measured.kind], measured.statistics, report, errors, error)


def _run_baseline(baseline: Baseline) -> Dict[str, object]:
    """The baseline a windowed run checked against, as the history keeps it for the timeline."""
    stored = {kind: measured.stored_report() for kind, measured in baseline.analyses.items()}
    return {"source": baseline.source, "windows": [list(bound) for bound in baseline.bounds],
            "reports": {kind: report for kind, (report, _, _) in stored.items()},
            "errors": {kind: errors if baseline.analyses[kind].errors_known else None
                       for kind, (_, errors, _) in stored.items()}}


def _store_and_check(monitor: Monitor, arguments: argparse.Namespace, data_path: pathlib.Path,
                     data: Mapping[str, Array], slices: List[Tuple[int, int]], bounds: List[Tuple[int, int]],
                     gathered: List[Dict[str, Measured]], baseline: Optional[Baseline]
                     ) -> Tuple[Baseline, List[bool], List[Optional[int]], List[List[CheckResult]]]:
    """A windowed run's one transaction: every window stored (or the stored one kept, with its rows,
    over a partial edge window of this run), the baseline taken (from the stored period when the
    monitor names one), every other window checked and its checks stored."""
    layout, history = monitor.windows, monitor.history
    assert layout is not None and history is not None
    started = datetime.datetime.now(datetime.timezone.utc).isoformat().replace("+00:00", "Z")
    take_errors(gathered)
    writer: HistoryWriter
    with writing(history) as writer:
        refuse_other_layouts(history, writer.layouts(), layout.text)
        command_line = ["quorvane", *getattr(arguments, "argv", sys.argv[1:])]
        writer.begin_run(started, str(monitor.path), str(data_path), command_line, __version__)
        last = len(slices) - 1
        facts = {kind: measured_facts(analysis) for kind, analysis in monitor.analyses.items()}
        stored = writer.write_windows(layout.text, [
            WindowToStore(low, high, stop - start, False,
                          [_window_analysis(facts, measured) for measured in analyses.values()], index in (0, last))
            for index, ((start, stop), (low, high), analyses) in enumerate(zip(slices, bounds, gathered))])
        ids = [window for window, _ in stored]
        kept = [rows for _, rows in stored]
        if baseline is None:
            assert monitor.baseline_period is not None
            in_hand = {window: (data, start, stop) for window, (start, stop), rows in zip(ids, slices, kept)
                       if rows is None}
            baseline = period_baseline(writer, monitor, monitor.baseline_period, in_hand)
            writer.set_in_baseline(baseline.window_ids)
        inside = set(baseline.window_ids)
        in_baseline = [window in inside for window in ids]
        # A stored window kept over this run's partial one keeps its own checks.
        checks = check_windows(monitor, baseline, gathered,
                               [inside or rows is not None for inside, rows in zip(in_baseline, kept)])
        writer.write_checks([(window, _window_check(monitor, result))
                             for window, results in zip(ids, checks) for result in results])
        writer.set_run_baseline(_run_baseline(baseline))
        writer.commit()
    return baseline, in_baseline, kept, checks


def run(monitor: Monitor, arguments: argparse.Namespace, out: IO[str]) -> int:
    """Runs the monitor; returns the exit status."""
    data_path: pathlib.Path = arguments.data if arguments.data is not None else monitor.data
    output: Optional[pathlib.Path] = arguments.output if arguments.output is not None else monitor.output
    _refuse_arguments(monitor, arguments, output)
    check_before_reading(monitor, arguments, output)  # nothing is read, locked or written before it
    with contextlib.ExitStack() as held:
        # One run at a time on a folder: a second run waits, then reads what the first wrote.
        for folder in (output, monitor.baseline):
            if folder is not None:
                held.enter_context(folder_lock(folder, sys.stderr))
                recover_folder(folder)  # a replacement a killed run left half done: the old state back
        return _run(monitor, arguments, out, data_path, output, held)


@contextlib.contextmanager
def _full_collections_deferred() -> Iterator[None]:
    """The garbage collector's full collections held off: after its gathers a run makes small
    objects that die young (reports, checks, the history's rows), while PyPy starts full
    collections by the memory the run's arrays hold and walks every live object each time. The
    interpreter's own freeing goes on (CPython's reference counts, PyPy's young generation)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def _run(monitor: Monitor, arguments: argparse.Namespace, out: IO[str], data_path: pathlib.Path,
         output: Optional[pathlib.Path], held: contextlib.ExitStack) -> int:
    layout = monitor.windows

    # Read the data.
    analysed_columns = text_columns(monitor.analyses)
    wanted = dict(analysed_columns)
    if layout is not None and layout.time is not None:
        wanted[layout.time] = True  # CSV cells stay text: ISO-8601 or numbers, read by windows.split
    progress = Progress()
    loaded = load_columns(data_path, wanted, monitor.delimiter, progress, column_labels(monitor))
    rows = loaded.rows
    data = apply_missing_policy(monitor, loaded)  # refuses missing cells, or leaves out rows without a time
    del loaded

    # Cut it into windows.
    to_write = monitor.baseline is not None and folder_to_write(monitor, arguments.write_baseline)
    if layout is None:
        slices, bounds, window_data = [(0, rows)], [(0, rows)], data
    else:
        windows = split(layout, None if layout.time is None else data[layout.time], data.rows, data_path, data.place)
        slices, bounds = windows.slices, windows.bounds
        # One copy per analysed column when unsorted (none in time order): each window is then one
        # slice. Each column in file order is let go once copied, unless a baseline folder needs them.
        window_data = data.taken(slice(None) if windows.order is None else windows.order, list(analysed_columns),
                                 windows.positions, release=not to_write)
        del windows

    # Gather every analysis of every window; a new baseline folder holds the analyses of all rows,
    # in file order.
    gathered = gather_windows(monitor, window_data, slices, progress)
    if to_write and layout is not None:
        folder_analyses = {kind: gather_all_rows(analysis, data) for kind, analysis in monitor.analyses.items()}
    elif to_write:
        folder_analyses = gathered[0]
    del data

    held.enter_context(_full_collections_deferred())

    # Take the baseline, check each window against it, and store.
    baseline: Optional[Baseline] = None
    if monitor.baseline is not None:
        baseline = written_baseline(monitor) if to_write else load_folder(monitor)
    if to_write:
        write_folder(monitor, folder_analyses)
    if layout is None:
        assert baseline is not None
        in_baseline, kept = [False], [None]  # type: List[bool], List[Optional[int]]
        checks = check_windows(monitor, baseline, gathered, in_baseline)
    else:
        baseline, in_baseline, kept, checks = _store_and_check(monitor, arguments, data_path, window_data, slices, bounds,
                                                         gathered, baseline)

    # Report.
    report = RunReport(monitor, data_path, rows, bounds, slices, in_baseline, kept, gathered,
                       merged_summaries(monitor, gathered, window_data.dropped_everywhere), baseline, checks)
    note = written_note(report, arguments.write_baseline) if to_write else None
    if output is not None:
        write_output(report, output)
        if arguments.html is not None:
            write_text(arguments.html, page(report, output, note))
    print_run(out, report, note, output, arguments.html)
    return EXIT_FAILED if report.failed else EXIT_PASSED
