"""Each analysis of a run gathered over each window's rows: one gather of its statistics per
window (the report is their finalised metrics, the data summary their counts, the standard errors
their spread over sampling groups). An analysis of every group of a feature is one analysis too,
whose results are keyed by group; an analysis of one facet has the one key `ONE_FACET`; the
features analysis (a per-column kind, `command.feature_checks`) has its results keyed by column.

Every count and rate in a summary is one the native analysis used: the rows it put in each facet,
the rows it labelled positive, the class totals it compared; and the rows it left out.

Missing cells (see `files.data_files`) follow the monitor's policy, `[data] missing`: "error"
refuses the first column an analysis reads that holds any, before anything is gathered; "drop"
leaves a row out of each analysis that reads a column missing there, and of no other (a row whose
time is missing has no window: it is left out of every analysis). A per-column kind measures the
missing cells of its columns: no policy applies to them."""

from __future__ import annotations

import collections
import concurrent.futures
import contextlib
import functools
import itertools
import math
import sys
from dataclasses import dataclass, field
from typing import Any, Dict, Hashable, List, Mapping, Optional, Sequence, Set, Tuple

import numpy as np

from .. import _native
from ..analyses.feature_groups import ordered as ordered_groups
from ..analyses.columns import LABEL_RULES, labelled
from ..analyses.kinds import ANALYSIS_KINDS, RULE_KEYS, by_group_statistics
from ..analyses.missing_values import MissingValueError, by_row_number, rows_for_analysis
from ..analyses.statistics import ColumnProfile
from ..drift.rules import Report, ordered
from ..files.data_files import Array, ColumnLabel, DataColumns, Progress
from ..input_error import InputError
from . import feature_checks
from .group_names import group_json, group_text
from .monitor_file import Analysis, Monitor

ONE_FACET: Hashable = None  # the key of an analysis' only result when it measures one facet


@dataclass
class Result:
    """One report of an analysis: of its one facet, or of one group of a feature against the rest."""

    statistics: Any  # what the report is finalised from
    report: Optional[Report]  # keys in table order; None where these rows have none
    error: Optional[str] = None  # why there is no report (an empty facet), as the analysis says it
    known_errors: Optional[Dict[str, float]] = field(default=None, repr=False)
    known_fields: Optional[Mapping[str, Any]] = field(default=None, repr=False)

    @functools.cached_property
    def errors(self) -> Dict[str, float]:
        """The report's standard errors, from the statistics' sampling groups."""
        if self.known_errors is not None:
            return self.known_errors
        found: Dict[str, float] = self.statistics.standard_errors()
        return found

    @functools.cached_property
    def fields(self) -> Mapping[str, Any]:
        """The counts and totals of its statistics record, read once however often it is checked."""
        if self.known_fields is not None:
            return self.known_fields
        found: Mapping[str, Any] = _native.record_fields(self.statistics.to_bytes())
        return found

    @property
    def rows(self) -> int:
        """The rows the result measured: facet a's rows for a group."""
        return int(self.statistics.rows)


@dataclass
class Measured:
    """An analysis over one window's rows (or over what a baseline holds): its statistics as
    stored, its results by key and the summary of the data it saw."""

    kind: str
    statistics: Any  # the statistics, or the statistics by group
    keys: List[Hashable]  # the reported keys: [ONE_FACET], the chosen groups in order, or every group
    present: Set[Hashable]  # the keys that hold rows
    summary: Dict[str, Any]
    by_group: bool = False
    _results: Dict[Hashable, Result] = field(default_factory=dict, repr=False)
    errors_known: bool = True  # False: a baseline stored without statistics, checked by the rule alone

    def result(self, key: Hashable) -> Result:
        """The result of one key; for a group without rows, what its empty indicator gives."""
        if key not in self._results:
            assert self.by_group, "one facet has its one result from the gather"
            statistics = self.statistics.statistics(key)
            try:
                self._results[key] = Result(statistics, ordered(self.kind, statistics.finalise()))
            except TypeError as failure:  # an empty facet or rest: the analysis' text
                self._results[key] = Result(statistics, None, str(failure))
        return self._results[key]

    def report_document(self) -> Any:
        """What the analysis' report file holds: the one facet's report, each group's report (or
        error), or each column's report."""
        if self.by_group:
            return group_report_document(self.kind, self.statistics, self.keys)
        if self.keys == [ONE_FACET]:
            return self.result(ONE_FACET).report
        return {str(key): self.result(key).report for key in self.keys}

    def stored_report(self) -> Tuple[Optional[Report], Optional[Dict[str, float]], Optional[str]]:
        """The report, standard errors and error a history stores of a window's analysis: a
        per-column kind's reports flattened, as "<column>/<key>"."""
        if self.keys == [ONE_FACET]:
            result = self.result(ONE_FACET)
            return result.report, None if result.report is None else result.errors, result.error
        flat = {f"{key}/{name}": value for key in self.keys for name, value in (self.result(key).report or {}).items()}
        return flat, None, None

    def group_rows(self, key: Hashable) -> int:
        """The rows of a group (its facet a), from its statistics."""
        return int(summary_fields(self.kind, self.result(key).statistics)["facet_a_rows"])


