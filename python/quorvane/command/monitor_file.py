"""Monitor files: the strict schema of the TOML file that describes a monitoring job (where the data
is, which columns hold what, which analyses to run, which drift checks to make and when a run
fails), read into plain values. Every problem raises `InputError` naming the file and the key at fault,
with the valid choices, before any data is read: thresholds finite and in their range, metric names
the check's own (with the nearest one), labels finite, paths without NUL."""

from __future__ import annotations

import datetime
import difflib
import math
import pathlib
import re
import sys
from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from ..drift import noise
from ..drift.rules import METRICS, checked_metrics, default_threshold_text
from ..analyses.columns import rule_problem
from ..analyses.features import DISTANCES
from ..analyses.kinds import ANALYSIS_KINDS, COLUMN_ROLES, RULE_KEYS
from ..analyses.missing_values import POLICIES as MISSING_POLICIES
from ..input_error import InputError
from ..times import parse_instant
from .windows import LATEST_SECOND, WindowLayout, layout_of, parse_every

if sys.version_info >= (3, 11):
    import tomllib
else:
    import tomli as tomllib

Label = Union[int, float, str]

CHECK_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*\Z")


Group = Union[Label, Tuple[Label, ...]]  # a value of the feature, or a tuple of values of an intersection

EVERY_GROUP = "*"

# A check's relative threshold t: 0 <= t <= THRESHOLD_LIMIT. A latest value may move by t times its
# baseline; beyond 1000 times no move is drift, and a larger number is more likely a mistake (the
# module rounds t to 32 bits, so 1e40 would be infinity).
THRESHOLD_LIMIT = 1000.0
# The ranges of the analyses' numeric options, with what they are.
OPTION_RANGES: Dict[str, Tuple[float, float, str]] = {"decision_threshold": (0.0, 1.0, "a probability")}


@dataclass(frozen=True)
class GroupChoice:
    """A bias analysis of every group of its feature (facet = "*"), or of chosen ones (facets):
    each group against the rest of the rows; several features give their intersections."""

    features: Tuple[str, ...]  # column names; the analysis' feature column is the first
    facets: Optional[Tuple[Group, ...]] = None  # None: every group the data holds
    min_rows: int = 0  # a group with fewer rows in the baseline or the latest data is reported, not checked


@dataclass
class Analysis:
    kind: str
    columns: Dict[str, str]  # role -> column name, in the native function's order
    labels: Dict[str, Label] = field(default_factory=dict)  # without the facet when it is by group
    options: Dict[str, float] = field(default_factory=dict)
    groups: Optional[GroupChoice] = None  # None: the one facet the labels name
    rules: Dict[str, str] = field(default_factory=dict)  # label key -> "equal" or "at_least", where chosen
    # What a per-column kind is told beyond what it measures (the features analysis: "texts", the
    # columns read as text; "thresholds" by column; "alpha"), so none of it is compared with a baseline.
    settings: Dict[str, Any] = field(default_factory=dict)


@dataclass
class Check:
    name: str
    kind: str
    metrics: Optional[List[str]] = None  # None: every metric (the full check)
    threshold: Optional[float] = None  # None: the check's own default


ALERT_POLICIES = ("significant", "rule")


@dataclass(frozen=True)
class Alert:
    """When a run fails: "significant", when a compared metric fails its drift rule by more than
    z standard errors of noise; "rule", when any check's native verdict failed."""

    on: str = "significant"
    z: float = noise.DEFAULT_Z


@dataclass(frozen=True)
class BaselinePeriod:
    """A baseline merged from the stored windows lying wholly in [start, end) (seconds since the
    epoch), or from the `first` stored windows."""

    start: Optional[int] = None
    end: Optional[int] = None
    first: Optional[int] = None
    text: str = ""


@dataclass
class Monitor:
    path: pathlib.Path
    name: str
    data: pathlib.Path
    delimiter: str
    baseline: Optional[pathlib.Path]  # the baseline folder; None when the baseline is a stored period
    output: Optional[pathlib.Path]
    analyses: Dict[str, Analysis]
    checks: List[Check]
    alert: Alert = field(default_factory=Alert)
    windows: Optional[WindowLayout] = None  # None: the whole data is one run, checked against the folder
    history: Optional[pathlib.Path] = None  # set for windowed monitors
    baseline_period: Optional[BaselinePeriod] = None
    missing: str = "error"  # missing cells in a column an analysis reads: "error" refuses them, "drop" leaves their rows out


