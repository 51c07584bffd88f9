"""The monitoring history: one SQLite file (the standard library's ``sqlite3``) holding, per window
of a windowed monitor, its start and end, its rows, each analysis' statistics record and report,
each check's verdict document and the noise figures of every compared metric, and the run that
wrote it.

Reading (for listings and the timeline report)::

    history = read_history(path)        # InputError: missing, not a history, a newer schema, a bad row
    for window in history.windows:      # ordered by start
        window.start_text, window.rows, window.in_baseline
        window.analyses["regression"].report          # None where the window's rows cannot finalise
        window.analyses["regression"].statistics()    # the quorvane.statistics object of the record
        check = window.checks["errors"]               # absent for windows of the baseline period
        check.passed, check.significant, check.failed, check.metrics["RootMeanSquaredError"].latest_error
    history.baseline                    # the baseline the last run checked against (period, reports, errors)

Writing is one transaction per run (``HistoryWriter``): ``BEGIN IMMEDIATE`` takes the write lock
before anything is read, so two runs on one history run one after the other (the second waits up
to ``BUSY_TIMEOUT_SECONDS``); a run killed at any point leaves the history exactly as it was, since
SQLite's rollback journal undoes an unfinished transaction. A window of the same monitor window
layout and start replaces the stored one.

Schema (``PRAGMA user_version`` is ``SCHEMA_VERSION``; a file of a newer version is refused, never
written): see ``_SCHEMA`` below and docs/history.md. Two views, ``window_metrics`` and
``check_results`` (``view_statements``), show the stored numbers and states to any SQL client
without decoding a BLOB; every write transaction creates them afresh, so older histories gain them.
"""

from __future__ import annotations

import contextlib
import datetime
import functools
import json
import math
import os
import pathlib
import sqlite3
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple

from .. import _native
from ..analyses.kinds import ANALYSIS_KINDS
from ..input_error import InputError
from ..drift.noise import MetricNoise
from ..drift.states import STATE_WORDS, check_state
from ..tables import Table, Tabular, history_table

SCHEMA_VERSION = 1
# Long enough that a second run waits for the first to finish rather than failing.
BUSY_TIMEOUT_SECONDS = 3600.0

_SCHEMA = """
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    started_at TEXT NOT NULL,        -- ISO-8601 UTC
    monitor TEXT NOT NULL,           -- the monitor file's path
    data TEXT NOT NULL,              -- the data file's path
    command_line TEXT NOT NULL,      -- JSON list of the arguments
    quorvane TEXT NOT NULL,          -- the package version
    baseline TEXT                    -- JSON: the baseline this run checked against (period, reports, errors)
);
CREATE TABLE windows (
    id INTEGER PRIMARY KEY,
    layout TEXT NOT NULL,              -- the monitor's window layout: "every 1d on time" or "rows 1000"
    start INTEGER NOT NULL,          -- seconds since the epoch (UTC), or the first row for row windows
    end INTEGER NOT NULL,            -- exclusive
    rows INTEGER NOT NULL,
    run INTEGER NOT NULL REFERENCES runs (id),
    in_baseline INTEGER NOT NULL,    -- 1: inside the baseline period of the run that wrote it, not checked
    UNIQUE (layout, start)
);
CREATE TABLE analyses (
    window INTEGER NOT NULL REFERENCES windows (id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    measured TEXT NOT NULL,          -- JSON: columns, labels, options
    statistics BLOB NOT NULL,        -- the statistics record (to_bytes())
    report TEXT,                     -- JSON object of metric to number, NULL when it cannot finalise
    errors TEXT,                     -- JSON: the standard error of each metric
    error TEXT,                      -- why the report is NULL
    PRIMARY KEY (window, kind)
);
CREATE TABLE checks (
    window INTEGER NOT NULL REFERENCES windows (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    metrics TEXT,                    -- JSON list, NULL: every metric
    threshold REAL,                  -- NULL: the check's default
    z REAL NOT NULL,
    alert_on TEXT NOT NULL,          -- "significant" or "rule"
    verdict TEXT,                    -- the native verdict document, NULL when not checked
    passed INTEGER,                  -- the native verdict
    significant INTEGER,             -- a compared metric moved beyond noise
    failed INTEGER,                  -- failed under the alert policy
    reason TEXT,                     -- why the window was not checked
    PRIMARY KEY (window, name)
);
CREATE TABLE check_metrics (         -- the noise figures of each compared metric (NULL: NaN)
    window INTEGER NOT NULL,
    name TEXT NOT NULL,
    metric TEXT NOT NULL,
    position INTEGER NOT NULL,
    baseline REAL, latest REAL, baseline_error REAL, latest_error REAL,
    rule_failed INTEGER NOT NULL,
    significant INTEGER NOT NULL,
    PRIMARY KEY (window, name, metric),
    FOREIGN KEY (window, name) REFERENCES checks (window, name) ON DELETE CASCADE
);
CREATE TABLE baseline_spreads (      -- regression spreads of merged baseline periods, see docs/history.md
    windows TEXT PRIMARY KEY,        -- JSON list of [start, sha256 of the statistics record] per window
    spread BLOB NOT NULL
);
"""