def measured_facts(analysis: Analysis) -> Dict[str, Any]:
    """What must agree between a baseline and the analyses checked against it (between windows
    merged into one baseline too): its columns, labels and options, and for every group of a
    feature the features and the chosen facets. As JSON gives them back: facets as lists."""
    facts: Dict[str, Any] = {"columns": dict(analysis.columns), "labels": dict(analysis.labels),
                             "options": dict(analysis.options)}
    if analysis.rules:  # absent under the module's own rules, as before rules could be chosen
        facts["rules"] = dict(analysis.rules)
    if analysis.groups is not None:
        facts["groups"] = {"features": list(analysis.groups.features),
                           "facets": None if analysis.groups.facets is None
                           else [list(facet) if isinstance(facet, tuple) else facet for facet in analysis.groups.facets]}
    return facts


def _finite(value: Any) -> Any:
    """Rates for strict JSON: null where a rate has no rows."""
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    return None if isinstance(value, float) and not math.isfinite(value) else value


def summary_fields(kind: str, statistics: Any, fields: Optional[Mapping[str, Any]] = None) -> Dict[str, Any]:
    """The rows and rates the analysis used, read from the fields of its statistics record (or
    `fields`, when they were read)."""
    if fields is None:
        fields = ANALYSIS_KINDS[kind].fields(statistics.to_bytes())
    return {"rows": fields["rows"], **ANALYSIS_KINDS[kind].summary(fields)}


def _group_summary(measured: Measured, key: Hashable) -> Dict[str, Any]:
    """A group's rows (its facet a), the rest's and the rates the analysis used."""
    counts = summary_fields(measured.kind, measured.result(key).statistics)
    del counts["rows"]
    return {"group": group_json(key), "name": group_text(key), "rows": counts["facet_a_rows"], **_finite(counts)}


def one_facet(analysis: Analysis, statistics: Any, report: Optional[Report] = None,
              known_errors: Optional[Dict[str, float]] = None) -> Measured:
    """The measured analysis of one facet from its gathered (or merged) statistics, finalised unless
    `report` is given; its report is None with the analysis' text where these rows have none."""
    fields = ANALYSIS_KINDS[analysis.kind].fields(statistics.to_bytes())
    try:
        finalised = report if report is not None else ordered(analysis.kind, statistics.finalise())
        result = Result(statistics, finalised, None, known_errors, fields)
    except (TypeError, ValueError) as error:  # these rows have no value of the metrics (an empty facet)
        result = Result(statistics, None, str(error), known_fields=fields)
    summary = {"columns": dict(analysis.columns), **summary_fields(analysis.kind, statistics, fields)}
    return Measured(analysis.kind, statistics, [ONE_FACET], {ONE_FACET}, summary, False, {ONE_FACET: result})


def per_column(analysis: Analysis, statistics: Any) -> Measured:
    """The measured analysis of a per-column kind from its gathered (merged, stored) statistics:
    a result per column, keyed by its name."""
    reports = feature_checks.column_reports(statistics)
    keys: List[Hashable] = list(analysis.columns)
    results: Dict[Hashable, Result] = {key: Result(statistics, reports[str(key)], None, {}) for key in keys}
    summary = {"columns": dict(analysis.columns), **summary_fields(analysis.kind, statistics)}
    return Measured(analysis.kind, statistics, keys, set(keys), summary, False, results)