class _Table:
    """A TOML table being read: knows its key path for messages, and refuses unknown keys."""

    def __init__(self, source: pathlib.Path, prefix: str, values: Mapping[str, Any]) -> None:
        self.source, self.prefix, self.values = source, prefix, values

    def where(self, key: str) -> str:
        return f"{self.source}: {self.prefix}{key}"

    def only(self, allowed: Sequence[str]) -> None:
        for key in self.values:
            if key not in allowed:
                choice = ", ".join(allowed) if allowed else "none"
                raise InputError(f"{self.where(key)}: unknown key (allowed here: {choice})")

    def get(self, key: str, kind: str, required: bool = False) -> Any:
        if key not in self.values:
            if required:
                raise InputError(f"{self.where(key)}: missing (required)")
            return None
        value = self.values[key]
        valid = {
            "text": isinstance(value, str) and value != "",
            "path": isinstance(value, str) and value != "" and "\0" not in value,
            "number": isinstance(value, (int, float)) and not isinstance(value, bool),
            "label": isinstance(value, (int, float, str)) and not isinstance(value, bool),
            "table": isinstance(value, dict),
            "names": isinstance(value, list) and all(isinstance(item, str) for item in value),
        }[kind]
        if not valid:
            wanted = {"text": "a non-empty string", "path": "a path (a non-empty string without NUL)",
                      "number": "a number", "label": "a number or a string",
                      "table": "a table", "names": "a list of strings"}[kind]
            raise InputError(f"{self.where(key)}: must be {wanted}, not {value!r}")
        return value

    def table(self, key: str, required: bool = False) -> Optional["_Table"]:
        value = self.get(key, "table", required)
        return None if value is None else _Table(self.source, f"{self.prefix}{key}.", value)


def text_columns(analyses: Mapping[str, Analysis]) -> Dict[str, bool]:
    """Every column the analyses read, and whether it is read as text (its label is a string)."""
    wanted: Dict[str, bool] = {}
    for analysis in analyses.values():
        for column in analysis.settings.get("texts", ()):
            wanted[column] = True
        labelled = {role: analysis.labels[key] for key, role in ANALYSIS_KINDS[analysis.kind].labels
                    if key in analysis.labels}  # no facet label when every group is analysed
        for role, column in analysis.columns.items():
            wanted[column] = wanted.get(column, False) or isinstance(labelled.get(role), str)
        if analysis.groups is not None:
            # Every group of a column is read as its cells' texts; chosen facets read a column as
            # text where one of them names a text.
            for position, column in enumerate(analysis.groups.features):
                facets = analysis.groups.facets
                text = facets is None or any(
                    isinstance(facet[position] if isinstance(facet, tuple) else facet, str) for facet in facets)
                wanted[column] = wanted.get(column, False) or text
    return wanted


