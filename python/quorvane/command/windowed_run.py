"""The run of a windowed monitor: the data is cut into windows (by time or by rows), each window's
statistics gathered from its own contiguous slice of the rows ordered by window, so every row is
read once; every window is stored in the history with its reports, and each window outside the
baseline is checked against the baseline, telling drift from noise.

The baseline is either the baseline folder (as for a run without windows) or a period of stored
windows: the merge of their statistics records, finalised, with no data read again. The whole
run, from the first window written to the last verdict, is one transaction of the history."""

from __future__ import annotations

import argparse
import datetime
import hashlib
import json
import pathlib
import sys
from dataclasses import dataclass
from typing import IO, Any, Dict, List, Mapping, Optional, Sequence, Tuple

from .. import __version__
from ..analyses.kinds import ANALYSIS_KINDS
from ..files.data_files import Array, Progress, load_columns, text_columns
from ..drift.rules import Report, ordered
from ..history.store import HistoryWriter, WindowAnalysis, WindowCheck, bound_text, read_history, writing
from ..history.listing import window_document
from ..input_error import InputError
from .monitor_file import Analysis, BaselinePeriod, Monitor
from ..drift.noise import check_values
from ..files.report_files import write_json
from .run import EXIT_FAILED, EXIT_PASSED, analyse, load_folder_baseline
from ..analyses.statistics import ColumnProfile, RegressionSpread
from ..files.statistics_files import statistics_path, write_statistics
from .windows import Windows, split


@dataclass
class Baseline:
    """What the windows are checked against: each analysis' report and standard errors (None:
    unknown, the rule alone decides)."""

    source: str
    reports: Dict[str, Report]
    errors: Dict[str, Optional[Dict[str, float]]]
    window_ids: Sequence[int] = ()
    bounds: Sequence[Tuple[int, int]] = ()


def measured(analysis: Analysis) -> Dict[str, Any]:
    """What must agree between windows merged into one baseline."""
    return {"columns": dict(analysis.columns), "labels": dict(analysis.labels), "options": dict(analysis.options)}


def _profiles(analysis: Analysis, data: Mapping[str, Array]) -> Dict[str, ColumnProfile]:
    """Each labelled column's profile over all rows of the run, so that every window is labelled as
    the whole column is: a two-valued column whose window holds one value stays labelled by equality."""
    kind = ANALYSIS_KINDS[analysis.kind]
    return {f"{role}_profile": ColumnProfile.gather(data[analysis.columns[role]]) for _, role in kind.labels}


def _gather_window(analysis: Analysis, columns: Sequence[Array], profiles: Mapping[str, ColumnProfile],
                   start: int, stop: int) -> WindowAnalysis:
    kind = ANALYSIS_KINDS[analysis.kind]
    labels = [analysis.labels[key] for key, _ in kind.labels]
    try:
        statistics = kind.statistics.gather(*(column[start:stop] for column in columns), *labels, **profiles,
                                            **analysis.options)
    except (TypeError, ValueError) as error:
        described = ", ".join(f"{role.replace('_', ' ')} {column!r}" for role, column in analysis.columns.items())
        raise InputError(f"analysis {analysis.kind} ({described}): {error}") from None
    try:
        report = ordered(analysis.kind, statistics.finalise())
        errors = statistics.standard_errors()
    except (TypeError, ValueError) as error:  # these rows have no value of the metrics (an empty facet)
        return WindowAnalysis(analysis.kind, measured(analysis), statistics, None, None, str(error))
    return WindowAnalysis(analysis.kind, measured(analysis), statistics, report, errors, None)


def _window_key(records: Sequence[Tuple[int, bytes]]) -> str:
    return json.dumps([[start, hashlib.sha256(record).hexdigest()] for start, record in records])