def every_group(analysis: Analysis, statistics: Any) -> Measured:
    """The measured analysis of every group from its by-group statistics."""
    assert analysis.groups is not None
    try:
        keys = list(statistics.finalise(analysis.groups.facets))
    except (TypeError, ValueError) as error:
        raise InputError(f"analysis {analysis.kind} (every group of {', '.join(analysis.groups.features)}): "
                         f"{error}") from None
    measured = Measured(analysis.kind, statistics, keys, set(statistics.groups), {}, True)
    measured.summary = {"columns": {**analysis.columns, "feature": list(analysis.groups.features)},
                        "rows": statistics.rows, "min_rows": analysis.groups.min_rows,
                        "groups": [_group_summary(measured, key) for key in keys]}
    return measured


def group_report_document(kind: str, statistics: Any, groups: Sequence[Hashable]) -> Dict[str, Any]:
    """The report file of a by-group analysis: each group's metrics in table order, or the
    analysis' error text where its facet or the rest has no rows."""
    entries = []
    for group, report in zip(groups, statistics.finalise(groups).values()):
        entries.append({"group": group_json(group),
                        **({"error": report} if isinstance(report, str) else {"report": ordered(kind, report)})})
    return {"groups": entries}


def group_keys(latest: Measured, baseline: Measured, analysis: Analysis) -> List[Hashable]:
    """The groups a check of every group goes through: the chosen ones in their order, or every
    group either side holds, in sorted order."""
    assert analysis.groups is not None
    if analysis.groups.facets is None:
        return ordered_groups(dict.fromkeys([*latest.keys, *baseline.keys]))
    return list(latest.keys)


def _described(analysis: Analysis) -> str:
    return ", ".join(f"{role.replace('_', ' ')} {column!r}" for role, column in analysis.columns.items())


# The analyses' short texts, and what the command says of them.
_EMPTY_FACET = ("no deviation", "no deviaton")
_TYPES_DIFFER = "Type between y_true and y_pred do not match"
_TEXT_REFUSED = "Data of type String is not supported"
_VALUES_LISTED = 10  # a column with more distinct values shows its most common few, counted
_VALUES_COUNTED = 5


def _values_text(values: Array) -> str:
    """The values a column holds, for a message: all of them when few, else the most common few
    with their rows (text), or their range (numbers)."""
    if values.dtype.kind in "USO":
        counts = collections.Counter(values.tolist())
        if len(counts) <= _VALUES_LISTED:
            return "values: " + ", ".join(repr(value) for value in sorted(counts, key=str))
        common = ", ".join(f"{value!r} ({rows:,} rows)" for value, rows in counts.most_common(_VALUES_COUNTED))
        return f"{len(counts):,} values, the most common {common}"
    distinct = np.unique(values[~np.isnan(values)] if values.dtype.kind == "f" else values)  # NaN is in no facet
    if len(distinct) <= _VALUES_LISTED:
        return "values: " + ", ".join(repr(value) for value in distinct.tolist())
    return f"{len(distinct):,} values from {distinct[0].item()!r} to {distinct[-1].item()!r}"


def _empty_facet(analysis: Analysis, data: Mapping[str, Array], measured: Measured) -> str:
    """Which side of the facet holds no row, with the values of the feature column."""
    column, label = analysis.columns["feature"], analysis.labels["facet"]
    values = _values_text(data[column])
    text = data[column].dtype.kind in "USO"
    if measured.summary.get("facet_a_rows") == 0:
        if text:
            return f"facet {label!r} matches no row of {column!r} ({values})"
        return (f"facet {label!r} takes no row of {column!r}: no row equals it as a label, nor reaches it as a "
                f"threshold ({values})")
    if text:
        return f"every row of {column!r} is facet {label!r}: no other rows to compare it with ({values})"
    return (f"facet {label!r} takes every row of {column!r} (as a label each equals it, as a threshold each "
            f"reaches it): no other rows to compare it with ({values})")