# ----------------------------------------------------------------------------- the views

# A window bound as text, as `bound_text` writes it: the row number for row windows, else ISO-8601 UTC.
_BOUND_TEXT = ("CASE WHEN windows.layout LIKE 'rows %' THEN CAST(windows.{bound} AS TEXT) "
               "ELSE strftime('%Y-%m-%dT%H:%M:%SZ', windows.{bound}, 'unixepoch') END")
_BOUND_SECONDS = "CASE WHEN windows.layout LIKE 'rows %' THEN NULL ELSE windows.{bound} END"
_WINDOW_COLUMNS = (f"runs.monitor AS monitor, windows.run AS run, windows.layout AS layout, "
                   f"{_BOUND_TEXT.format(bound='start')} AS window_start, "
                   f"{_BOUND_TEXT.format(bound='end')} AS window_end, "
                   f"{_BOUND_SECONDS.format(bound='start')} AS start_seconds, "
                   f"{_BOUND_SECONDS.format(bound='end')} AS end_seconds, windows.rows AS rows")
# MetricNoise.undefined in SQL (NaN is stored as NULL; 9e999 reads as infinity): significant,
# finite in the baseline, not finite in the window.
_UNDEFINED = ("EXISTS (SELECT 1 FROM check_metrics AS noise WHERE noise.window = checks.window "
              "AND noise.name = checks.name AND noise.significant "
              "AND noise.baseline > -9e999 AND noise.baseline < 9e999 "
              "AND NOT coalesce(noise.latest > -9e999 AND noise.latest < 9e999, 0))")


def _state_case() -> str:
    """The state word of a stored check in SQL, derived from `check_state` by evaluating it on every
    combination of its inputs, so the view holds no second copy of the rule."""
    rule_passed = "(CASE WHEN checks.verdict IS NULL THEN NULL ELSE checks.passed END)"
    flag = {None: "{} IS NULL", True: "{} = 1", False: "{} = 0"}
    cases = []
    for passed in (None, True, False):
        for significant in (None, True, False):
            for undefined in (False, True):
                word = STATE_WORDS[check_state(passed, significant, undefined)].word.replace("'", "''")
                condition = " AND ".join([flag[passed].format(rule_passed),
                                          flag[significant].format("checks.significant"),
                                          _UNDEFINED if undefined else f"NOT {_UNDEFINED}"])
                cases.append(f"WHEN {condition} THEN '{word}'")
    return "CASE " + " ".join(cases) + " END"


def view_statements() -> List[str]:
    """The statements that (re)create the two views: ``window_metrics`` (a row per window, check and
    compared metric) and ``check_results`` (a row per window and check, with its state word)."""
    joins = "JOIN windows ON windows.id = {table}.window JOIN runs ON runs.id = windows.run"
    return [
        "DROP VIEW IF EXISTS window_metrics",
        f"CREATE VIEW window_metrics AS SELECT {_WINDOW_COLUMNS}, check_metrics.name AS check_name, "
        "check_metrics.metric AS metric, check_metrics.baseline AS baseline, check_metrics.latest AS latest, "
        "check_metrics.baseline_error AS baseline_error, check_metrics.latest_error AS latest_error, "
        "check_metrics.rule_failed AS rule_failed, check_metrics.significant AS significant "
        f"FROM check_metrics {joins.format(table='check_metrics')}",
        "DROP VIEW IF EXISTS check_results",
        f"CREATE VIEW check_results AS SELECT {_WINDOW_COLUMNS}, checks.name AS check_name, checks.kind AS kind, "
        "checks.passed AS passed, checks.significant AS significant, checks.failed AS failed, "
        f"{_state_case()} AS state, checks.reason AS reason FROM checks {joins.format(table='checks')}",
    ]


