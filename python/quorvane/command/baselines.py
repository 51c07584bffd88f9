"""The baseline a run checks against: the baseline folder (each analysis' report with the
statistics it is finalised from, used only when they finalise to that report), or a period of
stored windows (the merge of their statistics records, finalised, with no data read again). A
folder that holds no report yet, or `--write-baseline`, makes this run's analyses of all rows the
new baseline, and nothing is checked."""

from __future__ import annotations

import functools
import hashlib
import json
import pathlib
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

from ..analyses.kinds import ANALYSIS_KINDS, SecondPass, by_group_statistics
from ..drift.rules import ordered
from ..files.data_files import Array
from .. import __version__
from ..files.baseline_folder import MANIFEST, differences, read_manifest, write_baseline
from ..files.report_files import json_text, load_report
from ..files.statistics_files import load_statistics, statistics_path
from ..history.store import HistoryWriter, bound_text
from ..input_error import InputError
from .gathering import ONE_FACET, Measured, Result, every_group, group_report_document
from .gathering import analysis_rows, measured_facts, one_facet, per_column
from .monitor_file import Analysis, BaselinePeriod, Monitor


@dataclass
class Baseline:
    """What the windows are checked against. `analyses` is empty when this run writes the
    baseline; `unknown_noise` names the analyses whose baseline has no statistics (the rule alone
    decides their checks)."""

    source: str
    analyses: Dict[str, Measured]
    sources: Dict[str, str]  # each analysis' baseline, as messages name it
    unknown_noise: List[str] = field(default_factory=list)
    unverified: List[str] = field(default_factory=list)  # stored records without a checksum, as people name them
    written: bool = False
    window_ids: Sequence[int] = ()
    bounds: Sequence[Tuple[int, int]] = ()


def _report_files(monitor: Monitor) -> Dict[str, pathlib.Path]:
    assert monitor.baseline is not None
    return {kind: monitor.baseline / f"{kind}.json" for kind in monitor.analyses}


def folder_to_write(monitor: Monitor, write_baseline: bool) -> bool:
    """Whether this run writes the baseline folder: asked to, or the folder holds no report yet."""
    return write_baseline or not any(path.exists() for path in _report_files(monitor).values())


def written_baseline(monitor: Monitor) -> Baseline:
    """The baseline of a run that writes it: nothing to check against."""
    assert monitor.baseline is not None
    return Baseline(str(monitor.baseline), {}, {}, written=True)


def load_folder(monitor: Monitor) -> Baseline:
    """The baseline folder's analyses (the folder is whole and measured what the monitor measures:
    the run checked both before reading its data); InputError when statistics do not finalise to
    the report beside them."""
    assert monitor.baseline is not None
    files = _report_files(monitor)
    analyses: Dict[str, Measured] = {}
    unknown = []
    for kind, analysis in monitor.analyses.items():
        if analysis.groups is not None:
            analyses[kind] = every_group(analysis, _load_group_statistics(monitor.baseline, kind))
            continue
        if ANALYSIS_KINDS[kind].per_column:
            analyses[kind] = _load_column_statistics(monitor.baseline, analysis)
            continue
        report = load_report(files[kind])
        statistics = load_statistics(statistics_path(monitor.baseline, kind), kind, report, files[kind])
        if statistics is None:  # stored before statistics were: the noise is unknown
            unknown.append(kind)
            analyses[kind] = Measured(kind, None, [ONE_FACET], {ONE_FACET}, {}, False,
                                      {ONE_FACET: Result(None, report)}, errors_known=False)
        else:
            analyses[kind] = one_facet(analysis, statistics, report)
    unverified = [str(statistics_path(monitor.baseline, kind)) for kind, measured in analyses.items()
                  if measured.statistics is not None and not getattr(measured.statistics, "verified", True)]
    return Baseline(str(monitor.baseline), analyses, {kind: str(path) for kind, path in files.items()}, sorted(unknown),
                    unverified)