def load_monitor(path: pathlib.Path) -> Monitor:
    """Reads and validates a monitor file. Relative paths in it are relative to its folder."""
    try:
        with open(path, "rb") as stream:
            document = tomllib.load(stream)
    except OSError as error:
        raise InputError(f"{path}: cannot read the monitor file: {error.strerror}") from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as error:
        raise InputError(f"{path}: not a valid TOML file: {error}") from None
    here = path.parent
    top = _Table(path, "", document)
    top.only(["name", "baseline", "output", "data", "columns", "analyses", "checks", "alert", "history"])

    data = top.table("data", required=True)
    assert data is not None
    data.only(["path", "delimiter", "time", "every", "origin", "timezone", "rows", "missing"])
    missing = data.get("missing", "text") or "error"
    if missing not in MISSING_POLICIES:
        raise InputError(f"{data.where('missing')}: must be \"error\" (a missing or non-finite cell is an input "
                         f"error) or \"drop\" (its row is left out of the analyses that read it), not {missing!r}")
    windows = _load_windows(data)
    delimiter = data.get("delimiter", "text") or ","
    if len(delimiter) != 1:
        raise InputError(f"{data.where('delimiter')}: must be one character, not {delimiter!r}")

    shared = top.table("columns") or _Table(path, "columns.", {})
    shared.only(list(COLUMN_ROLES))
    shared_columns = {role: shared.get(role, "text") for role in COLUMN_ROLES}

    analyses_table = top.table("analyses", required=True)
    assert analyses_table is not None
    analyses_table.only(list(ANALYSIS_KINDS))
    if not analyses_table.values:
        raise InputError(f"{path}: analyses: names no analysis (choose from {', '.join(ANALYSIS_KINDS)})")
    analyses: Dict[str, Analysis] = {}
    for kind in ANALYSIS_KINDS.values():
        table = analyses_table.table(kind.name)
        if table is None:
            continue
        if kind.per_column:
            analyses[kind.name] = _load_features(table, kind.name)
            continue
        label_keys = [key for key, _ in kind.labels]
        by_group = ["facets", "min_rows"] if "feature" in kind.columns else []
        rule_keys = [RULE_KEYS[key] for key in label_keys]
        table.only(list(kind.columns) + label_keys + rule_keys + list(kind.options) + by_group)
        groups = _load_groups(table, shared_columns["feature"]) if by_group else None
        if groups is not None:
            label_keys.remove("facet")
            if RULE_KEYS["facet"] in table.values:
                raise InputError(f"{table.where(RULE_KEYS['facet'])}: every group of the feature is its own facet "
                                 "(its rows equal the group's value): there is no facet label to choose a rule for")
        columns = {}
        for role in kind.columns:
            if groups is not None and role == "feature":
                columns[role] = groups.features[0]
                continue
            column = table.get(role, "text") or shared_columns[role]
            if column is None:
                raise InputError(f"{table.where(role)}: no {role} column: name it here or in [columns]")
            columns[role] = column
        labels = {key: _label(table, key) for key in label_keys}
        options = {key: _option(table, key) for key in kind.options if key in table.values}
        rules = {key: _rule(table, key, labels[key]) for key in label_keys if RULE_KEYS[key] in table.values}
        analyses[kind.name] = Analysis(kind.name, columns, labels, options, groups, rules)

    checks = _load_checks(path, top, analyses)
    output = top.get("output", "path")
    folder, period = _load_baseline(top, windows)
    history = top.get("history", "path")
    grouped = [analysis.kind for analysis in analyses.values() if analysis.groups is not None]
    if grouped and windows is not None:
        raise InputError(f"{analyses_table.where(grouped[0])}: a windowed monitor checks one facet: every group "
                         "(facet = \"*\", facets, or a list of features) is checked by a monitor without windows")
    if history is not None and windows is None:
        raise InputError(f"{top.where('history')}: a history keeps windows: set [data] every and time, or rows")
    return Monitor(
        path=path,
        name=top.get("name", "text") or path.stem,
        data=here / data.get("path", "path", required=True),
        delimiter=delimiter,
        baseline=None if folder is None else here / folder,
        output=None if output is None else here / output,
        analyses=analyses,
        checks=checks,
        alert=_load_alert(top),
        windows=windows,
        history=None if windows is None else here / (history or f"{path.stem}.history.sqlite"),
        baseline_period=period,
        missing=missing,
    )


# Every distance a threshold may name, of either column kind; a column's own kind is checked once
# its data is read.
FEATURE_DISTANCES = tuple(dict.fromkeys(name for names in DISTANCES.values() for name in names))


def _load_features(table: _Table, kind: str) -> Analysis:
    """[analyses.features]: the columns whose distributions are checked (texts among them read as
    categories), the thresholds of chosen columns' distances (false turns one off) and alpha."""
    table.only(["columns", "texts", "thresholds", "alpha"])
    columns = table.get("columns", "names", required=True)
    if not columns or any(name == "" for name in columns) or len(set(columns)) != len(columns):
        raise InputError(f"{table.where('columns')}: must name one column or more, each once, not {columns!r}")
    texts = table.get("texts", "names") or []
    for name in texts:
        if name not in columns:
            raise InputError(f"{table.where('texts')}: {name!r} is not one of the columns ({', '.join(columns)})")
    settings: Dict[str, Any] = {"texts": list(texts)}
    alpha = table.get("alpha", "number")
    if alpha is not None:
        if not 0 < alpha < 1:
            raise InputError(f"{table.where('alpha')}: must be a number between 0 and 1 (the chance of any false "
                             f"alarm in a run; default 0.05), not {alpha!r}")
        settings["alpha"] = float(alpha)
    thresholds_table = table.table("thresholds")
    thresholds: Dict[str, Dict[str, Optional[float]]] = {}
    if thresholds_table is not None:
        thresholds_table.only(columns)
        for column in thresholds_table.values:
            limits = thresholds_table.table(column)
            assert limits is not None
            limits.only(list(FEATURE_DISTANCES))
            thresholds[column] = {}
            for name, limit in limits.values.items():
                if limit is False:
                    thresholds[column][name] = None
                    continue
                if (isinstance(limit, bool) or not isinstance(limit, (int, float)) or not math.isfinite(limit)
                        or limit < 0):
                    raise InputError(f"{limits.where(name)}: must be a finite number >= 0 (a distance beyond it is "
                                     f"material), or false to turn the distance off; not {limit!r}")
                thresholds[column][name] = float(limit)
    settings["thresholds"] = thresholds
    return Analysis(kind, {column: column for column in columns}, settings=settings)


