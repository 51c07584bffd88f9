"""The history where dashboards read it: `quorvane history --openmetrics FILE` writes an exposition
that a strict OpenMetrics parser reads back to the stored numbers and states, and the history's
views (`window_metrics`, `check_results`) show the same to any SQL client, old histories included."""

import math
import sqlite3
import struct

import pytest

from quorvane.drift.states import STATE_WORDS
from quorvane.history import store as history
from quorvane.history.listing import stored_state
from test_history import FIRST_TWO, Monitored, table, write_csv, iso

parser = pytest.importorskip("prometheus_client.openmetrics.parser")

STATE_LABELS = sorted(words.word for words in STATE_WORDS.values())


def bits(value):
    """A float by its bits (every NaN alike, since the history stores NaN as NULL)."""
    return "NaN" if math.isnan(value) else struct.pack("<d", value)


@pytest.fixture
def drifting(tmp_path, capsys):
    """Six daily windows, the first two the baseline, predictions drifting from day 4 on."""
    write_csv(tmp_path / "data.csv", table(600, shift_from=4), iso)
    workspace = Monitored(tmp_path, capsys, baseline=FIRST_TWO)
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 1, err
    return workspace


def exposition(workspace):
    target = workspace.root / "metrics" / "quorvane.prom"
    target.parent.mkdir(exist_ok=True)
    status, out, err = workspace.run("history", workspace.monitor, "--openmetrics", target)
    assert status == 0, err
    assert f"OpenMetrics: {target}" in out
    text = target.read_text()
    assert text.endswith("# EOF\n")
    samples = {}
    for family in parser.text_string_to_metric_families(text):  # raises on any malformed line
        assert family.type == "gauge"
        for sample in family.samples:
            key = (sample.name, tuple(sorted(sample.labels.items())))
            assert key not in samples, f"a second sample of {key}"
            assert sample.timestamp is None  # the textfile collector refuses timestamps
            samples[key] = sample.value
    return samples


def expected_samples(stored, monitor):
    """Every series the exposition should hold, built from the history as read_history reads it."""
    expected = {}

    def put(name, value, **labels):
        expected[(name, tuple(sorted({"monitor": monitor, **labels}.items())))] = value

    for window in stored.windows:
        put("quorvane_window_rows", window.rows, window_start=window.start_text)
        if not window.by_rows:
            put("quorvane_window_start_seconds", window.start, window_start=window.start_text)
            put("quorvane_window_end_seconds", window.end, window_start=window.start_text)
        for name, check in window.checks.items():
            state = STATE_WORDS[stored_state(check)].word
            for word in STATE_LABELS:
                put("quorvane_check_state", int(word == state), check=name, window_start=window.start_text,
                    state=word)
            put("quorvane_check_failed", int(bool(check.failed)), check=name, window_start=window.start_text)
            for metric, noise in check.metrics.items():
                labels = dict(check=name, metric=metric, window_start=window.start_text)
                put("quorvane_metric_value", noise.latest, **labels)
                put("quorvane_metric_baseline", noise.baseline, **labels)
                put("quorvane_metric_baseline_error", noise.baseline_error, **labels)
                put("quorvane_metric_latest_error", noise.latest_error, **labels)
    return expected


def assert_same_samples(samples, expected):
    assert samples.keys() == expected.keys()
    assert {key: bits(float(value)) for key, value in samples.items()} == {
        key: bits(float(value)) for key, value in expected.items()}


def test_the_exposition_reads_back_to_the_stored_history(drifting):
    samples = exposition(drifting)
    stored = history.read_history(drifting.history)
    assert_same_samples(samples, expected_samples(stored, "windows"))
    # The drift the data holds shows in the states, as the listing words them.
    states = {dict(labels)["state"] for (name, labels), value in samples.items()
              if name == "quorvane_check_state" and value == 1}
    assert "drifted" in states and "passed" in states
    failed = [key for key, value in samples.items() if key[0] == "quorvane_check_failed" and value == 1]
    assert failed and all(("window_start", "2024-03-01T00:00:00Z") not in labels for _, labels in failed)


def test_row_windows_are_labelled_by_row_and_carry_no_seconds(tmp_path, capsys):
    write_csv(tmp_path / "data.csv", table(250), iso)
    workspace = Monitored(tmp_path, capsys, windows="rows = 100")
    assert workspace.run("run", workspace.monitor, "--create")[0] in (0, 1)
    samples = exposition(workspace)
    assert_same_samples(samples, expected_samples(history.read_history(workspace.history), "windows"))
    assert {dict(labels)["window_start"] for _, labels in samples} == {"0", "100", "200"}
    assert not any(name.endswith("_seconds") for name, _ in samples)