def _explained(analysis: Analysis, data: Mapping[str, Array], error: str) -> str:
    """The analysis' text with what it means for these columns: which column holds text."""
    text_columns = [f"{role.replace('_', ' ')} column {column!r}" for role, column in analysis.columns.items()
                    if data[column].dtype.kind in "USO"]
    if text_columns and (_TYPES_DIFFER in error or _TEXT_REFUSED in error):
        verb = "holds" if len(text_columns) == 1 else "hold"
        return (f"{error}: the {' and the '.join(text_columns)} {verb} text; the {analysis.kind} analysis reads "
                "numbers (0 and 1 for classes)")
    return error


def policed_columns(analysis: Analysis) -> List[str]:
    """The columns whose missing cells the monitor's policy refuses or drops: those an analysis
    reads, except a per-column kind's, whose missing cells it measures."""
    return [] if ANALYSIS_KINDS[analysis.kind].per_column else used_columns(analysis)


def used_columns(analysis: Analysis) -> List[str]:
    """The columns an analysis reads, each once."""
    features = analysis.groups.features if analysis.groups is not None else ()
    return list(dict.fromkeys([*analysis.columns.values(), *features]))


def column_labels(monitor: Monitor) -> Dict[str, List[ColumnLabel]]:
    """The labels the monitor puts on each column, for the data file's schema to be checked by."""
    labels: Dict[str, List[ColumnLabel]] = {}
    for analysis in monitor.analyses.values():
        where = f"{monitor.path}: analyses.{analysis.kind}."
        for key, role in ANALYSIS_KINDS[analysis.kind].labels:
            if key in analysis.labels:
                labels.setdefault(analysis.columns[role], []).append(
                    ColumnLabel(where + key, analysis.labels[key], facet=key == "facet"))
        if analysis.groups is not None and analysis.groups.facets is not None:
            for position, column in enumerate(analysis.groups.features):
                for facet in analysis.groups.facets:
                    value = facet[position] if isinstance(facet, tuple) else facet
                    labels.setdefault(column, []).append(ColumnLabel(where + "facets", value))
    return labels


def apply_missing_policy(monitor: Monitor, data: DataColumns) -> DataColumns:
    """The data as the analyses take it under the monitor's policy: under "error", InputError for
    the first column an analysis reads (its time first) that holds a missing cell; under "drop",
    without the rows whose time is missing (the other missing cells are left out per analysis)."""
    time = monitor.windows.time if monitor.windows is not None else None
    if monitor.missing == "error":
        for analysis in monitor.analyses.values():
            try:
                rows_for_analysis(data.columns, [*([time] if time else []), *policed_columns(analysis)], data.missing,
                                  "error", data.path)
            except MissingValueError as error:
                raise InputError(str(error)) from None
        return data
    if time is None or time not in data.missing:
        return data
    untimed = data.missing[time]
    kept = data.taken(~untimed.mask)
    kept.dropped_everywhere = untimed.count
    return kept


def analysis_rows(analysis: Analysis, data: Mapping[str, Array], start: int, stop: int) -> Tuple[Dict[str, Array], int]:
    """The columns an analysis reads over rows [start, stop) of `data`, without the rows where one
    of them is missing (only "drop" leaves any by then), and how many rows were left out."""
    used = used_columns(analysis)
    columns = {name: data[name][start:stop] for name in used}
    missing = data.missing if isinstance(data, DataColumns) else {}
    in_rows = {}
    for name in used:
        if name in missing and (mask := missing[name].mask[start:stop]).any():
            in_rows[name] = by_row_number(mask)
    return rows_for_analysis(columns, used, in_rows, "drop", getattr(data, "path", "data"))


def _with_dropped(summary: Dict[str, Any], dropped: int) -> Dict[str, Any]:
    """The summary with the rows left out next to the rows used."""
    head: Dict[str, Any] = {key: summary[key] for key in ("columns", "rows") if key in summary}
    return {**head, "dropped_rows": dropped, **{key: value for key, value in summary.items() if key != "dropped_rows"}}


