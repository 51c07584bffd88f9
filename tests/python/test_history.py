"""Monitoring over time: a windowed monitor cuts its data into windows (by time of any kind, or by
rows) in one pass, stores each window in the SQLite history, takes its baseline from a stored
period merged from the stored records, and checks the other windows; `quorvane history` lists
them. The history survives a run killed part-way, takes two runs at once, and refuses a newer
schema."""

import csv
import datetime
import json
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import time

import numpy
import pytest

import _quorvane
from chunk_gathers import assert_counts_match
from conftest import assert_same_bits
from quorvane.command import cli, windows
from quorvane.history import store as history

DAY = 86_400
START = 1_709_251_200  # 2024-03-01T00:00:00Z, a Friday

MONITOR = """\
name = "windows"
{baseline}

[data]
path = "{data}"
{windows}

[columns]
feature = "sex"
ground_truth = "score"
prediction = "predicted"

[analyses.model-bias]
facet = 2
ground_truth_label = 140.0
prediction_label = 140.0

[analyses.regression]

[analyses.classification]
prediction = "flag"
ground_truth = "high"
"""

TIME_WINDOWS = 'time = "when"\nevery = "1d"'
FIRST_TWO = "[baseline]\nfirst = 2"


def table(rows, seed=3, shift_from=None, start=START):
    """`rows` rows over six days in random time order; predictions drift upwards from day
    `shift_from` on."""
    values = numpy.random.default_rng(seed)
    seconds = start + values.integers(0, 6 * DAY, rows)
    score = values.normal(150.0, 30.0, rows)
    predicted = score + values.normal(0.0, 8.0, rows)
    if shift_from is not None:
        predicted = numpy.where(seconds >= start + shift_from * DAY, predicted + 30.0, predicted)
    return {"when": seconds, "sex": values.integers(1, 3, rows).astype(numpy.float64), "score": score,
            "predicted": predicted, "flag": (predicted > 150).astype(numpy.float64),
            "high": (score > 150).astype(numpy.float64)}


def iso(seconds, offset_hours=0):
    zone = datetime.timezone(datetime.timedelta(hours=offset_hours))
    text = datetime.datetime.fromtimestamp(int(seconds), zone).isoformat()
    return text.replace("+00:00", "") if offset_hours == 0 else text


def write_csv(path, columns, time_text=None):
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(columns)
        for row in range(len(columns["when"])):
            cells = [repr(float(values[row])) for values in columns.values()]
            if time_text is not None:
                cells[0] = time_text(columns["when"][row])
            writer.writerow(cells)


class Monitored:
    def __init__(self, root, capsys, windows=TIME_WINDOWS, baseline=FIRST_TWO, data="data.csv"):
        self.root, self.capsys = root, capsys
        self.monitor = root / "monitor.toml"
        self.monitor.write_text(MONITOR.format(baseline=baseline, data=data, windows=windows))
        self.history = root / "monitor.history.sqlite"

    def run(self, *arguments):
        status = cli.main([str(argument) for argument in arguments])
        captured = self.capsys.readouterr()
        return status, captured.out, captured.err

    def listed(self):
        status, out, err = self.run("history", self.monitor, "--json")
        assert status == 0, err
        return json.loads(out)


def expected_days(columns):
    days = (columns["when"] - 0) // DAY
    return {int(day): numpy.flatnonzero(days == day) for day in numpy.unique(days)}


def one_call(columns, rows):
    return _quorvane.model_performance_regression(columns["predicted"][rows], columns["score"][rows])


# ------------------------------------------------------------------------------- time kinds and windows

def _csv(time_text):
    def write(root, columns):
        write_csv(root / "data.csv", columns, time_text)
        return "data.csv"
    return write


def _npz(convert):
    def write(root, columns):
        numpy.savez(root / "data.npz", **{**columns, "when": convert(columns["when"])})
        return "data.npz"
    return write