def _load_groups(table: _Table, shared_feature: Optional[str]) -> Optional[GroupChoice]:
    """The groups a bias analysis checks, or None for the one facet its label names: facet = "*"
    for every group, facets = [...] for chosen ones; feature = [...] for intersections, whose facets
    are lists of one value per feature."""
    feature = table.values.get("feature")
    features = tuple(table.get("feature", "names")) if isinstance(feature, list) else None
    if features is not None and (not features or any(name == "" for name in features)):
        raise InputError(f"{table.where('feature')}: must name one column or a list of columns, not {feature!r}")
    facet, facets = table.values.get("facet"), table.values.get("facets")
    if facets is None and facet != EVERY_GROUP and features is None:
        if "min_rows" in table.values:
            raise InputError(f"{table.where('min_rows')}: only for every group (facet = \"*\") or facets = [...]")
        return None
    if features is None:
        name = table.get("feature", "text") or shared_feature
        if name is None:
            raise InputError(f"{table.where('feature')}: no feature column: name it here or in [columns]")
        features = (name,)
    chosen: Optional[Tuple[Group, ...]] = None
    if facets is not None:
        if "facet" in table.values:
            raise InputError(f"{table.where('facets')}: either facet or facets, not both")
        if not isinstance(facets, list) or not facets:
            raise InputError(f"{table.where('facets')}: must be a non-empty list of facet values, not {facets!r}")
        chosen = tuple(_group_value(table, item, len(features)) for item in facets)
    elif facet != EVERY_GROUP:
        raise InputError(f"{table.where('facet')}: several features are checked group by group: set facet = "
                         "\"*\" or facets = [[value, value], ...]")
    min_rows = table.values.get("min_rows", 0)
    if isinstance(min_rows, bool) or not isinstance(min_rows, int) or min_rows < 0:
        raise InputError(f"{table.where('min_rows')}: must be a whole number of rows >= 0, not {min_rows!r}")
    return GroupChoice(features, chosen, min_rows)


def _group_value(table: _Table, item: Any, features: int) -> Group:
    def label(value: Any) -> bool:
        finite = not isinstance(value, float) or math.isfinite(value)  # no row is NaN's group
        return isinstance(value, (int, float, str)) and not isinstance(value, bool) and finite

    if features == 1 and label(item):
        return item  # type: ignore[no-any-return]
    if features > 1 and isinstance(item, list) and len(item) == features and all(label(value) for value in item):
        return tuple(item)
    wanted = ("a finite number or a string" if features == 1
              else f"a list of {features} numbers or strings, one per feature, the numbers finite")
    raise InputError(f"{table.where('facets')}: each facet must be {wanted}, not {item!r}")


def _load_windows(data: _Table) -> Optional[WindowLayout]:
    time, every, rows = data.get("time", "text"), data.get("every", "text"), data.get("rows", "number")
    if rows is not None:
        for key in ("time", "every", "origin", "timezone"):
            if key in data.values:
                raise InputError(f"{data.where(key)}: windows are either by time (time and every) or by rows, "
                                 "not both")
        if not isinstance(rows, int) or rows < 1:
            raise InputError(f"{data.where('rows')}: must be a whole number of rows >= 1, not {rows!r}")
        return WindowLayout(rows=rows)
    if time is None and every is None:
        for key in ("origin", "timezone"):
            if key in data.values:
                raise InputError(f"{data.where(key)}: applies to time windows: set time (the column) and every "
                                 "(the window length, such as \"1w\")")
        return None
    if time is None or every is None:
        missing = "time" if time is None else "every"
        raise InputError(f"{data.where(missing)}: missing: time windows need both time (the column) and every "
                         "(the window length, such as \"1d\")")
    try:
        seconds = parse_every(every)
    except ValueError as error:
        raise InputError(f"{data.where('every')}: {error}") from None
    if seconds > LATEST_SECOND:  # the window from the epoch would end after the last storable time
        raise InputError(f"{data.where('every')}: {every!r} is longer than any window a history can store "
                         "(its windows lie between the years 1 and 9999)")
    timezone = data.get("timezone", "text")
    try:
        return layout_of(time, seconds, every, _origin(data), timezone)
    except ValueError as error:
        raise InputError(f"{data.where('timezone')}: {error}") from None


