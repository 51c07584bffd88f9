"""Bias analyses of every group of a feature in the run command: one gather of the by-group
statistics, each group's report and summary, the baseline folder's group report and statistics, and
each check made once per group with that group's standard errors.

A group is checked when the baseline and the latest data both hold it with a report (its facet and
the rest both have rows) and at least ``min_rows`` rows; every other group is reported with the
reason it was not checked (new in the latest data, missing from it, too few rows, an empty facet),
never passed silently."""

from __future__ import annotations

import hashlib
import json
import math
import pathlib
import re
from typing import Any, Dict, Hashable, List, Mapping, NamedTuple, Optional, Sequence, Tuple

from .. import _native
from ..analyses.kinds import ANALYSIS_KINDS
from ..files.data_files import Array
from ..drift.rules import ordered
from ..analyses.feature_groups import ordered as ordered_groups
from ..input_error import InputError
from .monitor_file import Analysis, Check
from ..drift.noise import check_values
from ..files.report_files import write_json, write_text
from ..reports.run_page import CheckView, GroupRow, GroupTable
from ..analyses.statistics import DataBiasByGroupStatistics, ModelBiasByGroupStatistics
from ..files.statistics_files import statistics_path, write_statistics

GROUP_STATISTICS: Dict[str, Any] = {"data-bias": DataBiasByGroupStatistics, "model-bias": ModelBiasByGroupStatistics}

_UNSAFE = re.compile(r"[^A-Za-z0-9._-]+")
_NAME_LENGTH = 80  # of a verdict file name's readable part


class GroupsAnalysed(NamedTuple):
    statistics: Any  # DataBiasByGroupStatistics or ModelBiasByGroupStatistics over all rows
    groups: List[Hashable]  # the reported groups: the chosen facets in their order, or every group
    summary: Dict[str, Any]


def group_text(group: Hashable) -> str:
    """A group as people read it: its value, the values of an intersection joined by ' × '."""
    if isinstance(group, tuple):
        return " × ".join(group_text(value) for value in group)
    return group if isinstance(group, str) else repr(group)


def group_json(group: Hashable) -> Any:
    """A group in strict JSON: a number or text, a list for an intersection, a float that is not
    finite as its text."""
    if isinstance(group, tuple):
        return [group_json(value) for value in group]
    if isinstance(group, float) and not math.isfinite(group):
        return repr(group)
    return group


def verdict_names(groups: Sequence[Hashable]) -> Dict[Hashable, str]:
    """A file name for each group's verdict: its text made of letters, digits, '.', '_' and '-'
    only (never a path outside the check's folder), with a digest of the value where it had to
    change or would repeat another group's name."""
    names: Dict[Hashable, str] = {}
    used = set()
    for group in groups:
        text = group_text(group)
        name = _UNSAFE.sub("_", text)[:_NAME_LENGTH].lstrip(".")
        if name != text or not name or name in used:
            digest = hashlib.sha256(json.dumps(group_json(group)).encode()).hexdigest()[:10]
            name = f"{name}-{digest}" if name else digest
        used.add(name)
        names[group] = name
    return names


def _finite(value: Any) -> Any:
    """Rates for strict JSON: null where a rate has no rows."""
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    return None if isinstance(value, float) and not math.isfinite(value) else value


def group_rows(kind: str, statistics: Any) -> Dict[str, Any]:
    """A group's rows (facet a), the rest's and the rates the analysis used, from its statistics."""
    fields = _native.record_fields(statistics.to_bytes())
    counts: Dict[str, Any] = _finite(ANALYSIS_KINDS[kind].summary(fields))
    return counts


def analyse_groups(analysis: Analysis, data: Mapping[str, Array]) -> GroupsAnalysed:
    """The by-group statistics of all rows, in one gather, with the data summary of each group."""
    assert analysis.groups is not None
    kind = ANALYSIS_KINDS[analysis.kind]
    features = [data[column] for column in analysis.groups.features]
    arrays = [data[analysis.columns[role]] for role in kind.columns[1:]]
    labels = [analysis.labels[key] for key, _ in kind.labels[1:]]
    try:
        statistics = GROUP_STATISTICS[analysis.kind].gather(features if len(features) > 1 else features[0],
                                                             *arrays, *labels)
        groups = list(statistics.finalise(analysis.groups.facets))
    except (TypeError, ValueError) as error:
        raise InputError(f"analysis {analysis.kind} (every group of {', '.join(analysis.groups.features)}): "
                         f"{error}") from None
    summary = {"columns": {**analysis.columns, "feature": list(analysis.groups.features)},
               "rows": statistics.rows, "min_rows": analysis.groups.min_rows,
               "groups": [_group_summary(analysis.kind, statistics, group) for group in groups]}
    return GroupsAnalysed(statistics, groups, summary)


def _group_summary(kind: str, statistics: Any, group: Hashable) -> Dict[str, Any]:
    counts = group_rows(kind, statistics.statistics(group))
    return {"group": group_json(group), "name": group_text(group), "rows": counts["facet_a_rows"], **counts}


def group_report(kind: str, statistics: Any, groups: Sequence[Hashable]) -> Dict[str, Any]:
    """The report file of a by-group analysis: each group's metrics in table order, or the
    analysis' error text where its facet or the rest has no rows."""
    entries = []
    for group, report in zip(groups, statistics.finalise(groups).values()):
        entries.append({"group": group_json(group),
                        **({"error": report} if isinstance(report, str) else {"report": ordered(kind, report)})})
    return {"groups": entries}