@pytest.mark.parametrize("tampered, value, family", [
    ("latest", None, "quorvane_metric_value"),  # NaN, stored as NULL: undefined where the baseline is finite
    ("latest", math.inf, "quorvane_metric_value"),
    ("latest", -math.inf, "quorvane_metric_value"),
    ("baseline", None, "quorvane_metric_baseline"),  # not finite in the baseline: never undefined
])
def test_odd_names_and_values_are_escaped_and_written_as_the_format_says(drifting, tampered, value, family):
    odd = 'errors "new"\\old\nline'
    with sqlite3.connect(drifting.history) as connection:  # a name no monitor file allows, written by hand
        connection.execute("UPDATE checks SET name = ? WHERE name = 'regression'", (odd,))
        connection.execute("UPDATE check_metrics SET name = ? WHERE name = 'regression'", (odd,))
        connection.execute(f"UPDATE check_metrics SET {tampered} = ?, significant = 1 WHERE name = ? "
                           "AND metric = 'RootMeanSquaredError'", (value, odd))
    text_samples = exposition(drifting)
    stored = history.read_history(drifting.history)
    assert_same_samples(text_samples, expected_samples(stored, "windows"))
    assert any(dict(labels).get("check") == odd for _, labels in text_samples)
    raw = (drifting.root / "metrics" / "quorvane.prom").read_text()
    assert 'check="errors \\"new\\"\\\\old\\nline"' in raw
    written = {bits(sample) for (name, labels), sample in text_samples.items()
               if name == family and dict(labels).get("metric") == "RootMeanSquaredError"
               and dict(labels)["check"] == odd}
    assert written == {bits(math.nan if value is None else value)}
    undefined = {value for (name, labels), value in text_samples.items() if name == "quorvane_check_state"
                 and dict(labels)["check"] == odd and dict(labels)["state"] == "undefined"}
    assert undefined == ({1} if tampered == "latest" else {0})  # in every checked window
    assert_views_match(drifting.history)  # the views' states follow the same rule, undefined included


def assert_views_match(path):
    """The two views hold, row for row, what read_history reads."""
    stored = history.read_history(path)
    with sqlite3.connect(path) as connection:
        connection.row_factory = sqlite3.Row
        metrics = connection.execute("SELECT * FROM window_metrics ORDER BY start_seconds, window_start, "
                                     "check_name, metric").fetchall()
        checks = connection.execute("SELECT * FROM check_results").fetchall()
    expected_metrics, expected_checks = [], []
    for window in stored.windows:
        run = stored.runs[window.run]
        bounds = (run.monitor, window.run, window.layout, window.start_text, window.end_text,
                  None if window.by_rows else window.start, None if window.by_rows else window.end, window.rows)
        for name, check in window.checks.items():
            expected_checks.append((*bounds, name, check.kind, check.passed, check.significant, check.failed,
                                    STATE_WORDS[stored_state(check)].word, check.reason))
            for metric, noise in check.metrics.items():
                expected_metrics.append((*bounds, name, metric, *(bits(value) for value in (
                    noise.baseline, noise.latest, noise.baseline_error, noise.latest_error)),
                    noise.rule_failed, noise.significant))

    def flag(value):
        return None if value is None else bool(value)

    found_checks = [(*row[:8], row["check_name"], row["kind"], flag(row["passed"]), flag(row["significant"]),
                     flag(row["failed"]), row["state"], row["reason"]) for row in checks]
    found_metrics = [(*row[:8], row["check_name"], row["metric"],
                      *(bits(math.nan if row[key] is None else row[key])
                        for key in ("baseline", "latest", "baseline_error", "latest_error")),
                      bool(row["rule_failed"]), bool(row["significant"])) for row in metrics]
    assert sorted(found_checks, key=repr) == sorted(expected_checks, key=repr)
    assert sorted(found_metrics, key=repr) == sorted(expected_metrics, key=repr)
    assert expected_checks and expected_metrics


@pytest.mark.parametrize("windows", ['time = "when"\nevery = "1d"', "rows = 100"], ids=["days", "rows"])
def test_the_views_show_what_read_history_reads(tmp_path, capsys, windows):
    write_csv(tmp_path / "data.csv", table(600, shift_from=4), iso)
    workspace = Monitored(tmp_path, capsys, windows=windows)
    assert workspace.run("run", workspace.monitor, "--create")[0] in (0, 1)
    assert_views_match(workspace.history)


def test_a_history_without_the_views_gains_them_on_the_next_run(drifting):
    with sqlite3.connect(drifting.history) as connection:  # as a quorvane before the views wrote it
        connection.execute("DROP VIEW window_metrics")
        connection.execute("DROP VIEW check_results")
    listed = drifting.listed()  # readers read it as it is, and write nothing
    with sqlite3.connect(drifting.history) as connection:
        assert connection.execute("SELECT name FROM sqlite_master WHERE type = 'view'").fetchall() == []
    status, _, err = drifting.run("run", drifting.monitor)
    assert status == 1, err
    assert drifting.listed() == listed
    with sqlite3.connect(drifting.history) as connection:
        assert connection.execute("PRAGMA user_version").fetchone()[0] == history.SCHEMA_VERSION
        assert sorted(row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'view'")) \
            == ["check_results", "window_metrics"]
    assert_views_match(drifting.history)


def test_an_unwritable_exposition_is_an_input_error(drifting):
    blocker = drifting.root / "not-a-folder"
    blocker.write_text("")
    status, _, err = drifting.run("history", drifting.monitor, "--openmetrics", blocker / "quorvane.prom")
    assert status == 2 and "cannot write" in err and "Traceback" not in err