# ----------------------------------------------------------------------------- values read back

@dataclass(frozen=True)
class StoredRun:
    """One run of the monitor that wrote windows: when it started (ISO-8601 UTC), the monitor and
    data files, its command line, the package version, and the baseline it checked against."""

    id: int
    started_at: str
    monitor: str
    data: str
    command_line: List[str]
    quorvane: str
    baseline: Optional[Dict[str, Any]]  # see StoredBaseline


@dataclass(frozen=True)
class StoredAnalysis:
    """One analysis of a stored window: its kind, what it measured (columns, labels, options), its
    statistics record, and its report and standard errors (None, with ``error`` saying why, when
    the window's rows do not finalise)."""

    kind: str
    measured: Dict[str, Any]  # columns, labels, options
    record: bytes  # the statistics record
    report: Optional[Dict[str, float]]  # None: the window's rows do not finalise (see `error`)
    errors: Optional[Dict[str, float]]  # standard errors, NaN where unknown
    error: Optional[str]

    def statistics(self) -> Any:
        """The record as its quorvane.statistics object."""
        return ANALYSIS_KINDS[self.kind].statistics.from_bytes(self.record)


@dataclass(frozen=True)
class StoredCheck:
    """One drift check of a stored window: its definition (kind, metrics, threshold, z, alert
    policy), the native verdict document and what it decided, and the noise figures of every
    compared metric. ``verdict`` and the three flags are None when the window was not checked
    (``reason`` says why)."""

    name: str
    kind: str
    metrics_selected: Optional[List[str]]  # None: every metric of the kind
    threshold: Optional[float]  # None: the check's default
    z: float
    alert_on: str
    verdict: Optional[str]  # the native verdict document; None when not checked (see `reason`)
    passed: Optional[bool]  # the module's verdict
    significant: Optional[bool]  # a compared metric moved beyond noise
    failed: Optional[bool]  # failed under the monitor's alert policy
    reason: Optional[str]
    metrics: Dict[str, MetricNoise]  # by report key, in the order the check compared them

    @property
    def checked(self) -> bool:
        """Whether the window was checked (it has a verdict)."""
        return self.verdict is not None


@dataclass(frozen=True)
class StoredWindow:
    """One stored window of a windowed monitor: its layout, start and end (end exclusive; seconds
    since the epoch, or row numbers for row windows), its rows, the run that wrote it, whether it
    lies in the baseline period, and its analyses and checks by name (no checks in the baseline
    period)."""

    id: int
    layout: str
    start: int  # seconds since the epoch, or the first row for row windows
    end: int  # exclusive
    rows: int
    run: int
    in_baseline: bool
    analyses: Dict[str, StoredAnalysis] = field(default_factory=dict)
    checks: Dict[str, StoredCheck] = field(default_factory=dict)

    @property
    def by_rows(self) -> bool:
        """Whether the window is a range of rows rather than of time."""
        return layout_by_rows(self.layout)

    @property
    def start_text(self) -> str:
        """ISO-8601 UTC for time windows; the row number for row windows."""
        return bound_text(self.layout, self.start)

    @property
    def end_text(self) -> str:
        """The exclusive end: ISO-8601 UTC for time windows; the row number for row windows."""
        return bound_text(self.layout, self.end)


@dataclass(frozen=True)
class History(Tabular):
    """A history as ``read_history`` reads it: its path, its schema version, every stored window
    ordered by start, and every run by id; as a table (``to_pandas()``, ``to_polars()``, a
    notebook's), a row per window, analysis and metric."""

    _without_tables = "read history.windows, or the history's views with sqlite3"

    path: pathlib.Path
    version: int
    windows: List[StoredWindow]  # ordered by start
    runs: Dict[int, StoredRun]

    @property
    def baseline(self) -> Optional[Dict[str, Any]]:
        """What the latest run checked against: {"source": text, "windows": [[start, end], ...] or
        absent for a folder, "reports": {kind: report}, "errors": {kind: errors}}; None before any."""
        return self.runs[max(self.runs)].baseline if self.runs else None

    def first_drifted(self, check: Optional[str] = None) -> Optional[StoredWindow]:
        """The first window, by start, that failed under its alert policy: of the check named
        ``check``, or of any check when it is None."""
        for window in self.windows:
            if any(stored.failed for name, stored in window.checks.items() if check in (None, name)):
                return window
        return None

    def table(self) -> Table:
        """A row per window, analysis and metric, with its value and standard error
        (``quorvane.tables.history_table``)."""
        return history_table(self)