def _origin(table: _Table) -> Optional[datetime.datetime]:
    """The [data] origin: a TOML date or date-time, or ISO-8601 text; without an offset it is
    wall-clock time in the monitor's time zone."""
    if "origin" not in table.values:
        return None
    value = table.values["origin"]
    try:
        if isinstance(value, str):
            text = value.strip()
            value = datetime.datetime.fromisoformat(text[:-1] + "+00:00" if text.endswith(("Z", "z")) else text)
        if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
            value = datetime.datetime(value.year, value.month, value.day)
        if isinstance(value, datetime.datetime):
            return value
    except ValueError:
        pass
    raise InputError(f"{table.where('origin')}: must be an ISO-8601 date or date-time such as 2024-01-01 or "
                     f"\"2024-01-01T06:00:00+01:00\" (where windows start), not {value!r}")


def _instant(table: _Table, key: str) -> int:
    """Microseconds since the epoch of a TOML date or date-time, or of ISO-8601 text; UTC without an offset."""
    value = table.values[key]
    try:
        if isinstance(value, bool) or not isinstance(value, (str, datetime.date)):
            raise ValueError
        return parse_instant(value)
    except ValueError:
        raise InputError(f"{table.where(key)}: must be an ISO-8601 date or date-time such as "
                         f"2024-03-01 or \"2024-03-01T00:00:00Z\", not {value!r}") from None