def _load_group_statistics(folder: pathlib.Path, kind: str) -> Any:
    """The baseline's by-group statistics; InputError when the folder holds none (or those of one
    facet: the monitor changed since the baseline was written), or when the group report beside
    them is not the one they finalise to."""
    path = statistics_path(folder, kind)
    try:
        statistics = by_group_statistics(kind).from_bytes(path.read_bytes())
    except FileNotFoundError:
        raise InputError(f"{path}: missing: a check of every group needs the baseline's statistics by group; "
                         "run with --write-baseline to write a new baseline") from None
    except OSError as error:
        raise InputError(f"{path}: cannot read the baseline statistics: {error.strerror or error}") from None
    except ValueError:
        raise InputError(f"{path}: not statistics by group of the {kind} analysis (was the baseline written for "
                         "one facet?); run with --write-baseline to write a new baseline") from None
    report_path = folder / f"{kind}.json"
    try:
        # Compared as JSON text: a NaN of the report equals itself there.
        stored = json.dumps(json.loads(report_path.read_text(encoding="utf-8")))
    except OSError as error:
        raise InputError(f"{report_path}: cannot read the baseline report: {error.strerror or error}; run with "
                         "--write-baseline to write a new baseline") from None
    except ValueError:
        stored = ""
    if stored != json.dumps(group_report_document(kind, statistics, statistics.groups)):
        raise InputError(f"{report_path}: not the report of the statistics by group beside it "
                         f"({path.name}); write the baseline again with --write-baseline")
    return statistics


def _load_column_statistics(folder: pathlib.Path, analysis: Analysis) -> Measured:
    """The baseline of a per-column kind: its statistics (their record checked when read), used
    only when they give the column reports stored beside them."""
    kind = analysis.kind
    path, report_path = statistics_path(folder, kind), folder / f"{kind}.json"
    try:
        measured = per_column(analysis, ANALYSIS_KINDS[kind].statistics.from_bytes(path.read_bytes()))
        stored = json.dumps(json.loads(report_path.read_text(encoding="utf-8")))
    except FileNotFoundError as error:
        raise InputError(f"{error.filename}: missing: run with --write-baseline to write a new baseline") from None
    except OSError as error:
        raise InputError(f"{error.filename}: cannot read the baseline: {error.strerror or error}") from None
    except (ValueError, KeyError) as error:
        raise InputError(f"{path}: not readable statistics of the {kind} analysis of these columns ({error}); "
                         "write the baseline again with --write-baseline") from None
    if stored != json.dumps(measured.report_document()):
        raise InputError(f"{report_path}: not the report of the statistics beside it ({path.name}); write the "
                         "baseline again with --write-baseline")
    return measured


def write_folder(monitor: Monitor, analyses: Mapping[str, Measured]) -> None:
    """The analyses as the baseline folder, replaced whole: per analysis its statistics and its
    report, and the manifest of what they measured. The caller holds the folder's lock."""
    assert monitor.baseline is not None
    files: Dict[str, bytes] = {}
    for kind, measured in analyses.items():
        files[statistics_path(monitor.baseline, kind).name] = measured.statistics.to_bytes()
        report = (group_report_document(kind, measured.statistics, measured.statistics.groups) if measured.by_group
                  else measured.report_document())
        files[f"{kind}.json"] = json_text(report).encode("utf-8")
    measured_by_kind = {kind: {**measured_facts(monitor.analyses[kind]), "rows": int(measured.statistics.rows)}
                        for kind, measured in analyses.items()}
    try:
        write_baseline(monitor.baseline, files, measured_by_kind, __version__)
    except OSError as error:
        raise InputError(f"{monitor.baseline}: cannot write the baseline: {error.strerror or error}") from None


def refuse_other_measures(monitor: Monitor) -> None:
    """InputError naming every way this monitor measures otherwise than the baseline folder did."""
    assert monitor.baseline is not None
    try:
        manifest = read_manifest(monitor.baseline)
    except ValueError as error:
        raise InputError(f"{error}; write the baseline again with --write-baseline") from None
    if manifest is None:  # written before baselines recorded what they measured
        return
    current = {kind: measured_facts(analysis) for kind, analysis in monitor.analyses.items()}
    found = differences(manifest["analyses"], current)
    if found:
        raise InputError(f"{monitor.baseline / MANIFEST}: the baseline measured otherwise than {monitor.path} "
                         f"does: {'; '.join(found)}; write a new baseline with --write-baseline, or point "
                         "baseline at the folder written for this monitor")


# ----------------------------------------------------------------------------- a stored period

InHand = Mapping[int, Tuple[Mapping[str, Array], int, int]]  # window id -> this run's columns and its slice


def _window_key(records: Sequence[Tuple[int, bytes]]) -> str:
    return json.dumps([[start, hashlib.sha256(record).hexdigest()] for start, record in records])