def layout_by_rows(layout: str) -> bool:
    return layout.startswith("rows ")


@functools.lru_cache(maxsize=4096)  # a run writes each bound in its summary, output and messages
def bound_text(layout: str, bound: int) -> str:
    """A window bound as ISO-8601 UTC (its number for row windows, and for a time no date shows)."""
    if layout_by_rows(layout):
        return str(bound)
    try:
        moment = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=bound)
    except (OverflowError, ValueError, TypeError):  # stored before runs refused such times
        return str(bound)
    return moment.isoformat().replace("+00:00", "Z")


# ----------------------------------------------------------------------------- the connection

def _connect(path: pathlib.Path, read_only: bool) -> sqlite3.Connection:
    try:
        if read_only:
            if not path.exists():
                raise InputError(f"{path}: no history yet (a windowed `quorvane run` writes it)")
            # Not mode=ro: a reader must be able to roll back the journal a killed run left behind
            # (SQLite opens a write-protected file read-only all the same). Readers only select.
            connection = sqlite3.connect(f"{path.resolve().as_uri()}?mode=rw", uri=True,
                                         timeout=BUSY_TIMEOUT_SECONDS, isolation_level=None)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            connection = sqlite3.connect(str(path), timeout=BUSY_TIMEOUT_SECONDS, isolation_level=None)
        connection.execute("PRAGMA foreign_keys = ON")
        return connection
    except sqlite3.Error as error:
        raise InputError(f"{path}: cannot open the history: {error}") from None


def _version(connection: sqlite3.Connection, path: pathlib.Path) -> int:
    """The schema version; InputError for a newer one or a file that is not a history."""
    try:
        version = int(connection.execute("PRAGMA user_version").fetchone()[0])
        tables = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    except sqlite3.DatabaseError as error:
        raise InputError(f"{path}: not a quorvane history (not an SQLite database: {error})") from None
    if version > SCHEMA_VERSION:
        raise InputError(f"{path}: history of schema version {version}, newer than this quorvane's "
                         f"({SCHEMA_VERSION}); use a newer quorvane (the file is left as it is)")
    if version == 0 and tables:
        raise InputError(f"{path}: an SQLite database that is not a quorvane history; name another file")
    return version


def _number(value: Optional[float]) -> float:
    return math.nan if value is None else float(value)


def _stored_number(value: float) -> Optional[float]:
    return None if math.isnan(value) else value


def _loads(text: Optional[str]) -> Any:
    return None if text is None else json.loads(text)


class _BadRow(Exception):
    """A stored JSON value that does not read back: the window (or run) it belongs to, and what."""

    def __init__(self, where: str, what: str, error: Exception) -> None:
        super().__init__(f"{where}: {what}: not readable JSON ({error})")


def _read_json(text: Optional[str], where: str, what: str) -> Any:
    try:
        return _loads(text)
    except (ValueError, TypeError, RecursionError) as error:
        raise _BadRow(where, what, error) from None


def stored_layouts(path: pathlib.Path) -> List[str]:
    """The window layouts of the windows stored at `path`, read without writing anything;
    InputError when the file is not a quorvane history or has a newer schema."""
    connection = _connect(path, read_only=True)
    try:
        with contextlib.closing(connection):
            if _version(connection, path) == 0:
                return []
            return [row[0] for row in connection.execute("SELECT DISTINCT layout FROM windows")]
    except sqlite3.DatabaseError as error:
        raise InputError(f"{path}: cannot read the history: {error}") from None