def _gather(analysis: Analysis, data: Mapping[str, Array], start: int, stop: int,
            profiles: Mapping[str, ColumnProfile]) -> Measured:
    if ANALYSIS_KINDS[analysis.kind].per_column:
        columns, dropped = feature_checks.feature_columns(analysis, data, start, stop), 0
        measured = per_column(analysis, feature_checks.gather(analysis, columns))
    else:
        columns, dropped = analysis_rows(analysis, data, start, stop)
        measured = _gather_rows(analysis, columns, profiles)
    if isinstance(data, DataColumns):  # rows from a data file, under the monitor's policy
        measured.summary = _with_dropped(measured.summary, dropped)
    return measured


def labelled_roles(analysis: Analysis, columns: Mapping[str, Array]) -> Tuple[Dict[str, Array], Dict[str, Any]]:
    """Each role's column and each label key's label as the analysis reads them: under a chosen
    rule, the column's 0/1 indicators with the label 1 (``analyses.columns.labelled``)."""
    kind = ANALYSIS_KINDS[analysis.kind]
    arrays = {role: columns[analysis.columns[role]] for role in kind.columns}
    labels = dict(analysis.labels)
    for key, role in kind.labels:
        if key in analysis.rules:
            arrays[role], labels[key] = labelled(arrays[role], labels[key], analysis.rules[key])
    return arrays, labels


def _gather_rows(analysis: Analysis, columns: Mapping[str, Array], profiles: Mapping[str, ColumnProfile]) -> Measured:
    kind = ANALYSIS_KINDS[analysis.kind]
    by_role, chosen = labelled_roles(analysis, columns)
    if analysis.groups is not None:
        features = [columns[column] for column in analysis.groups.features]
        arrays = [by_role[role] for role in kind.columns[1:]]
        labels = [chosen[key] for key, _ in kind.labels[1:]]
        try:
            statistics = by_group_statistics(analysis.kind).gather(features if len(features) > 1 else features[0],
                                                                 *arrays, *labels)
        except (TypeError, ValueError) as error:
            raise InputError(f"analysis {analysis.kind} (every group of {', '.join(analysis.groups.features)}): "
                             f"{_explained(analysis, columns, str(error))}") from None
        measured = every_group(analysis, statistics)
    else:
        labels = [chosen[key] for key, _ in kind.labels]
        try:
            statistics = kind.statistics.gather(*(by_role[role] for role in kind.columns),
                                                *labels, **profiles, **analysis.options)
        except (TypeError, ValueError) as error:
            raise InputError(f"analysis {analysis.kind} ({_described(analysis)}): "
                             f"{_explained(analysis, columns, str(error))}") from None
        measured = one_facet(analysis, statistics)
    return measured


def _at_once(analysis: Analysis, data: Mapping[str, Array], slices: Sequence[Tuple[int, int]],
             profiles: Mapping[str, ColumnProfile]) -> Optional[List[Measured]]:
    """The analysis of every window in one native call over the whole columns, the same as a gather
    window by window gives: for an analysis of one facet whose columns are NumPy arrays of numbers
    that the data file's reader found to hold no missing cell (none to refuse or drop, and none to
    scan for again). A window whose gather fails is gathered alone, for its error. None where this
    does not apply: the caller gathers window by window."""
    kind = ANALYSIS_KINDS[analysis.kind]
    used = used_columns(analysis)
    if kind.per_column or analysis.groups is not None or not isinstance(data, DataColumns) or any(
            name in data.missing for name in used):
        return None
    columns = {name: data[name] for name in used}
    if not all(isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype.kind in "fi"
               for values in columns.values()):
        return None
    by_role, chosen = labelled_roles(analysis, columns)
    windows = (np.array([start for start, _ in slices], dtype=np.int64),
               np.array([stop for _, stop in slices], dtype=np.int64))
    found = kind.statistics._gather_windows(*(by_role[role] for role in kind.columns),
                                            *(chosen[key] for key, _ in kind.labels), windows, **profiles,
                                            **analysis.options)
    if found is None:
        return None
    gathered = []
    for (start, stop), statistics in zip(slices, found):
        if statistics is None:
            gathered.append(_gather(analysis, data, start, stop, profiles))
            continue
        measured = one_facet(analysis, statistics)
        measured.summary = _with_dropped(measured.summary, 0)
        gathered.append(measured)
    return gathered