def period_baseline(writer: HistoryWriter, monitor: Monitor, period: BaselinePeriod, in_hand: InHand) -> Baseline:
    """The merge of the stored windows' statistics in the period. A kind whose merged statistics
    need a second pass over the rows (the regression's spread around the merged mean) gathers it
    when this run holds every window of the period (`in_hand`), and stores it for later runs over
    the same stored windows."""
    assert monitor.windows is not None and monitor.history is not None
    layout = monitor.windows.text
    windows = writer.windows_between(layout, period.start, period.end, period.first)
    if not windows:
        raise InputError(f"{monitor.path}: baseline: no stored window {period.text} in {monitor.history}; run "
                         "over data that holds the baseline period first")
    ids = [window[0] for window in windows]
    source = f"{len(ids)} stored windows ({period.text})"
    analyses: Dict[str, Measured] = {}
    unverified: List[str] = []
    for kind, analysis in monitor.analyses.items():
        records = writer.analysis_records(ids, kind)
        for (_, stored), window in zip(records, windows):
            if stored != measured_facts(analysis):
                raise InputError(f"{monitor.history}: the {kind} analysis of the stored window starting "
                                 f"{bound_text(layout, window[1])} measured {stored}, this monitor measures "
                                 f"{measured_facts(analysis)}: run again over the baseline period")
        statistics_class = ANALYSIS_KINDS[kind].statistics
        stored_statistics = []
        for (record, _), window in zip(records, windows):
            try:
                statistics = statistics_class.from_bytes(record)
                statistics.rows  # read now: a damaged record is refused here, naming its window
            except ValueError as error:
                raise InputError(f"{monitor.history}: the {kind} statistics of the stored window starting "
                                 f"{bound_text(layout, window[1])} are damaged ({error}); run again over the "
                                 "baseline period to store them anew") from None
            stored_statistics.append(statistics)
            if not getattr(statistics, "verified", True):  # a feature record always carries its checksum
                unverified.append(f"the {kind} statistics of the stored window starting {bound_text(layout, window[1])}")
        try:
            merged = functools.reduce(lambda first, second: first.merge(second), stored_statistics)
        except ValueError as error:
            raise InputError(f"{monitor.history}: the {kind} statistics of the stored windows {period.text} do not "
                             f"merge ({error}); run again over the baseline period") from None
        if ANALYSIS_KINDS[kind].per_column:
            analyses[kind] = per_column(analysis, merged)
            continue
        second_pass = ANALYSIS_KINDS[kind].second_pass
        arguments: Tuple[Any, ...] = ()
        if second_pass is not None and len(records) > 1:
            key = _window_key([(window[1], record) for window, (record, _) in zip(windows, records)])

            def gather_part(window: int) -> Any:
                columns, start, stop = in_hand[window]
                # Each window's sampling groups count its rows from 0, as its gather did.
                kept, _ = analysis_rows(analysis, columns, start, stop)  # the rows its first pass kept
                return second_pass.gather(merged, kept[analysis.columns[second_pass.role]])

            arguments = (_second_pass(writer, monitor, key, ids, in_hand, gather_part, second_pass),)
        try:
            report = ordered(kind, merged.finalise(*arguments))
            errors = merged.standard_errors(*arguments)
        except (TypeError, ValueError) as error:
            raise InputError(f"{monitor.path}: baseline {period.text}: the {kind} analysis of its "
                             f"{merged.rows} rows has no report: {error}") from None
        analyses[kind] = one_facet(analysis, merged, report, errors)
    bounds = [(window[1], window[2]) for window in windows]
    return Baseline(source, analyses, {kind: source for kind in monitor.analyses}, [], unverified, False, ids, bounds)


def _second_pass(writer: HistoryWriter, monitor: Monitor, key: str, ids: Sequence[int], in_hand: InHand,
                 gather_part: Callable[[int], Any], second_pass: SecondPass) -> Any:
    stored = writer.stored_spread(key)
    if stored is not None:
        return second_pass.statistics(stored)
    if not all(window in in_hand for window in ids):
        raise InputError(f"{monitor.path}: baseline: {second_pass.needed_for}, gathered from their rows; this "
                         "run's data does not hold every window of the period: run once over data that does")
    merged = functools.reduce(lambda first, second: first.merge(second), [gather_part(window) for window in ids])
    writer.store_spread(key, merged.to_bytes())
    return merged