def _period_baseline(writer: HistoryWriter, monitor: Monitor, period: BaselinePeriod,
                     in_hand: Mapping[int, Tuple[Sequence[Array], int, int]]) -> Baseline:
    """The merge of the stored windows' statistics in the period. Merged regression statistics need
    the spread of y_true around the merged mean: gathered over the rows when this run holds every
    window of the period (`in_hand`: window id -> columns, slice), and stored for later runs over
    the same stored windows."""
    assert monitor.windows is not None and monitor.history is not None
    layout = monitor.windows.text
    windows = writer.windows_between(layout, period.start, period.end, period.first)
    if not windows:
        raise InputError(f"{monitor.path}: baseline: no stored window {period.text} in {monitor.history}; run "
                         "over data that holds the baseline period first")
    ids = [window[0] for window in windows]
    reports: Dict[str, Report] = {}
    errors: Dict[str, Optional[Dict[str, float]]] = {}
    for kind, analysis in monitor.analyses.items():
        records = writer.analysis_records(ids, kind)
        for (_, stored), window in zip(records, windows):
            if stored != measured(analysis):
                raise InputError(f"{monitor.history}: the {kind} analysis of the stored window starting "
                                 f"{bound_text(layout, window[1])} measured {stored}, this monitor measures "
                                 f"{measured(analysis)}: run again over the baseline period")
        statistics_class = ANALYSIS_KINDS[kind].statistics
        merged = statistics_class.from_bytes(records[0][0])
        for record, _ in records[1:]:
            merged = merged.merge(statistics_class.from_bytes(record))
        arguments: Tuple[Any, ...] = ()
        if kind == "regression" and len(records) > 1:
            arguments = (_baseline_spread(writer, monitor, merged, ids, windows, records, analysis, in_hand),)
        try:
            reports[kind] = ordered(kind, merged.finalise(*arguments))
            errors[kind] = merged.standard_errors(*arguments)
        except (TypeError, ValueError) as error:
            raise InputError(f"{monitor.path}: baseline {period.text}: the {kind} analysis of its "
                             f"{merged.rows} rows has no report: {error}") from None
    bounds = [(window[1], window[2]) for window in windows]
    return Baseline(f"{len(ids)} stored windows ({period.text})", reports, errors, ids, bounds)


def _baseline_spread(writer: HistoryWriter, monitor: Monitor, merged: Any, ids: Sequence[int],
                     windows: Sequence[Tuple[int, int, int, int]], records: Sequence[Tuple[bytes, Any]],
                     analysis: Analysis, in_hand: Mapping[int, Tuple[Sequence[Array], int, int]]) -> RegressionSpread:
    key = _window_key([(window[1], record) for window, (record, _) in zip(windows, records)])
    stored = writer.stored_spread(key)
    if stored is not None:
        return RegressionSpread(stored)
    if not all(window in in_hand for window in ids):
        raise InputError(f"{monitor.path}: baseline: RSquared of the merged regression windows needs the spread "
                         "of their ground truth around their common mean, gathered from their rows; this run's "
                         "data does not hold every window of the period: run once over data that does")
    spread: Optional[RegressionSpread] = None
    for window in ids:
        columns, start, stop = in_hand[window]
        # Each window's groups count its rows from 0, as its gather did.
        part = merged.gather_spread(columns[ANALYSIS_KINDS["regression"].columns.index("ground_truth")][start:stop])
        spread = part if spread is None else spread.merge(part)
    assert spread is not None
    writer.store_spread(key, spread.to_bytes())
    return spread


def _check_window(monitor: Monitor, baseline: Baseline, analyses: Mapping[str, WindowAnalysis]) -> List[WindowCheck]:
    checks = []
    alert = monitor.alert
    for check in monitor.checks:
        window = analyses[check.kind]
        common = (check.name, check.kind, check.metrics, check.threshold, alert.z, alert.on)
        if window.report is None:
            checks.append(WindowCheck(*common, None, None, None, None, f"no report: {window.error}", {}))
            continue
        try:
            checked = check_values(check.kind, baseline.reports[check.kind], window.report,
                                   baseline.errors[check.kind],
                                   # Unknown baseline errors: the rule alone decides, as for a run without windows.
                                   None if baseline.errors[check.kind] is None else window.errors,
                                   threshold=check.threshold, metrics=check.metrics, z=alert.z)
        except (TypeError, ValueError) as error:
            # The window's report is the analysis' own: the check refuses the baseline (or the metrics
            # chosen), for every window alike; as a run without windows, that is an input error.
            raise InputError(f"{monitor.path}: check {check.name!r} ({check.kind}, baseline {baseline.source}): "
                             f"{error}") from None
        checks.append(WindowCheck(*common, checked.verdict, checked.rule_passed, checked.significant,
                                  checked.failed_under(alert.on), None, checked.metrics))
    return checks