def read_history(path: "str | os.PathLike[str]") -> History:
    """Every stored window with its analyses and checks, and every run, of the SQLite history at
    ``path`` (a ``str`` or any path-like object), read in one snapshot. ``InputError`` when the
    file is missing, is not a history, or has a newer schema."""
    path = pathlib.Path(path)
    connection = _connect(path, read_only=True)
    try:
        with contextlib.closing(connection):
            connection.execute("BEGIN")  # one consistent snapshot of all tables
            version = _version(connection, path)
            if version == 0:
                return History(path, version, [], {})
            runs = {row[0]: StoredRun(row[0], row[1], row[2], row[3],
                                      _read_json(row[4], f"run {row[0]}", "its command line"), row[5],
                                      _read_json(row[6], f"run {row[0]}", "its baseline"))
                    for row in connection.execute("SELECT id, started_at, monitor, data, command_line, quorvane, "
                                                  "baseline FROM runs ORDER BY id")}
            windows = {row[0]: StoredWindow(row[0], row[1], row[2], row[3], row[4], row[5], bool(row[6]))
                       for row in connection.execute("SELECT id, layout, start, end, rows, run, in_baseline "
                                                     "FROM windows ORDER BY start")}

            def window_text(window: int) -> str:
                return f"window starting {windows[window].start_text}" if window in windows else f"window {window}"

            for row in connection.execute("SELECT window, kind, measured, statistics, report, errors, error "
                                          "FROM analyses ORDER BY window, rowid"):
                where, what = window_text(row[0]), f"the {row[1]} analysis'"
                windows[row[0]].analyses[row[1]] = StoredAnalysis(
                    row[1], _read_json(row[2], where, f"{what} measured facts"), bytes(row[3]),
                    _read_json(row[4], where, f"{what} report"), _read_json(row[5], where, f"{what} errors"), row[6])
            noise: Dict[Tuple[int, str], Dict[str, MetricNoise]] = {}
            for row in connection.execute("SELECT window, name, metric, baseline, latest, baseline_error, "
                                          "latest_error, rule_failed, significant FROM check_metrics "
                                          "ORDER BY window, name, position"):
                noise.setdefault((row[0], row[1]), {})[row[2]] = MetricNoise(
                    _number(row[3]), _number(row[4]), _number(row[5]), _number(row[6]), bool(row[7]), bool(row[8]))
            for row in connection.execute("SELECT window, name, kind, metrics, threshold, z, alert_on, verdict, "
                                          "passed, significant, failed, reason FROM checks ORDER BY window, rowid"):
                flags = [None if value is None else bool(value) for value in row[8:11]]
                windows[row[0]].checks[row[1]] = StoredCheck(
                    row[1], row[2], _read_json(row[3], window_text(row[0]), f"the metrics of check {row[1]!r}"), row[4],
                    row[5], row[6], row[7], flags[0], flags[1], flags[2], row[11], noise.get((row[0], row[1]), {}))
            connection.execute("COMMIT")
    except sqlite3.DatabaseError as error:
        raise InputError(f"{path}: cannot read the history: {error}") from None
    except _BadRow as bad:
        raise InputError(f"{path}: {bad}: the history was changed outside quorvane; restore it from a copy, or "
                         "name another history file") from None
    return History(path, version, list(windows.values()), runs)


# ----------------------------------------------------------------------------- writing

@dataclass
class WindowAnalysis:
    """What a run stores of one analysis in one window."""

    kind: str
    measured: Mapping[str, Any]
    statistics: Any
    report: Optional[Mapping[str, float]]
    errors: Optional[Mapping[str, float]]
    error: Optional[str]


@dataclass
class WindowCheck:
    """What a run stores of one check in one window (verdict None: not checked, see reason)."""

    name: str
    kind: str
    metrics: Optional[Sequence[str]]
    threshold: Optional[float]
    z: float
    alert_on: str
    verdict: Optional[str]
    passed: Optional[bool]
    significant: Optional[bool]
    failed: Optional[bool]
    reason: Optional[str]
    noise: Mapping[str, MetricNoise]


@dataclass(frozen=True)
class WindowToStore:
    """One window a run stores: its bounds, rows and analyses; `edge`: the first or last of the run,
    which may hold only part of its period."""

    start: int
    end: int
    rows: int
    in_baseline: bool
    analyses: Sequence[WindowAnalysis]
    edge: bool = False


@dataclass(frozen=True)
class _StoredWindowRow:
    id: int
    end: int
    rows: int
    data: str
    started_at: str
    records: Dict[str, bytes]  # kind: statistics record