def write_group_baseline(folder: pathlib.Path, kind: str, analysed: GroupsAnalysed) -> None:
    # The statistics first, as for one facet: the report beside them is what they finalise to.
    write_statistics(statistics_path(folder, kind), analysed.statistics)
    write_json(folder / f"{kind}.json", group_report(kind, analysed.statistics, analysed.statistics.groups))


def load_group_baseline(folder: pathlib.Path, kind: str) -> Any:
    """The baseline's by-group statistics; InputError when the folder holds none (or those of one
    facet: the monitor changed since the baseline was written), or when the group report beside
    them is not the one they finalise to."""
    statistics = _load_group_statistics(folder, kind)
    path = folder / f"{kind}.json"
    try:
        # Compared as JSON text: a NaN of the report equals itself there.
        stored = json.dumps(json.loads(path.read_text(encoding="utf-8")))
    except OSError as error:
        raise InputError(f"{path}: cannot read the baseline report: {error.strerror or error}; run with "
                         "--write-baseline to write a new baseline") from None
    except ValueError:
        stored = ""
    if stored != json.dumps(group_report(kind, statistics, statistics.groups)):
        raise InputError(f"{path}: not the report of the statistics by group beside it "
                         f"({statistics_path(folder, kind).name}); write the baseline again with --write-baseline")
    return statistics


def _load_group_statistics(folder: pathlib.Path, kind: str) -> Any:
    path = statistics_path(folder, kind)
    try:
        return GROUP_STATISTICS[kind].from_bytes(path.read_bytes())
    except FileNotFoundError:
        raise InputError(f"{path}: missing: a check of every group needs the baseline's statistics by group; "
                         "run with --write-baseline to write a new baseline") from None
    except OSError as error:
        raise InputError(f"{path}: cannot read the baseline statistics: {error.strerror or error}") from None
    except ValueError:
        raise InputError(f"{path}: not statistics by group of the {kind} analysis (was the baseline written for "
                         "one facet?); run with --write-baseline to write a new baseline") from None


class GroupChecks(NamedTuple):
    views: List[CheckView]  # one per checked group, named "<check>/<verdict file name>"
    entries: Dict[str, Dict[str, Any]]  # view name -> its check's name, group and verdict file in the summary
    unchecked: List[Dict[str, Any]]  # {"check", "group", "name", "reason"} of every group not checked
    table: GroupTable


def check_groups(check: Check, analysis: Analysis, baseline: Any, latest: GroupsAnalysed, alert_on: str,
                 z: float, baseline_source: str, latest_source: str) -> GroupChecks:
    """The check made for every group, each with its own standard errors."""
    assert analysis.groups is not None
    chosen = analysis.groups.facets
    if chosen is None:
        groups = ordered_groups(dict.fromkeys([*latest.groups, *baseline.groups]))
    else:
        groups = list(latest.groups)
    present = {"baseline": set(baseline.groups), "latest": set(latest.statistics.groups)}  # groups with rows
    names = verdict_names(groups)
    views, entries, unchecked, rows = [], {}, [], []
    for group in groups:
        statistics = {"baseline": baseline.statistics(group), "latest": latest.statistics.statistics(group)}
        counts = {side: group_rows(check.kind, held)["facet_a_rows"] for side, held in statistics.items()}
        reason = _unchecked_reason(group, present, counts, analysis.groups.min_rows)
        reports = {side: _report(check.kind, held) for side, held in statistics.items()}
        if reason is None:
            errors = [f"{side}: {report}" for side, report in reports.items() if isinstance(report, str)]
            reason = "; ".join(errors) or None
        view = None
        if reason is None:
            try:
                noise = check_values(check.kind, reports["baseline"], reports["latest"],
                                     statistics["baseline"].standard_errors(),
                                     statistics["latest"].standard_errors(),
                                     threshold=check.threshold, metrics=check.metrics, z=z)
            except ValueError as error:
                raise InputError(f"check {check.name!r} ({check.kind}), group {group_text(group)!r}: "
                                 f"{error}") from None
            name = f"{check.name}/{names[group]}"
            view = CheckView(name, check.kind, check.metrics, check.threshold, reports["baseline"],
                             reports["latest"], noise, baseline_source, latest_source, alert_on)
            views.append(view)
            entries[name] = {"name": check.name, "group": group_json(group),
                             "verdict": f"verdicts/{check.name}/{names[group]}.json"}
        else:
            unchecked.append({"check": check.name, "group": group_json(group), "name": group_text(group),
                              "reason": reason})
        rows.append(GroupRow(group_text(group), counts["baseline"], counts["latest"], view, reason))
    return GroupChecks(views, entries, unchecked, GroupTable(check.name, check.kind, check.metrics, rows))


def _report(kind: str, statistics: Any) -> Any:
    try:
        return ordered(kind, statistics.finalise())
    except TypeError as failure:  # an empty facet or rest: the analysis' text
        return str(failure)


def _unchecked_reason(group: Hashable, present: Mapping[str, Any], counts: Mapping[str, int],
                      min_rows: int) -> Optional[str]:
    held = [side for side in ("baseline", "latest") if group in present[side]]
    if not held:
        return "no rows in the baseline nor in the latest data"
    if held == ["baseline"]:
        return "missing in the latest data"
    if held == ["latest"]:
        return "new in the latest data: not in the baseline"
    if min(counts.values()) < min_rows:
        return (f"fewer than {min_rows} rows (baseline {counts['baseline']}, latest {counts['latest']}): "
                "reported, not checked")
    return None


def write_group_verdicts(output: pathlib.Path, checks: GroupChecks) -> None:
    for view in checks.views:
        write_text(output / checks.entries[view.name]["verdict"], view.document)  # exactly as the check returned it