def _check_text(check: WindowCheck) -> str:
    if check.verdict is None:
        return "not checked"
    if check.passed:
        return "passed"
    if check.significant:
        return "DRIFTED: " + ", ".join(key for key, metric in check.noise.items() if metric.significant)
    return "within noise"


def run_windows(monitor: Monitor, arguments: argparse.Namespace, out: IO[str]) -> int:
    """The run of a windowed monitor; returns the exit status."""
    layout, history = monitor.windows, monitor.history
    assert layout is not None and history is not None
    if arguments.html is not None:
        raise InputError("--html: a windowed run writes no page of its own; its timeline is "
                         f"`quorvane history {monitor.path} --html FILE`")
    if arguments.write_baseline and monitor.baseline is None:
        raise InputError(f"--write-baseline: the baseline of {monitor.path} is a period of stored windows "
                         f"({monitor.baseline_period.text if monitor.baseline_period else ''}), written by every run")
    data_path: pathlib.Path = arguments.data if arguments.data is not None else monitor.data
    wanted = dict(text_columns(monitor.analyses))
    if layout.time is not None:
        wanted[layout.time] = True  # CSV cells stay text: ISO-8601 or numbers, read by windows.split
    progress = Progress()
    data = load_columns(data_path, wanted, monitor.delimiter, progress)
    rows = max((len(values) for values in data.values()), default=0)
    windows: Windows = split(layout, None if layout.time is None else data[layout.time], rows, data_path,
                             monitor.delimiter)
    # The folder baseline of all rows is written from the rows in file order, as a run without windows does.
    folder_baseline = None if monitor.baseline is None else _folder_baseline(monitor, arguments, data, out)
    analysed_columns = text_columns(monitor.analyses)
    # One copy per analysed column when unsorted: each window is then one slice.
    data = windows.in_window_order({column: data[column] for column in analysed_columns})

    analyses = monitor.analyses
    gathered: List[Dict[str, WindowAnalysis]] = []
    try:
        for kind, analysis in analyses.items():
            progress.show(f"gathering the {kind} analysis over {len(windows.slices):,} windows")
            columns = [data[analysis.columns[role]] for role in ANALYSIS_KINDS[kind].columns]
            profiles = _profiles(analysis, data) if len(windows.slices) > 1 else {}
            for index, (start, stop) in enumerate(windows.slices):
                if index == len(gathered):
                    gathered.append({})
                gathered[index][kind] = _gather_window(analysis, columns, profiles, start, stop)
    finally:
        progress.clear()

    started = datetime.datetime.now(datetime.timezone.utc).isoformat().replace("+00:00", "Z")
    with writing(history) as writer:
        others = [stored for stored in writer.layouts() if stored != layout.text]
        if others:
            raise InputError(f"{history}: holds windows of {others[0]}, this monitor cuts {layout.text}: name "
                             "another history file (history = \"...\")")
        command_line = ["quorvane", *getattr(arguments, "argv", sys.argv[1:])]
        writer.begin_run(started, str(monitor.path), str(data_path), command_line, __version__)
        ids = []
        for (start, stop), (low, high), window_analyses in zip(windows.slices, windows.bounds, gathered):
            ids.append(writer.write_window(layout.text, low, high, stop - start, False,
                                           list(window_analyses.values())))
        if folder_baseline is not None:
            baseline = folder_baseline
        else:
            assert monitor.baseline_period is not None
            regression = analyses.get("regression")
            in_hand = {} if regression is None else {
                window: ([data[regression.columns[role]] for role in ANALYSIS_KINDS["regression"].columns], start,
                         stop) for window, (start, stop) in zip(ids, windows.slices)}
            baseline = _period_baseline(writer, monitor, monitor.baseline_period, in_hand)
            writer.set_in_baseline(baseline.window_ids)
        in_baseline = set(baseline.window_ids)
        results = []
        for window, analysed in zip(ids, gathered):
            checks = [] if window in in_baseline or not baseline.reports else _check_window(monitor, baseline,
                                                                                               analysed)
            for check in checks:
                writer.write_check(window, check)
            results.append(checks)
        writer.set_run_baseline({"source": baseline.source, "windows": [list(bound) for bound in baseline.bounds],
                                 "reports": baseline.reports, "errors": baseline.errors})
        writer.commit()

    run_failed = any(check.failed for checks in results for check in checks)
    _print_windows(out, monitor, data_path, rows, windows, ids, in_baseline, results, baseline.source)
    output = arguments.output if arguments.output is not None else monitor.output
    if output is not None:
        run_id = writer.run_id
        stored = [window for window in read_history(history).windows if window.run == run_id]
        write_json(output / "summary.json", {
            "monitor": str(monitor.path), "name": monitor.name, "history": str(history), "data": str(data_path),
            "rows": rows, "baseline": baseline.source, "alert": {"on": monitor.alert.on, "z": monitor.alert.z},
            "windows": [{**window_document(window), "in_baseline": window.in_baseline} for window in stored],
            "failed": run_failed})
    return EXIT_FAILED if run_failed else EXIT_PASSED