def _load_baseline(top: _Table, windows: Optional[WindowLayout]) -> Tuple[Optional[str], Optional[BaselinePeriod]]:
    """The baseline folder (baseline = "folder"), or a stored period ([baseline] from/to, or first)."""
    if isinstance(top.values.get("baseline"), dict):
        table = top.table("baseline")
        assert table is not None
        table.only(["from", "to", "first"])
        if windows is None:
            raise InputError(f"{table.where('')[:-1]}: a baseline from stored windows needs windows: set [data] "
                             "every and time, or rows")
        if "first" in table.values:
            if "from" in table.values or "to" in table.values:
                raise InputError(f"{table.where('first')}: either first or from and to, not both")
            first = table.get("first", "number")
            if not isinstance(first, int) or first < 1:
                raise InputError(f"{table.where('first')}: must be a whole number of windows >= 1, not {first!r}")
            return None, BaselinePeriod(first=first, text=f"the first {first} windows")
        if windows.rows is not None:
            raise InputError(f"{table.where('first')}: missing: windows of rows take their baseline from the "
                             "first windows (first = N)")
        for key in ("from", "to"):
            if key not in table.values:
                raise InputError(f"{table.where(key)}: missing: a baseline period needs from and to (or first = N)")
        # Window bounds are whole seconds: one starts at or after `from` when it starts at or after
        # its ceiling, and ends by `to` when it ends by its floor.
        start, end = -(-_instant(table, "from") // 1_000_000), _instant(table, "to") // 1_000_000
        if end <= start:
            raise InputError(f"{table.where('to')}: must be later than from")
        return None, BaselinePeriod(start=start, end=end, text=f"from {table.values['from']} to {table.values['to']}")
    return top.get("baseline", "path", required=True), None


def threshold_problem(threshold: float) -> Optional[str]:
    """What is wrong with a check's relative threshold, or None: it is finite and in [0, THRESHOLD_LIMIT]."""
    if math.isfinite(threshold) and 0 <= threshold <= THRESHOLD_LIMIT:
        return None
    return (f"must be a finite number from 0 to {THRESHOLD_LIMIT:g} (a latest value may move by that many times "
            f"its baseline; default {default_threshold_text()}), not {threshold!r}")


def unknown_metric(kind: str, names: Sequence[str]) -> Optional[str]:
    """What is wrong with the metric names of a partial check of `kind`, or None: the first name the
    module's check refuses, with the nearest valid name and every valid one."""
    valid = list(dict.fromkeys(metric.list_name for metric in METRICS[kind]))
    for name in names:
        try:
            checked_metrics(kind, [name])  # the module's own table decides
        except ValueError:
            nearest = difflib.get_close_matches(name, valid, n=1)
            hint = f"; did you mean {nearest[0]!r}?" if nearest else ""
            return (f"{name!r} is not a metric of the {kind} check{hint} (valid: {', '.join(valid)})")
    return None


def _label(table: _Table, key: str) -> Label:
    """A label or threshold: a string, or a finite number (no row equals NaN, and none lies past infinity)."""
    value: Label = table.get(key, "label", required=True)
    if isinstance(value, float) and not math.isfinite(value):
        raise InputError(f"{table.where(key)}: must be a finite number or a string, not {value!r}")
    return value


def _rule(table: _Table, label_key: str, label: Label) -> str:
    """The rule chosen for a label: "equal" or "at_least"."""
    key = RULE_KEYS[label_key]
    rule: Optional[str] = table.get(key, "text")
    problem = rule_problem(rule, label)
    if problem is not None or rule is None:
        raise InputError(f"{table.where(key)}: {problem}")
    return rule


def _option(table: _Table, key: str) -> float:
    value = float(table.get(key, "number"))
    low, high, what = OPTION_RANGES[key]
    if not (math.isfinite(value) and low <= value <= high):
        raise InputError(f"{table.where(key)}: must be {what}, a number from {low:g} to {high:g}, not {value!r}")
    return value


def _load_alert(top: _Table) -> Alert:
    table = top.table("alert")
    if table is None:
        return Alert()
    table.only(["on", "z"])
    on = table.get("on", "text")
    if on is not None and on not in ALERT_POLICIES:
        raise InputError(f"{table.where('on')}: must be \"significant\" (fail on a move larger than noise) or "
                         f"\"rule\" (fail when a drift rule fails), not {on!r}")
    z = table.get("z", "number")
    if z is not None and not (math.isfinite(z) and z >= 0):
        raise InputError(f"{table.where('z')}: must be a finite number >= 0, not {z!r}")
    default = Alert()
    return Alert(default.on if on is None else on, default.z if z is None else float(z))


def _load_checks(path: pathlib.Path, top: _Table, analyses: Mapping[str, Analysis]) -> List[Check]:
    """The [[checks]], or one full check per analysis without any. A per-column analysis (features)
    checks each of its columns itself, named "<kind>/<column>", and takes no [[checks]] entry."""
    per_column = [Check(kind, kind) for kind in analyses if ANALYSIS_KINDS[kind].per_column]
    if "checks" not in top.values:
        return [Check(kind, kind) for kind in analyses]
    entries = top.values["checks"]
    if not isinstance(entries, list) or not all(isinstance(entry, dict) for entry in entries):
        raise InputError(f"{top.where('checks')}: must be an array of tables ([[checks]])")
    checks: List[Check] = []
    for number, entry in enumerate(entries, 1):
        table = _Table(path, f"checks[{number}].", entry)
        table.only(["analysis", "name", "metrics", "threshold"])
        kind = table.get("analysis", "text", required=True)
        if kind not in analyses:
            known = ", ".join(analyses)
            raise InputError(f"{table.where('analysis')}: {kind!r} is not an analysis of this monitor ({known})")
        if ANALYSIS_KINDS[kind].per_column:
            raise InputError(f"{table.where('analysis')}: the {kind} analysis checks each of its columns itself "
                             f"({kind}/<column>), its thresholds set in [analyses.{kind}.thresholds]: leave it out "
                             "of [[checks]]")
        name = table.get("name", "text") or kind
        if not CHECK_NAME.match(name):
            raise InputError(f"{table.where('name')}: {name!r} must be letters, digits, '.', '_' or '-' "
                             "(it names the verdict file)")
        if any(check.name == name for check in checks):
            raise InputError(f"{table.where('name')}: a second check named {name!r}: give each check "
                             "of the same analysis its own name")
        metrics = table.get("metrics", "names")
        if metrics == []:
            raise InputError(f"{table.where('metrics')}: names no metric (leave the key out to check every metric)")
        problem = None if metrics is None else unknown_metric(kind, metrics)
        if problem is not None:
            raise InputError(f"{table.where('metrics')}: {problem}")
        threshold = table.get("threshold", "number")
        problem = None if threshold is None else threshold_problem(threshold)
        if problem is not None:
            raise InputError(f"{table.where('threshold')}: {problem}")
        checks.append(Check(name, kind, metrics,
                            None if threshold is None else float(threshold)))
    return checks + per_column