def _profiles(analysis: Analysis, data: Mapping[str, Array]) -> Dict[str, ColumnProfile]:
    """Each labelled column's profile over all rows of the run (those the analysis keeps), so that
    every window is labelled as the whole column is: a two-valued column whose window holds one
    value stays labelled by equality."""
    kind = ANALYSIS_KINDS[analysis.kind]
    if not kind.labels:
        return {}
    columns, _ = analysis_rows(analysis, data, 0, max((len(values) for values in data.values()), default=0))
    by_role, _ = labelled_roles(analysis, columns)
    return {f"{role}_profile": ColumnProfile.gather(by_role[role]) for _, role in kind.labels}


def gather_all_rows(analysis: Analysis, data: Mapping[str, Array]) -> Measured:
    """The analysis of every row of `data`, with a report: an analysis without one is an input error."""
    rows = max((len(values) for values in data.values()), default=0)
    at_once = _at_once(analysis, data, [(0, rows)], {})
    measured = _gather(analysis, data, 0, rows, {}) if at_once is None else at_once[0]
    if measured.keys == [ONE_FACET] and measured.result(ONE_FACET).report is None:
        error = str(measured.result(ONE_FACET).error)
        if error.lower().startswith(_EMPTY_FACET) and "facet" in analysis.labels:
            error = f"{error}: {_empty_facet(analysis, data, measured)}"
        raise InputError(f"analysis {analysis.kind} ({_described(analysis)}): {error}")
    return measured


# Past a few threads the workers mostly wait on the interpreter lock between their native calls;
# PyPy's emulation of the C API holds it longer per call.
_MOST_WORKERS = 8 if sys.implementation.name == "cpython" else 4

_Call = Tuple[Analysis, int, int, Mapping[str, ColumnProfile]]


def _in_order(pool: Optional[concurrent.futures.ThreadPoolExecutor], data: Mapping[str, Array],
              calls: Sequence[_Call]) -> List[Measured]:
    """Each call's window analysis, in the calls' order; the first error in that order is raised, as
    one call after another would raise it."""
    if pool is None:
        return [_gather(analysis, data, start, stop, profiles) for analysis, start, stop, profiles in calls]
    futures = [pool.submit(_gather, analysis, data, start, stop, profiles)
               for analysis, start, stop, profiles in calls]
    try:
        return [future.result() for future in futures]
    finally:
        for future in futures:
            future.cancel()  # after an error: the calls not yet begun


def gather_windows(monitor: Monitor, data: Mapping[str, Array], slices: Sequence[Tuple[int, int]],
                   progress: Progress) -> List[Dict[str, Measured]]:
    """Every analysis of every window, from its own contiguous slice of the rows in window order.
    A run without windows is one window: there an analysis without a report is an input error.
    Windows gather at once on a pool of threads, every analysis of every window; results and the
    first error come in the order of one analysis after another, window by window."""
    gathered: List[Dict[str, Measured]] = [{} for _ in slices]
    with contextlib.ExitStack() as stack:
        stack.callback(progress.clear)
        if monitor.windows is None:
            rows = max((len(values) for values in data.values()), default=0)
            for kind, analysis in monitor.analyses.items():
                progress.show(f"running the {kind} analysis on {rows:,} rows")
                gathered[0][kind] = gather_all_rows(analysis, data)
            return gathered
        progress.show(f"gathering {len(monitor.analyses)} analyses over {len(slices):,} windows")
        profiles = {kind: _profiles(analysis, data) if len(slices) > 1 else {}
                    for kind, analysis in monitor.analyses.items()}
        try:
            at_once = {kind: _at_once(analysis, data, slices, profiles[kind])
                       for kind, analysis in monitor.analyses.items()}
        except InputError:
            # Gathered window by window below, every analysis, so that the first error in their
            # order is the one raised.
            at_once = {kind: None for kind in monitor.analyses}
        calls: List[_Call] = []
        for kind, analysis in monitor.analyses.items():
            found = at_once[kind]
            if found is None:
                calls.extend((analysis, start, stop, profiles[kind]) for start, stop in slices)
                continue
            for index, measured in enumerate(found):
                gathered[index][kind] = measured
        workers = min(_native.thread_count(), len(calls), _MOST_WORKERS)
        pool = stack.enter_context(concurrent.futures.ThreadPoolExecutor(workers)) if workers > 1 else None
        for (analysis, _, _, _), index, measured in zip(calls, itertools.cycle(range(len(slices))),
                                                         _in_order(pool, data, calls)):
            gathered[index][analysis.kind] = measured
        # In the monitor's order of analyses, as the windows' reports and history list them.
        return [{kind: window[kind] for kind in monitor.analyses} for window in gathered]