def _folder_baseline(monitor: Monitor, arguments: argparse.Namespace, data: Mapping[str, Array],
                     out: IO[str]) -> Baseline:
    """The baseline folder's reports and errors; when there is none yet (or --write-baseline), the
    analyses of all rows of this run become it, and no window is checked."""
    assert monitor.baseline is not None
    files = {kind: monitor.baseline / f"{kind}.json" for kind in monitor.analyses}
    if arguments.write_baseline or not any(path.exists() for path in files.values()):
        for kind, analysis in monitor.analyses.items():
            result = analyse(analysis, data)
            write_statistics(statistics_path(monitor.baseline, kind), result.statistics)
            write_json(files[kind], result.report)
        print(f"Wrote the reports of all rows of this run and their statistics to {monitor.baseline} as the new "
              "baseline; no window is checked.", file=out)
        return Baseline(str(monitor.baseline), {}, {})
    reports, statistics = load_folder_baseline(monitor.baseline, files)
    errors = {kind: None if stored is None else stored.standard_errors() for kind, stored in statistics.items()}
    return Baseline(str(monitor.baseline), reports, errors)


def _print_windows(out: IO[str], monitor: Monitor, data_path: pathlib.Path, rows: int, windows: Windows,
                   ids: Sequence[int], in_baseline: Any, results: Sequence[Sequence[WindowCheck]],
                   source: str) -> None:
    assert monitor.windows is not None
    layout = monitor.windows.text
    print(f"{monitor.name}: {data_path}, {rows} rows in {len(ids)} windows ({layout}); baseline {source}", file=out)
    for window, (low, high), (start, stop), checks in zip(ids, windows.bounds, windows.slices, results):
        state = ("baseline" if window in in_baseline
                 else "; ".join(f"{check.name} {_check_text(check)}" for check in checks) or "not checked")
        print(f"  {bound_text(layout, low)}  {bound_text(layout, high)}  {stop - start:>8} rows  {state}", file=out)
    checked = [check for checks in results for check in checks if check.verdict is not None]
    failed = sum(bool(check.failed) for check in checked)
    print(f"{len(checked) - failed} of {len(checked)} window checks passed under alert on "
          f"{monitor.alert.on}; history: {monitor.history}", file=out)