def _same_statistics(stored: Mapping[str, bytes], analyses: Sequence[WindowAnalysis]) -> bool:
    """Whether the stored records are those of the same rows: byte for byte, or, for a record an
    earlier version wrote (another layout of the same totals), field for field. The analyses both
    runs made tell: a monitor that has gained or dropped an analysis since reads the same rows."""
    new = {analysis.kind: analysis.statistics.to_bytes() for analysis in analyses if analysis.kind in stored}
    if not new:
        return False
    for kind, record in new.items():
        if stored[kind] == record:
            continue
        try:
            fields = [json.dumps(_native.record_fields(each), sort_keys=True) for each in (stored[kind], record)]
        except ValueError:  # a damaged stored record is no record of these rows
            return False
        if fields[0] != fields[1]:
            return False
    return True


def _json(value: Any) -> str:
    """The JSON text of a stored value, as json.dumps writes it (natively: PyPy's encoder is slow
    to warm up, and a run stores a few reports per window)."""
    text = _native.json_text(value, 0)
    return json.dumps(value) if text is None else text


class HistoryWriter:
    """The history open in one write transaction, for one run: created at the first run, refused
    when newer; committed by `commit`, rolled back when the run stops before it."""

    def __init__(self, path: pathlib.Path) -> None:
        self.path = path
        self._connection = _connect(path, read_only=False)
        try:
            self._connection.execute("BEGIN IMMEDIATE")
            if _version(self._connection, path) == 0:
                # Statement by statement: executescript would commit the open transaction.
                for statement in _SCHEMA.split(";"):
                    if statement.strip():
                        self._connection.execute(statement)
                self._connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
            # Created afresh by every run, so a history written before the views, or before their
            # state words changed, shows what this quorvane reads.
            for statement in view_statements():
                self._connection.execute(statement)
        except InputError:
            self.close()
            raise
        except sqlite3.Error as error:
            self.close()
            raise InputError(f"{path}: cannot write the history: {error}") from None
        self.run_id: Optional[int] = None

    def close(self) -> None:
        """Ends the transaction without writing (a no-op after commit)."""
        if self._connection.in_transaction:
            self._connection.execute("ROLLBACK")
        self._connection.close()

    def __enter__(self) -> "HistoryWriter":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def _execute(self, sql: str, parameters: Sequence[Any] = ()) -> sqlite3.Cursor:
        try:
            return self._connection.execute(sql, parameters)
        except sqlite3.Error as error:
            raise InputError(f"{self.path}: cannot write the history: {error}") from None

    def _execute_many(self, sql: str, rows: Sequence[Sequence[Any]]) -> None:
        try:
            self._connection.executemany(sql, rows)
        except sqlite3.Error as error:
            raise InputError(f"{self.path}: cannot write the history: {error}") from None

    def layouts(self) -> List[str]:
        """The window layouts of the stored windows."""
        return [row[0] for row in self._execute("SELECT DISTINCT layout FROM windows")]

    def begin_run(self, started_at: str, monitor: str, data: str, command_line: Sequence[str], version: str) -> int:
        cursor = self._execute("INSERT INTO runs (started_at, monitor, data, command_line, quorvane) "
                               "VALUES (?, ?, ?, ?, ?)", (started_at, monitor, data, _json(list(command_line)),
                                                          version))
        self.run_id = int(cursor.lastrowid or 0)
        return self.run_id

    def write_window(self, layout: str, start: int, end: int, rows: int, in_baseline: bool,
                     analyses: Sequence[WindowAnalysis], edge: bool = False) -> Tuple[int, Optional[int]]:
        """Stores one window (see `write_windows`)."""
        return self.write_windows(layout, [WindowToStore(start, end, rows, in_baseline, analyses, edge)])[0]

    def write_windows(self, layout: str, windows: Sequence[WindowToStore]) -> List[Tuple[int, Optional[int]]]:
        """Stores the windows, each replacing a stored one of the same layout and start; returns each
        one's id and, when the stored window was kept instead (see `_kept_window`), the rows it holds.
        A few statements for all of them: a statement per window costs more than its rows."""
        assert self.run_id is not None, "begin_run first"
        if not windows:
            return []
        stored = self._stored_windows(layout, [window.start for window in windows])
        kept = [self._kept_window(layout, window, stored.get(window.start)) for window in windows]
        to_write = [window for window, stored_rows in zip(windows, kept) if stored_rows is None]
        replaced = [(layout, window.start) for window in to_write if window.start in stored]
        self._execute_many("DELETE FROM windows WHERE layout = ? AND start = ?", replaced)
        self._execute_many("INSERT INTO windows (layout, start, end, rows, run, in_baseline) VALUES (?, ?, ?, ?, ?, ?)",
                           [(layout, window.start, window.end, window.rows, self.run_id, int(window.in_baseline))
                            for window in to_write])
        starts = [window.start for window in to_write]
        ids: Dict[int, int] = dict(self._execute("SELECT start, id FROM windows WHERE layout = ? AND run = ? "
                                                 "AND start >= ? AND start <= ?",
                                                 (layout, self.run_id, min(starts), max(starts)))
                                   if starts else ())
        texts: Dict[int, Tuple[Any, str]] = {}  # the same facts in every window: one text each

        def text_of(value: Mapping[str, Any]) -> str:
            known = texts.get(id(value))
            if known is None:
                known = texts[id(value)] = (value, _json(dict(value)))
            return known[1]

        self._execute_many("INSERT INTO analyses (window, kind, measured, statistics, report, errors, error) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           [(ids[window.start], analysis.kind, text_of(analysis.measured),
                             analysis.statistics.to_bytes(),
                             None if analysis.report is None else _json(dict(analysis.report)),
                             None if analysis.errors is None else _json(dict(analysis.errors)), analysis.error)
                            for window in to_write for analysis in window.analyses])
        return [(ids[window.start], None) if stored_rows is None else stored_rows
                for window, stored_rows in zip(windows, kept)]

    def _stored_windows(self, layout: str, starts: Sequence[int]) -> Dict[int, _StoredWindowRow]:
        """The stored windows of `layout` at these starts, with their analyses' records."""
        wanted = set(starts)
        found = {int(row[0]): _StoredWindowRow(int(row[1]), int(row[2]), int(row[3]), row[4], row[5], {})
                 for row in self._execute("SELECT windows.start, windows.id, windows.end, windows.rows, runs.data, "
                                          "runs.started_at FROM windows JOIN runs ON runs.id = windows.run "
                                          "WHERE layout = ? AND start >= ? AND start <= ?",
                                          (layout, min(wanted), max(wanted)))
                 if int(row[0]) in wanted}
        if found:
            by_id = {window.id: window for window in found.values()}
            for row in self._execute("SELECT analyses.window, analyses.kind, analyses.statistics FROM analyses "
                                     "JOIN windows ON windows.id = analyses.window "
                                     "WHERE windows.layout = ? AND windows.start >= ? AND windows.start <= ?",
                                     (layout, min(found), max(found))):
                if int(row[0]) in by_id:
                    by_id[int(row[0])].records[row[1]] = bytes(row[2])
        return found

    def _kept_window(self, layout: str, window: WindowToStore,
                     stored: Optional[_StoredWindowRow]) -> Optional[Tuple[int, int]]:
        """A stored window is replaced only by the same rows (statistics byte for byte) or by its data
        grown since (more rows). Row windows number each run's rows from 0, so a run over other data
        would land on the stored windows, a baseline period among them; a time window at the edge of
        a run's data may hold only part of its period (a file starting mid-week). So a window of other
        rows is refused, except that a partial edge window (no more rows than the stored one) leaves
        the stored window as it is: returned as (its id, its rows). None: write this window."""
        if stored is None:
            return None
        start, end, rows = window.start, window.end, window.rows
        if stored.end == end and _same_statistics(stored.records, window.analyses):
            return None  # the same rows
        if layout_by_rows(layout):
            full_size = int(layout.split()[1])
            if stored.end - start < full_size and end > stored.end:
                return None  # the incomplete last window, grown since
            raise InputError(f"{self.path}: rows {start}-{stored.end - 1} are stored from other rows ({stored.data}, "
                             f"run of {stored.started_at}); row windows number the rows of each run from 0, so this "
                             "run would replace them: name another history file (history = \"...\") for this data, "
                             "or delete this one to start over")
        if rows > stored.rows:
            return None  # its data grown since
        if window.edge:
            return stored.id, stored.rows
        raise InputError(f"{self.path}: the window starting {bound_text(layout, start)} is stored with {stored.rows} "
                         f"rows of other data ({stored.data}, run of {stored.started_at}); this run's {rows} rows "
                         "would replace them: name another history file (history = \"...\") for this data, or "
                         "delete this one to start over")

    def write_check(self, window: int, check: WindowCheck) -> None:
        """Stores one check of a window (see `write_checks`)."""
        self.write_checks([(window, check)])

    def write_checks(self, checks: Sequence[Tuple[int, WindowCheck]]) -> None:
        """Stores each (window id, check), with the noise figures of its compared metrics."""
        self._execute_many("INSERT INTO checks (window, name, kind, metrics, threshold, z, alert_on, verdict, passed, "
                           "significant, failed, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           [(window, check.name, check.kind,
                             None if check.metrics is None else _json(list(check.metrics)), check.threshold, check.z,
                             check.alert_on, check.verdict,
                             *[None if value is None else int(value)
                               for value in (check.passed, check.significant, check.failed)], check.reason)
                            for window, check in checks])
        self._execute_many("INSERT INTO check_metrics (window, name, metric, position, baseline, latest, "
                           "baseline_error, latest_error, rule_failed, significant) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           [(window, check.name, metric, position, _stored_number(noise.baseline),
                             _stored_number(noise.latest), _stored_number(noise.baseline_error),
                             _stored_number(noise.latest_error), int(noise.rule_failed), int(noise.significant))
                            for window, check in checks
                            for position, (metric, noise) in enumerate(check.noise.items())])

    def windows_between(self, layout: str, start: Optional[int], end: Optional[int],
                        first: Optional[int]) -> List[Tuple[int, int, int, int]]:
        """(id, start, end, rows) of the stored windows of `layout` lying wholly in [start, end), or the
        first `first` of them, by start."""
        if first is not None:
            rows = self._execute("SELECT id, start, end, rows FROM windows WHERE layout = ? ORDER BY start LIMIT ?",
                                 (layout, first))
        else:
            rows = self._execute("SELECT id, start, end, rows FROM windows "
                                 "WHERE layout = ? AND start >= ? AND end <= ? "
                                 "ORDER BY start", (layout, start, end))
        return [(int(row[0]), int(row[1]), int(row[2]), int(row[3])) for row in rows.fetchall()]

    def analysis_records(self, window_ids: Sequence[int], kind: str) -> List[Tuple[bytes, Dict[str, Any]]]:
        """The statistics record and measured facts of analysis `kind` in each window, in the given order."""
        found = []
        for window in window_ids:
            row = self._execute("SELECT statistics, measured FROM analyses WHERE window = ? AND kind = ?",
                                (window, kind)).fetchone()
            if row is None:
                raise InputError(f"{self.path}: a stored window has no {kind} analysis: the monitor's analyses "
                                 "changed since it was stored; run again over the baseline period")
            try:
                found.append((bytes(row[0]), json.loads(row[1])))
            except (ValueError, RecursionError) as error:
                raise InputError(f"{self.path}: window {window}: the {kind} analysis' measured facts are not "
                                 f"readable JSON ({error}); restore the history from a copy") from None
        return found

    def set_in_baseline(self, window_ids: Sequence[int]) -> None:
        for window in window_ids:
            self._execute("UPDATE windows SET in_baseline = 1 WHERE id = ?", (window,))
            self._execute("DELETE FROM checks WHERE window = ?", (window,))

    def stored_spread(self, key: str) -> Optional[bytes]:
        row = self._execute("SELECT spread FROM baseline_spreads WHERE windows = ?", (key,)).fetchone()
        return None if row is None else bytes(row[0])

    def store_spread(self, key: str, spread: bytes) -> None:
        self._execute("INSERT OR REPLACE INTO baseline_spreads (windows, spread) VALUES (?, ?)", (key, spread))

    def set_run_baseline(self, baseline: Mapping[str, Any]) -> None:
        assert self.run_id is not None
        self._execute("UPDATE runs SET baseline = ? WHERE id = ?", (_json(dict(baseline)), self.run_id))

    def commit(self) -> None:
        try:
            self._connection.execute("COMMIT")
        except sqlite3.Error as error:
            raise InputError(f"{self.path}: cannot write the history: {error}") from None


@contextlib.contextmanager
def writing(path: pathlib.Path) -> Iterator[HistoryWriter]:
    """The history open for one run's writes; nothing is kept unless the caller commits."""
    writer = HistoryWriter(path)
    try:
        yield writer
    finally:
        writer.close()
