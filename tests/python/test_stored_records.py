"""A flipped bit anywhere in a stored statistics record, in a baseline folder's file or in a row of
the history, is refused as an input error naming the file or the window: never trusted, never an
internal fault."""
import re
import sqlite3

import pytest

from quorvane.command.baselines import load_folder, period_baseline
from quorvane.command.monitor_file import load_monitor
from quorvane.files.report_files import load_report
from quorvane.files.statistics_files import load_statistics
from quorvane.history.store import HistoryWriter
from quorvane.input_error import InputError
from test_command import KINDS, Workspace
from test_history import Monitored, iso, table, write_csv


def _flips(record):
    """The record with one bit flipped, at every byte (a different bit of each)."""
    for index in range(len(record)):
        flipped = bytearray(record)
        flipped[index] ^= 1 << (index % 8)
        yield index, bytes(flipped)


@pytest.fixture
def baseline(tmp_path, capsys):
    workspace = Workspace(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--data", tmp_path / "baseline.csv", "--write-baseline")[0] == 0
    return workspace


@pytest.mark.parametrize("kind", KINDS)
def test_every_flipped_byte_of_a_baseline_statistics_file_is_refused(baseline, kind):
    folder = baseline.root / "baseline"
    path, report_path = folder / f"{kind}.statistics", folder / f"{kind}.json"
    report, original = load_report(report_path), path.read_bytes()
    for index, flipped in _flips(original):
        path.write_bytes(flipped)
        with pytest.raises(InputError, match=re.escape(str(path))):  # the path as text, not a pattern
            load_statistics(path, kind, report, report_path)
    path.write_bytes(original)
    assert load_statistics(path, kind, report, report_path).to_bytes() == original


def test_a_run_over_a_damaged_baseline_file_exits_2_naming_it(baseline):
    path = baseline.root / "baseline" / "logistic.statistics"
    record = bytearray(path.read_bytes())
    record[len(record) // 2] ^= 0x10
    path.write_bytes(bytes(record))
    status, out, err = baseline.run("run", baseline.monitor)
    assert status == 2 and str(path) in err and "Traceback" not in err
    with pytest.raises(InputError):
        load_folder(load_monitor(baseline.monitor))


@pytest.mark.parametrize("kind", ["model-bias", "regression"])
def test_every_flipped_byte_of_a_stored_window_is_refused_naming_the_window(tmp_path, capsys, kind):
    write_csv(tmp_path / "data.csv", table(300), iso)
    workspace = Monitored(tmp_path, capsys)
    assert workspace.run("run", workspace.monitor, "--create")[0] in (0, 1)
    monitor = load_monitor(workspace.monitor)
    with sqlite3.connect(workspace.history) as connection:
        window, start, record = connection.execute(
            "SELECT windows.id, windows.start, analyses.statistics FROM windows JOIN analyses ON "
            "analyses.window = windows.id WHERE analyses.kind = ? ORDER BY windows.start LIMIT 1", (kind,)).fetchone()
    record = bytes(record)
    with HistoryWriter(workspace.history) as writer:  # one transaction, rolled back at the end
        for index, flipped in _flips(record):
            writer._connection.execute("UPDATE analyses SET statistics = ? WHERE window = ? AND kind = ?",
                                       (flipped, window, kind))
            with pytest.raises(InputError, match=f"stored window starting {iso(start)[:10]}"):
                period_baseline(writer, monitor, monitor.baseline_period, {})
    # End to end: one flip, the run exits 2 naming the history and the window; nothing is written.
    flipped = bytearray(record)
    flipped[len(flipped) // 3] ^= 0x04
    with sqlite3.connect(workspace.history) as connection:
        connection.execute("UPDATE analyses SET statistics = ? WHERE window = ? AND kind = ?",
                           (bytes(flipped), window, kind))
    status, out, err = workspace.run("run", workspace.monitor)
    assert status == 2 and str(workspace.history) in err and "stored window starting" in err
    assert "Traceback" not in err


def test_records_stored_before_checksums_still_read_and_the_run_says_they_are_unverified(baseline):
    path = baseline.root / "baseline" / "data-bias.statistics"
    record = path.read_bytes()
    path.write_bytes(record[:4] + b"\x02" + record[5:-4])  # as written before records carried a checksum
    status, out, err = baseline.run("run", baseline.monitor)
    assert status in (0, 1) and err == ""
    assert f"Unverified: {path}" in out
    assert baseline.summary()["unverified"] == [str(path)]
    # Written again, the baseline is verified.
    assert baseline.run("run", baseline.monitor, "--write-baseline")[0] == 0
    status, out, err = baseline.run("run", baseline.monitor)
    assert "Unverified" not in out and baseline.summary()["unverified"] == []