def _parquet(root, columns):
    pyarrow = pytest.importorskip("pyarrow")
    parquet = pytest.importorskip("pyarrow.parquet")
    arrays = {key: pyarrow.array(values) for key, values in columns.items()}
    arrays["when"] = pyarrow.array(columns["when"] * 1_000_000, pyarrow.timestamp("us", tz="UTC"))
    parquet.write_table(pyarrow.table(arrays), root / "data.parquet")
    return "data.parquet"


TIME_KINDS = {
    "iso-text": _csv(iso),
    "iso-text-with-offset": _csv(lambda seconds: iso(seconds, offset_hours=5)),
    "iso-text-utc-z": _csv(lambda seconds: iso(seconds) + "Z"),
    "iso-text-tenths": _csv(lambda seconds: iso(seconds) + ".5"),
    "iso-text-nanoseconds-z": _csv(lambda seconds: iso(seconds) + ".999999999Z"),
    "seconds-text": _csv(lambda seconds: str(int(seconds))),
    "seconds-int64": _npz(lambda seconds: seconds),
    "seconds-float": _npz(lambda seconds: seconds.astype(numpy.float64) + 0.25),
    "datetime64-s": _npz(lambda seconds: seconds.astype("datetime64[s]")),
    "datetime64-ns": _npz(lambda seconds: (seconds * 10**9).astype("datetime64[ns]")),
    "datetime64-m": _npz(lambda seconds: (seconds // 60).astype("datetime64[m]")),
    "datetime64-10ms": _npz(lambda seconds: (seconds * 100).astype("datetime64[10ms]")),
    "parquet-timestamp": _parquet,
}


@pytest.mark.parametrize("write", TIME_KINDS.values(), ids=list(TIME_KINDS))
def test_every_time_kind_cuts_the_unsorted_rows_into_utc_days(tmp_path, capsys, write):
    columns = table(300)
    columns["when"] -= columns["when"] % 60  # whole minutes, which every kind holds exactly
    workspace = Monitored(tmp_path, capsys, data=write(tmp_path, columns))
    status, out, err = workspace.run("run", workspace.monitor, "--create")
    assert status in (0, 1), err
    days = expected_days(columns)
    listed = workspace.listed()
    assert [(window["start"], window["end"], window["rows"]) for window in listed] == [
        (iso(day * DAY) + "Z", iso((day + 1) * DAY) + "Z", len(rows)) for day, rows in days.items()]
    stored = history.read_history(workspace.history)
    for window, rows in zip(stored.windows, days.values()):
        # The rows of a window keep their file order, so the report is the one-call report bit for bit.
        assert_same_bits(window.analyses["regression"].report, one_call(columns, rows))


@pytest.mark.parametrize("times, every, bounds", [
    (numpy.array(["1969-12-31T23:59:59.5", "1970-01-01"], dtype="datetime64[ms]"), 1, [(-1, 0), (0, 1)]),
    (numpy.array([-1, 0, 10**18], dtype="datetime64[as]"), DAY, [(-DAY, 0), (0, DAY)]),
    (numpy.array(["1969-12-31T23:59:59.9999999Z", "1970-01-01T00:00:00"]), 1, [(-1, 0), (0, 1)]),
], ids=["ms-before-the-epoch", "attoseconds", "iso-text-below-a-microsecond-before-the-epoch"])
def test_windows_at_the_epoch_take_the_floor(times, every, bounds):
    layout = windows.WindowLayout(time="when", every=every, every_text=f"{every}s")
    assert windows.split(layout, times, len(times), pathlib.Path("data.npz"), lambda row: f"row {row}").bounds == bounds


@pytest.mark.parametrize("keys", [
    [3, 3, 4, 9, 9, 9],  # in order: no reordering
    [9, 3, 4, 3, 9, 4, 3],  # unsorted, few windows apart
    [1 << 17, 0, 5, 1 << 17, 0],  # unsorted, more than 2^16 windows apart
], ids=["in-order", "unsorted", "unsorted-far-apart"])
def test_windows_are_the_stable_order_of_their_keys(keys):
    from quorvane.files.data_files import DataColumns
    from quorvane.analyses.missing_values import MissingCells
    every = 60
    times = numpy.array(keys, dtype=numpy.int64) * every + 7
    cut = windows.split(windows.WindowLayout(time="when", every=every, every_text="1min"), times, len(times),
                        pathlib.Path("data.npz"), lambda row: f"row {row}")
    order = numpy.argsort(keys, kind="stable")
    if keys == sorted(keys):
        assert cut.order is None and cut.positions is None
    else:
        assert cut.order.tolist() == order.tolist() and cut.positions[cut.order].tolist() == list(range(len(keys)))
    distinct = sorted(set(keys))
    assert cut.bounds == [(key * every, (key + 1) * every) for key in distinct]
    assert [stop - start for start, stop in cut.slices] == [keys.count(key) for key in distinct]
    if cut.order is not None:  # the columns moved to their positions are the columns taken in that order
        values = numpy.arange(len(keys)) * 1.5
        mask = numpy.arange(len(keys)) % 2 == 0
        data = DataColumns(pathlib.Path("data.npz"), {"value": values, "when": times},
                           {"value": MissingCells(mask, int(mask.sum()), "row 0: nan")})
        expected_values, expected_mask = values[order].tolist(), mask[order].tolist()
        moved = data.taken(cut.order, ["value"], cut.positions, release=True)  # in place: values let go
        assert moved["value"].tolist() == expected_values
        assert moved.missing["value"].mask.tolist() == expected_mask
        assert moved.place(0) == f"row {order[0]}" and list(data) == ["when"]  # the moved column let go


def test_rows_windows_are_that_many_rows_in_file_order(tmp_path, capsys):
    columns = table(250)
    numpy.savez(tmp_path / "data.npz", **columns)
    workspace = Monitored(tmp_path, capsys, windows="rows = 100", data="data.npz")
    assert workspace.run("run", workspace.monitor, "--create")[0] in (0, 1)
    stored = history.read_history(workspace.history)
    assert [(window.start, window.end, window.rows) for window in stored.windows] == [
        (0, 100, 100), (100, 200, 100), (200, 250, 50)]
    assert [(window["start"], window["end"]) for window in workspace.listed()] == [(0, 100), (100, 200), (200, 250)]
    for window in stored.windows:
        rows = numpy.arange(window.start, window.end)
        assert_same_bits(window.analyses["regression"].report, one_call(columns, rows))
    assert [window.in_baseline for window in stored.windows] == [True, True, False]


def test_rows_windows_of_other_data_are_refused_and_grown_data_extends_them(tmp_path, capsys):
    columns = table(250)
    numpy.savez(tmp_path / "data.npz", **columns)
    workspace = Monitored(tmp_path, capsys, windows="rows = 100", data="data.npz")
    workspace.run("run", workspace.monitor, "--create")
    stored = workspace.history.read_bytes()
    # Other rows would land on the stored windows, the baseline's among them.
    numpy.savez(tmp_path / "data.npz", **table(250, seed=4))
    status, _, err = workspace.run("run", workspace.monitor)
    assert status == 2 and "rows 0-99 are stored from other rows" in err and "another history file" in err
    assert workspace.history.read_bytes() == stored
    # The same rows with more appended: the incomplete last window grows, the others stay.
    grown = {name: numpy.concatenate([values, table(120, seed=5)[name]]) for name, values in columns.items()}
    numpy.savez(tmp_path / "data.npz", **grown)
    workspace.run("run", workspace.monitor)
    windows_stored = history.read_history(workspace.history).windows
    assert [(window.start, window.end, window.run) for window in windows_stored] == [
        (0, 100, 2), (100, 200, 2), (200, 300, 2), (300, 370, 2)]


def test_a_one_row_window_is_stored_and_an_empty_period_is_not(tmp_path, capsys):
    full = table(400)
    days = (full["when"] - START) // DAY
    keep = (days == 0) | (days == 1) | (days == 5)
    keep[numpy.flatnonzero(days == 1)[1:]] = False  # day 1 keeps one row; days 2 to 4 hold none
    columns = {key: values[keep] for key, values in full.items()}
    write_csv(tmp_path / "data.csv", columns, iso)
    workspace = Monitored(tmp_path, capsys, baseline="[baseline]\nfirst = 1")
    status, out, err = workspace.run("run", workspace.monitor, "--create")
    assert status in (0, 1), err
    listed = workspace.listed()
    assert [window["start"][:10] for window in listed] == ["2024-03-01", "2024-03-02", "2024-03-06"]
    assert listed[1]["rows"] == 1
    lonely = history.read_history(workspace.history).windows[1]
    assert lonely.analyses["regression"].statistics().rows == 1
    # One row fills one facet only: model bias has no report there, and its check says why.
    assert lonely.analyses["model-bias"].report is None and lonely.analyses["model-bias"].error
    assert not lonely.checks["model-bias"].checked and "no report" in lonely.checks["model-bias"].reason
    assert listed[1]["checks"]["model-bias"] == {"passed": None, "significant": None}
    assert "2024-03-02T00:00:00Z" in out


# ------------------------------------------------------------------------------- the baseline from stored windows

def test_the_baseline_merged_from_stored_windows_is_the_analysis_of_its_rows(tmp_path, capsys):
    columns = table(900, shift_from=4)
    write_csv(tmp_path / "data.csv", columns, iso)
    period = f'[baseline]\nfrom = "{iso(START)}Z"\nto = {iso(START + 3 * DAY)[:10]}'
    workspace = Monitored(tmp_path, capsys, baseline=period)
    status, out, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 1, err  # the shifted days drift
    stored = history.read_history(workspace.history)
    baseline = stored.baseline
    rows = numpy.flatnonzero(columns["when"] < START + 3 * DAY)
    assert [window.in_baseline for window in stored.windows] == [True] * 3 + [False] * 3
    assert baseline["windows"] == [[START + day * DAY, START + (day + 1) * DAY] for day in range(3)]
    one_calls = {
        "regression": one_call(columns, rows),
        "classification": _quorvane.model_performance_classification(columns["flag"][rows], columns["high"][rows]),
        "model-bias": _quorvane.model_bias_analyzer(columns["sex"][rows], columns["score"][rows],
                                                    columns["predicted"][rows], 2, 140.0, 140.0),
    }
    for kind, expected in one_calls.items():
        # Counts bit for bit; float totals exact sums rounded once, against the one call's float32 walk.
        assert_counts_match(baseline["reports"][kind], expected, len(rows))
    # What is stored is the merge of the windows' records, whatever run reads it.
    records = [window.analyses["classification"].statistics() for window in stored.windows[:3]]
    merged = records[0].merge(records[1]).merge(records[2])
    assert_same_bits(baseline["reports"]["classification"], merged.finalise())
    drifted = [window.checks["regression"].significant for window in stored.windows[3:]]
    assert drifted == [False, True, True]
    assert "first window that failed: 2024-03-05T00:00:00Z" in workspace.run("history", workspace.monitor)[1]


@pytest.mark.parametrize("period, in_baseline", [
    ('from = "2024-03-01T00:00:00.5Z"\nto = 2024-03-04', [False, True, True]),
    ('from = 2024-03-01\nto = "2024-03-03T23:59:59.9"', [True, True, False]),
    ("from = 2024-03-01T05:00:00+05:00\nto = 2024-03-03T00:00:00Z", [True, True, False]),
], ids=["from-a-fraction-after-a-start", "to-a-fraction-before-an-end", "offsets"])
def test_the_period_holds_the_windows_wholly_inside_it(tmp_path, capsys, period, in_baseline):
    write_csv(tmp_path / "data.csv", table(300), iso)
    workspace = Monitored(tmp_path, capsys, baseline="[baseline]\n" + period)
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status in (0, 1), err
    assert [window.in_baseline for window in history.read_history(workspace.history).windows] == (
        in_baseline + [False] * 3)


def test_a_later_run_takes_the_baseline_from_the_stored_records_alone(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(600), iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    first = history.read_history(workspace.history).baseline
    # Later data holds none of the baseline's rows: the stored records and spread give the same baseline.
    later = table(200, seed=9, shift_from=0, start=START + 7 * DAY)
    write_csv(tmp_path / "later.csv", later, iso)
    status, out, err = workspace.run("run", workspace.monitor, "--data", tmp_path / "later.csv")
    assert status == 1, err
    stored = history.read_history(workspace.history)
    assert stored.baseline["reports"] == first["reports"]
    assert len(stored.windows) == 12 and len(stored.runs) == 2
    assert all(window.checks["regression"].significant for window in stored.windows[6:])


def test_a_regression_baseline_over_windows_no_run_held_together_is_refused(tmp_path, capsys):
    columns = table(600)
    first_day = columns["when"] < START + DAY
    write_csv(tmp_path / "first-day.csv", {key: values[first_day] for key, values in columns.items()}, iso)
    write_csv(tmp_path / "later-days.csv", {key: values[~first_day] for key, values in columns.items()}, iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--data", tmp_path / "first-day.csv", "--create")[0] == 0
    before = _file_state(workspace.history)
    # RSquared of the two first days needs their rows' spread around their common mean.
    status, _, err = workspace.run("run", workspace.monitor, "--data", tmp_path / "later-days.csv")
    assert status == 2 and "does not hold every window of the period" in err
    assert _file_state(workspace.history) == before
    # A run over data holding both days gathers it, and stores it for the runs after.
    write_csv(tmp_path / "data.csv", columns, iso)
    assert workspace.run("run", workspace.monitor)[0] == 0
    assert workspace.run("run", workspace.monitor, "--data", tmp_path / "later-days.csv")[0] == 0


def test_running_again_over_the_same_windows_replaces_them(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(500, shift_from=3), iso)
    workspace = Monitored(tmp_path, capsys)
    first_status = workspace.run("run", workspace.monitor, "--create")[0]
    once = workspace.listed(), _records(workspace.history)
    assert workspace.run("run", workspace.monitor)[0] == first_status
    assert (workspace.listed(), _records(workspace.history)) == once
    assert {window.run for window in history.read_history(workspace.history).windows} == {2}


def test_a_monitor_that_gained_an_analysis_runs_again_over_its_stored_windows(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(500, shift_from=3), iso)
    workspace = Monitored(tmp_path, capsys)
    workspace.run("run", workspace.monitor, "--create")
    before = {(start, kind): record for start, kind, record, _ in _records(workspace.history)}
    text = workspace.monitor.read_text()
    workspace.monitor.write_text(text + '\n[analyses.data-bias]\nfacet = 2\nground_truth_label = 140.0\n')
    status, _, err = workspace.run("run", workspace.monitor)
    assert status in (0, 1), err
    after = {(start, kind): record for start, kind, record, _ in _records(workspace.history)}
    assert {key: record for key, record in after.items() if key in before} == before
    assert {kind for _, kind in after} == {kind for _, kind in before} | {"data-bias"}
    # Other rows of a window are still refused: the analyses both runs made tell.
    write_csv(tmp_path / "data.csv", table(500, seed=11, shift_from=3), iso)
    status, _, err = workspace.run("run", workspace.monitor)
    assert status == 2 and "rows of other data" in err


def _records(path):
    return [(window.start, kind, analysis.record, analysis.report == analysis.report)
            for window in history.read_history(path).windows for kind, analysis in window.analyses.items()]


# ------------------------------------------------------------------------------- the history file under stress

PAUSING_RUN = """\
import pathlib, sys, time
from quorvane.history import store as history

original = history.HistoryWriter.write_windows

def write_windows(self, *arguments, **keywords):
    # A tiny page cache spills the transaction's pages into the file early, as a long run's do.
    self._connection.execute("PRAGMA cache_size = 2")
    written = original(self, *arguments, **keywords)
    # inside the run's transaction, the windows written, their checks not yet
    pathlib.Path(sys.argv[1]).write_text("paused")
    while not pathlib.Path(sys.argv[2]).exists():
        time.sleep(0.02)
    return written

history.HistoryWriter.write_windows = write_windows
from quorvane.command.cli import main
sys.exit(main(sys.argv[3:]))
"""


def _command_environment():
    return {key: value for key, value in os.environ.items() if key != "PYTHONPATH"} | {
        "PYTHONPATH": os.pathsep.join(sys.path)}


def _start_paused(workspace, *arguments):
    """A run in a subprocess, paused inside its transaction, its windows written; returns
    the process and the file that lets it go on."""
    paused, go = workspace.root / "paused", workspace.root / "go"
    process = subprocess.Popen([sys.executable, "-c", PAUSING_RUN, str(paused), str(go), "run",
                                str(workspace.monitor), *map(str, arguments)],
                               env=_command_environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 300
    while not paused.exists():
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "the run never wrote its windows"
        time.sleep(0.02)
    return process, go


def _file_state(path):
    with sqlite3.connect(path) as connection:
        return {name: connection.execute(f"SELECT * FROM {name} ORDER BY 1, 2").fetchall()
                for name in ("runs", "windows", "analyses", "checks", "check_metrics")}


def test_a_run_killed_part_way_leaves_the_history_as_it_was(tmp_path, capsys):
    first_data = table(500)
    write_csv(tmp_path / "data.csv", first_data, iso)
    # Two stored days grown and four new ones: the killed run would replace and add windows.
    write_csv(tmp_path / "later.csv", _grown(first_data, table(300, seed=8, start=START + 4 * DAY), START + 4 * DAY),
              iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    before, listed = _file_state(workspace.history), workspace.listed()
    process, _ = _start_paused(workspace, "--data", tmp_path / "later.csv")
    process.send_signal(signal.SIGKILL)
    process.communicate()
    assert process.returncode == -signal.SIGKILL
    # The listing first: its reading rolls the killed run's journal back, as the next run would.
    assert workspace.listed() == listed
    assert _file_state(workspace.history) == before


def _grown(earlier, newer, since):
    """The rows of `earlier` from `since` on, then `newer`: the shared days' data grown."""
    kept = earlier["when"] >= since
    return {name: numpy.concatenate([earlier[name][kept], newer[name]]) for name in earlier}


def test_two_runs_at_once_both_land(tmp_path, capsys):
    first_data = table(500)
    write_csv(tmp_path / "data.csv", first_data, iso)
    # Days 4 to 9: the two days shared with the first run hold its rows and more.
    later = _grown(first_data, table(300, seed=8, start=START + 4 * DAY), START + 4 * DAY)
    write_csv(tmp_path / "later.csv", later, iso)
    workspace = Monitored(tmp_path, capsys)
    first, go = _start_paused(workspace, "--create")
    # The first run holds the history's write lock: the second waits for it, then runs.
    second = subprocess.Popen([sys.executable, "-m", "quorvane", "run", str(workspace.monitor), "--data",
                               str(tmp_path / "later.csv"), "--create"], env=_command_environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    go.write_text("go")
    for process in (first, second):
        out, err = process.communicate(timeout=300)
        assert process.returncode in (0, 1), err
    stored = history.read_history(workspace.history)
    assert len(stored.runs) == 2
    assert [window.start for window in stored.windows] == [START + day * DAY for day in range(10)]
    # The shared days are the second run's, which wrote after the first.
    assert [window.run for window in stored.windows] == [1] * 4 + [2] * 6
    assert stored.windows[4].rows == int(numpy.sum(later["when"] < START + 5 * DAY))


def test_a_stored_time_window_is_replaced_only_by_the_same_rows_or_more(tmp_path, capsys):
    data = table(600)
    write_csv(tmp_path / "data.csv", data, iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    stored = {window.start: window.rows for window in history.read_history(workspace.history).windows}
    # A file starting in the middle of day 3: its first window holds part of the day only, and the
    # stored day stays as it was; the run says so and checks the other days.
    partial = {name: values[data["when"] >= START + 3 * DAY + DAY // 2] for name, values in data.items()}
    write_csv(tmp_path / "partial.csv", partial, iso)
    status, out, err = workspace.run("run", workspace.monitor, "--data", tmp_path / "partial.csv",
                                     "--output", tmp_path / "out")
    assert status in (0, 1), err
    assert f"kept the stored window of {stored[START + 3 * DAY]} rows" in out
    windows = {window.start: window for window in history.read_history(workspace.history).windows}
    assert {start: window.rows for start, window in windows.items()} == stored
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert summary["windows"][0]["kept_stored_rows"] == stored[START + 3 * DAY]
    assert [check["window"] for check in summary["checks"]] and 0 not in [check["window"] for check in
                                                                           summary["checks"]]
    # Other rows of a whole stored day are refused, and the history is left as it was.
    other = table(600, seed=11)
    write_csv(tmp_path / "other.csv", other, iso)
    before = _file_state(workspace.history)
    status, out, err = workspace.run("run", workspace.monitor, "--data", tmp_path / "other.csv")
    assert status == 2 and "rows of other data" in err and "name another history file" in err
    assert _file_state(workspace.history) == before


def test_the_same_rows_stored_by_an_earlier_version_are_the_same_rows(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(300), iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] in (0, 1)
    with sqlite3.connect(workspace.history) as connection:  # the records as written before checksums
        for window, kind, record in connection.execute("SELECT window, kind, statistics FROM analyses").fetchall():
            connection.execute("UPDATE analyses SET statistics = ? WHERE window = ? AND kind = ?",
                               (record[:4] + b"\x02" + record[5:-4], window, kind))
    status, out, err = workspace.run("run", workspace.monitor)
    assert status in (0, 1), err
    assert len(history.read_history(workspace.history).windows) == 6


def test_a_history_of_a_newer_schema_is_refused_and_left_as_it_is(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(300), iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    with sqlite3.connect(workspace.history) as connection:
        connection.execute(f"PRAGMA user_version = {history.SCHEMA_VERSION + 1}")
    content = workspace.history.read_bytes()
    for command in ("run", "history"):
        status, _, err = workspace.run(command, workspace.monitor)
        assert status == 2
        assert f"schema version {history.SCHEMA_VERSION + 1}, newer than" in err
    assert workspace.history.read_bytes() == content


# ------------------------------------------------------------------------------- input errors

def _csv_with_cell(text):
    def change(root):
        lines = (root / "data.csv").read_text().splitlines(keepends=True)
        lines[3] = text + lines[3][lines[3].index(","):]
        (root / "data.csv").write_text("".join(lines))
    return change


def _npz_time(values):
    def change(root):
        columns = table(20)
        numpy.savez(root / "data.npz", **{**columns, "when": values})
        text = (root / "monitor.toml").read_text().replace("data.csv", "data.npz")
        (root / "monitor.toml").write_text(text)
    return change


def _unreadable_baseline_folder(root):
    """A baseline folder whose reports, kept without statistics, no check can read."""
    for kind in ("model-bias", "regression", "classification"):
        (root / "baseline").mkdir(exist_ok=True)
        (root / "baseline" / f"{kind}.json").write_text("{}")
    _monitor(FIRST_TWO, 'baseline = "baseline"')(root)


def _monitor(old, new):
    def change(root):
        (root / "monitor.toml").write_text((root / "monitor.toml").read_text().replace(old, new))
    return change


NAT_AT_2 = numpy.array([START] * 2 + ["NaT"] + [START] * 17, dtype="datetime64[s]")
INPUT_ERRORS = {
    # A missing time is a missing cell: refused under missing = "error" as every missing cell is.
    "empty-time": (_csv_with_cell(""), ["data.csv: column 'when': 1 missing value, the first at line 4: an empty cell",
                                        'missing = "drop"']),
    "unreadable-time": (_csv_with_cell("yesterday"), ["data.csv: line 4, column 'when': 'yesterday'", "not a time"]),
    "nat": (_npz_time(NAT_AT_2), ["data.npz: column 'when': 1 missing value, the first at row 2: NaT"]),
    "nan-seconds": (_npz_time(numpy.where(numpy.arange(20) == 7, numpy.nan, START + 0.0)),
                    ["data.npz: column 'when': 1 missing value, the first at row 7: nan"]),
    "unit": (_monitor('every = "1d"', 'every = "1 day"'), ["data.every", "not a window length"]),
    "time-without-every": (_monitor('every = "1d"', ""), ["data.every: missing"]),
    "rows-and-time": (_monitor('every = "1d"', "rows = 10"), ["data.time", "not both"]),
    "rows-not-whole": (_monitor('time = "when"\nevery = "1d"', "rows = 2.5"), ["data.rows", "whole number"]),
    "first-and-from": (_monitor("first = 2", "first = 2\nfrom = 2024-03-01"), ["baseline.first", "not both"]),
    "period-backwards": (_monitor("first = 2", "from = 2024-03-02\nto = 2024-03-01"), ["baseline.to", "later"]),
    "period-not-a-date": (_monitor("first = 2", 'from = "March"\nto = 2024-03-01'), ["baseline.from", "ISO-8601"]),
    "period-holds-no-window": (_monitor("first = 2", "from = 2023-01-01\nto = 2023-02-01"),
                               ["baseline: no stored window from 2023-01-01 to 2023-02-01"]),
    # Every window would say "not checked" and the run pass: refused, as a run without windows refuses it.
    "baseline-report-unreadable": (_unreadable_baseline_folder, ["check 'model-bias'", "Invalid baseline"]),
}


@pytest.mark.parametrize("change, fragments", INPUT_ERRORS.values(), ids=list(INPUT_ERRORS))
def test_input_errors_exit_2_naming_the_line_row_or_key(tmp_path, capsys, change, fragments):
    write_csv(tmp_path / "data.csv", table(60), iso)
    workspace = Monitored(tmp_path, capsys)
    change(tmp_path)
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2
    for fragment in fragments:
        assert fragment in err


@pytest.mark.parametrize("arguments, fragment", [
    (["--write-baseline"], "the baseline of"),
    (["--html", "page.html"], "quorvane history"),
], ids=["write-baseline", "html"])
def test_options_a_windowed_run_does_not_take_exit_2(tmp_path, capsys, arguments, fragment):
    write_csv(tmp_path / "data.csv", table(60), iso)
    workspace = Monitored(tmp_path, capsys)
    status, _, err = workspace.run("run", workspace.monitor, *arguments)
    assert status == 2 and fragment in err and not workspace.history.exists()


def test_a_history_of_other_windows_is_refused(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(60), iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    _monitor('every = "1d"', 'every = "12h"')(tmp_path)
    status, _, err = workspace.run("run", workspace.monitor)
    assert status == 2 and "holds windows of every 1d on when, this monitor cuts every 12h on when" in err


def test_a_windowed_monitor_may_keep_its_baseline_folder(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(400), iso)
    write_csv(tmp_path / "drifted.csv", table(400, seed=4, shift_from=2), iso)
    workspace = Monitored(tmp_path, capsys, baseline='baseline = "baseline"')
    status, out, _ = workspace.run("run", workspace.monitor, "--create")
    assert status == 0 and "no window is checked" in out
    assert (tmp_path / "baseline" / "regression.statistics").exists()
    workspace.history.unlink()  # the drifted data is other rows of the same days: a history of its own
    status, out, err = workspace.run("run", workspace.monitor, "--data", tmp_path / "drifted.csv", "--create")
    assert status == 1, err
    stored = history.read_history(workspace.history)
    assert [window.checks["regression"].significant for window in stored.windows] == [False] * 2 + [True] * 4
    assert stored.baseline["source"] == str(tmp_path / "baseline")


def test_history_of_a_monitor_without_windows_or_before_any_run_exits_2(tmp_path, capsys):
    workspace = Monitored(tmp_path, capsys)
    status, _, err = workspace.run("history", workspace.monitor)
    assert status == 2 and "no history yet" in err
    Monitored(tmp_path, capsys, windows="", baseline='baseline = "baseline"')
    status, _, err = workspace.run("history", workspace.monitor)
    assert status == 2 and "keeps no history" in err