def take_errors(gathered: Sequence[Mapping[str, Measured]]) -> None:
    """Every window's standard errors at once, on every core (one native call), for the history to
    store: what each result's `errors` gives one at a time."""
    pending = [result for window in gathered for measured in window.values() if measured.keys == [ONE_FACET]
               for result in (measured.result(ONE_FACET),) if result.report is not None and result.known_errors is None]
    for result, errors in zip(pending, _native.standard_errors_of([result.statistics.to_bytes() for result in pending])):
        result.known_errors = errors


def merged_summaries(monitor: Monitor, gathered: Sequence[Mapping[str, Measured]],
                     dropped_everywhere: int = 0) -> Dict[str, Dict[str, Any]]:
    """The data summary of each analysis over every window of the run: its statistics merged, and
    the rows it left out (in its windows, and `dropped_everywhere`, which have no window)."""
    summaries: Dict[str, Dict[str, Any]] = {}
    for kind, analysis in monitor.analyses.items():
        windows = [window[kind] for window in gathered]
        if len(windows) == 1:
            summaries[kind] = dict(windows[0].summary)
        elif windows:
            statistics = [measured.statistics for measured in windows]
            at_once = getattr(type(statistics[0]), "merged", None)  # the records of one facet: in one call
            merged = (at_once(statistics) if at_once is not None else
                      functools.reduce(lambda first, second: first.merge(second), statistics))
            summaries[kind] = {"columns": dict(analysis.columns), **summary_fields(kind, merged)}
        if windows and "dropped_rows" in windows[0].summary:
            summaries[kind] = _with_dropped(summaries[kind], dropped_everywhere + sum(
                measured.summary["dropped_rows"] for measured in windows))
        if windows and ANALYSIS_KINDS[kind].labels:
            summaries[kind]["labels"] = labelling(analysis, windows[0])
    return summaries


_LABEL_NAMES = {"facet": "facet a", "ground_truth_label": "positive", "prediction_label": "predicted positive"}


def labelling(analysis: Analysis, measured: Measured) -> Dict[str, Dict[str, Any]]:
    """How each label labelled its column: the rule (chosen, or the module's for these values, read
    from the statistics), and a line that says it, such as "facet a: sex == 2 (a label: the column
    holds two values)". Every window of a run is labelled as its whole column, so one tells."""
    kind = ANALYSIS_KINDS[analysis.kind]
    if measured.by_group:
        present = [key for key in measured.keys if key in measured.present]
        statistics = measured.result(present[0]).statistics if present else None
    else:
        statistics = measured.statistics
    try:
        fields = {} if statistics is None else _native.record_fields(statistics.to_bytes())
    except ValueError:
        fields = {}
    described: Dict[str, Dict[str, Any]] = {}
    for key, role in kind.labels:
        if key not in analysis.labels:
            continue  # the facet of a check of every group: each group's own value
        column, value, chosen = analysis.columns[role], analysis.labels[key], analysis.rules.get(key)
        mode = fields.get(f"{role}_mode")
        if chosen is not None:
            rule, why = chosen, f'chosen: {RULE_KEYS[key]} = "{chosen}"'
        elif mode in ("text", "label"):
            rule, why = "equal", "texts compare equal" if mode == "text" else "a label: the column holds two values"
        elif mode == "threshold":
            rule, why = "at_least", "a threshold: the column does not hold exactly two values"
        else:
            rule, why = None, "the module's rule"
        operator = "==" if rule is None else LABEL_RULES[rule]
        described[key] = {"column": column, "value": value, "rule": rule, "chosen": chosen is not None,
                          "text": f"{_LABEL_NAMES[key]}: {column} {operator} {value!r} ({why})"}
    return described
