"""Mistakes a user can make, each told before any data is read where it can be (exit status 2,
naming the file, the key and the valid choices), and failures told apart from drift: a new
baseline folder or history only with --create, an internal fault exits 3 in one line, no input
gives a traceback, times no history can store are refused before anything is stored, and
`quorvane history` reads whatever a run stored."""

import csv
import json
import pathlib
import sqlite3

import numpy
import pytest

from quorvane.command import cli, windows
from quorvane.command import run as run_module
from quorvane.files import data_files
from quorvane.input_error import InputError

MONITOR = """\
name = "mistakes"
baseline = "baseline"
output = "out"

[data]
path = "data.csv"

[columns]
feature = "sex"
ground_truth = "score"
prediction = "predicted"
probability = "probability"

[analyses.data-bias]
facet = "female"
ground_truth_label = 140.0

[analyses.logistic]
ground_truth = "high"
decision_threshold = 0.5

[[checks]]
analysis = "data-bias"
metrics = ["ClassImbalance", "TotalVariationDistance"]
threshold = 0.2

[[checks]]
analysis = "logistic"
"""

# The same monitor cut into daily windows, its baseline the first stored day.
WINDOWED = ('history = "monitor.history.sqlite"\n' + MONITOR.replace('baseline = "baseline"\n', "")
            .replace('path = "data.csv"', 'path = "data.csv"\ntime = "when"\nevery = "1d"')
            + "\n[baseline]\nfirst = 1\n")

START = 1_709_251_200  # 2024-03-01T00:00:00Z


def columns(rows=40, seed=5, sex=("female", "male")):
    values = numpy.random.default_rng(seed)
    score = numpy.round(values.uniform(60.0, 240.0, rows), 1)
    predicted = numpy.round(score + values.normal(0.0, 20.0, rows), 3)
    return {"when": START + values.integers(0, 2 * 86_400, rows),
            "sex": numpy.array(sex)[values.integers(0, len(sex), rows)], "score": score, "predicted": predicted,
            "probability": numpy.round(1.0 / (1.0 + numpy.exp(-(predicted - 140.0) / 30.0)), 6),
            "high": (score >= 140.0).astype(numpy.float64)}


def write_csv(path, table):
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(list(table))
        writer.writerows(zip(*(values.tolist() for values in table.values())))


class Folder:
    """A monitor, its data and what the command says of them."""

    def __init__(self, root, capsys, monitor=MONITOR):
        self.root, self.capsys = root, capsys
        self.monitor = root / "monitor.toml"
        self.monitor.write_text(monitor)
        write_csv(root / "data.csv", columns())

    def run(self, *arguments):
        status = cli.main([str(argument) for argument in arguments])
        captured = self.capsys.readouterr()
        return status, captured.out, captured.err

    def edit(self, old, new):
        text = self.monitor.read_text()
        assert old in text, old
        self.monitor.write_text(text.replace(old, new, 1))


@pytest.fixture
def folder(tmp_path, capsys):
    return Folder(tmp_path, capsys)


@pytest.fixture
def windowed(tmp_path, capsys):
    return Folder(tmp_path, capsys, WINDOWED)


@pytest.fixture
def no_data_read(monkeypatch):
    """Records every read of the data (the run's own reference and the module's): a mistake told
    before the data is read leaves the list empty."""
    reads = []

    def refuse(path, *arguments, **options):
        reads.append(path)
        raise AssertionError(f"the data was read: {path}")

    monkeypatch.setattr(run_module, "load_columns", refuse)
    monkeypatch.setattr(data_files, "load_columns", refuse)
    return reads


def assert_input_error(status, err, fragments):
    assert status == 2, err
    assert err.startswith("quorvane: error: ") and err.count("\n") == 1, err
    for fragment in fragments:
        assert fragment in err, (fragment, err)
    assert "Traceback" not in err


# ------------------------------------------------------------------------------- the monitor file

# (old text, new text, what the message says)
MONITOR_MISTAKES = {
    "NaN threshold": ("threshold = 0.2", "threshold = nan",
                      ["monitor.toml: checks[1].threshold: must be a finite number from 0 to 1000", "not nan"]),
    "infinite threshold": ("threshold = 0.2", "threshold = inf", ["checks[1].threshold", "from 0 to 1000", "not inf"]),
    "threshold past 32 bits": ("threshold = 0.2", "threshold = 1e40", ["checks[1].threshold", "not 1e+40"]),
    "negative threshold": ("threshold = 0.2", "threshold = -1", ["checks[1].threshold", "from 0 to 1000", "not -1"]),
    "decision threshold past 1": ("decision_threshold = 0.5", "decision_threshold = 5",
                                  ["monitor.toml: analyses.logistic.decision_threshold: must be a probability, "
                                   "a number from 0 to 1, not 5.0"]),
    "NaN decision threshold": ("decision_threshold = 0.5", "decision_threshold = nan",
                               ["analyses.logistic.decision_threshold", "from 0 to 1", "not nan"]),
    "misspelt metric": ('"TotalVariationDistance"]', '"TotalVariationDistanse"]',
                        ["monitor.toml: checks[1].metrics: 'TotalVariationDistanse' is not a metric of the data-bias "
                         "check; did you mean 'TotalVariationDistance'?",
                         "(valid: ClassImbalance, DifferenceInProportionOfLabels,"]),
    "metric of another kind": ('"ClassImbalance",', '"LogLoss",',
                               ["checks[1].metrics: 'LogLoss' is not a metric of the data-bias check (valid: "]),
    "NaN label": ("ground_truth_label = 140.0", "ground_truth_label = nan",
                  ["analyses.data-bias.ground_truth_label: must be a finite number or a string, not nan"]),
    "NaN among chosen facets": ('facet = "female"', 'facets = ["female", nan]',
                                ["analyses.data-bias.facets: each facet must be a finite number or a string, not nan"]),
    "history without windows": ('name = "mistakes"', 'name = "mistakes"\nhistory = "h.sqlite"',
                                ["monitor.toml: history: a history keeps windows: set [data] every and time, or rows"]),
    "NUL in the output path": ('output = "out"', 'output = "out\\u0000put"',
                               ["monitor.toml: output: must be a path (a non-empty string without NUL)"]),
    "NUL in the data path": ('path = "data.csv"', 'path = "data\\u0000.csv"', ["monitor.toml: data.path: must be a path"]),
}


@pytest.mark.parametrize("old, new, fragments", MONITOR_MISTAKES.values(), ids=list(MONITOR_MISTAKES))
def test_a_monitor_file_mistake_is_told_before_the_data_is_read(folder, no_data_read, old, new, fragments):
    folder.edit(old, new)
    assert_input_error(*folder.run("run", folder.monitor, "--create")[::2], fragments)
    assert no_data_read == []
    assert not (folder.root / "baseline").exists() and not (folder.root / "out").exists()


@pytest.mark.parametrize("every, fragments", [
    ('"1000000w"', ["monitor.toml: data.every: '1000000w' is longer than any window a history can store"]),
    ('"0d"', ["data.every", "not a window length"]),
])
def test_a_window_length_no_history_holds_is_refused(windowed, no_data_read, every, fragments):
    windowed.edit('every = "1d"', f"every = {every}")
    assert_input_error(*windowed.run("run", windowed.monitor, "--create")[::2], fragments)
    assert no_data_read == []


@pytest.mark.parametrize("arguments, fragments", [
    (["--threshold", "nan"], ["--threshold: must be a finite number from 0 to 1000", "not nan"]),
    (["--threshold", "-0.5"], ["--threshold", "not -0.5"]),
    (["--metrics", "ClassImbalanse"], ["--metrics: 'ClassImbalanse' is not a metric of the data-bias check; did you "
                                       "mean 'ClassImbalance'?"]),
])
def test_check_refuses_what_the_monitor_file_refuses(tmp_path, capsys, arguments, fragments):
    report = tmp_path / "report.json"
    report.write_text(json.dumps({"ClassImbalance": 0.5}))
    status = cli.main(["check", "--kind", "data-bias", "--baseline", str(report), "--latest", str(report),
                       *arguments])
    captured = capsys.readouterr()
    assert captured.out == ""
    assert_input_error(status, captured.err, fragments)


# ------------------------------------------------------------------------------- the files and folders


def _file(name):
    return lambda root: (root / name).write_text("not a folder")


def _some_reports(root):
    (root / "baseline").mkdir()
    (root / "baseline" / "logistic.json").write_text("{}")


# (change to the folder, change to the monitor or None, what the message says)
FILE_MISTAKES = {
    "output is a file": (_file("out"), None, ["monitor.toml: output: ", "out is a file (or lies below one), not a "
                                                                       "folder"]),
    "output below a file": (_file("out"), ('output = "out"', 'output = "out/run"'), ["output: ", "lies below one"]),
    "baseline is a file": (_file("baseline"), None, ["monitor.toml: baseline: ", "not a folder of baseline reports"]),
    "baseline with some reports": (_some_reports, None, ["data-bias.json: baseline report missing (the baseline folder "
                                                         "holds logistic; missing: data-bias)", "--write-baseline"]),
    "baseline inside the output folder": (None, ('baseline = "baseline"', 'baseline = "out/reports"'),
                                          ["monitor.toml: baseline: ", "/out/reports lies inside the output folder ",
                                           "checked against its own reports"]),
    "output inside the baseline folder": (None, ('output = "out"', 'output = "baseline/out"'),
                                          ["monitor.toml: output: the output folder ", "/baseline/out lies inside the "
                                                                                        "baseline folder "]),
}


@pytest.mark.parametrize("prepare, change, fragments", FILE_MISTAKES.values(), ids=list(FILE_MISTAKES))
def test_a_file_system_mistake_is_told_before_the_data_is_read(folder, no_data_read, prepare, change, fragments):
    if prepare is not None:
        prepare(folder.root)
    if change is not None:
        folder.edit(*change)
    assert_input_error(*folder.run("run", folder.monitor, "--create")[::2], fragments)
    assert no_data_read == []


def test_resolved_paths_name_a_baseline_inside_the_output_folder(folder, no_data_read):
    folder.edit('baseline = "baseline"', 'baseline = "./out/../out/reports"')
    status, _, err = folder.run("run", folder.monitor, "--create")
    assert_input_error(status, err, [f"{folder.root.resolve() / 'out' / 'reports'} lies inside the output folder "
                                     f"{folder.root.resolve() / 'out'},"])


def test_an_html_path_that_is_a_folder_is_refused(folder, no_data_read):
    (folder.root / "page").mkdir()
    assert_input_error(*folder.run("run", folder.monitor, "--create", "--html", folder.root / "page")[::2],
                       ["--html: ", "page is a folder: name the HTML file to write"])


WINDOWED_MISTAKES = {
    "history is a text file": (_file("monitor.history.sqlite"), None,
                               ["monitor.history.sqlite: not a quorvane history"]),
    "history is a folder": (lambda root: (root / "monitor.history.sqlite").mkdir(), None,
                            ["monitor.toml: history: ", "is a folder, not a history file"]),
    "history inside the output folder": (None, ('history = "monitor.history.sqlite"', 'history = "out/h.sqlite"'),
                                         ["monitor.toml: history: ", "lies inside the output folder",
                                          "the history would be lost"]),
}


@pytest.mark.parametrize("prepare, change, fragments", WINDOWED_MISTAKES.values(), ids=list(WINDOWED_MISTAKES))
def test_a_history_mistake_is_told_before_the_data_is_read(windowed, no_data_read, prepare, change, fragments):
    if prepare is not None:
        prepare(windowed.root)
    if change is not None:
        windowed.edit(*change)
    assert_input_error(*windowed.run("run", windowed.monitor, "--create")[::2], fragments)
    assert no_data_read == []


def test_a_history_of_another_layout_is_told_before_the_data_is_read(windowed, monkeypatch):
    assert windowed.run("run", windowed.monitor, "--create")[0] == 0
    stored = (windowed.root / "monitor.history.sqlite").read_bytes()
    windowed.edit('every = "1d"', 'every = "12h"')
    reads = []
    monkeypatch.setattr(run_module, "load_columns", lambda path, *_: reads.append(path))
    assert_input_error(*windowed.run("run", windowed.monitor)[::2],
                       ["monitor.history.sqlite: holds windows of every 1d on when, this monitor cuts every 12h on "
                        "when: name another history file"])
    assert reads == []
    assert (windowed.root / "monitor.history.sqlite").read_bytes() == stored


# ------------------------------------------------------------------------------- --create

CREATED = {
    "baseline folder": ("folder", "baseline", ["monitor.toml: baseline: ", "baseline does not exist: check the path; "
                                                                          "to write this run's reports as the first "
                                                                          "baseline, pass --create"]),
    "empty baseline folder": ("folder", "baseline", ["baseline holds no baseline report", "pass --create"]),
    "history": ("windowed", "monitor.history.sqlite",
                ["monitor.toml: history: ", "monitor.history.sqlite does not exist: check the path", "pass --create"]),
}


@pytest.mark.parametrize("workspace, created, fragments", CREATED.values(), ids=list(CREATED))
def test_a_missing_baseline_or_history_is_created_only_with_create(request, workspace, created, fragments):
    workspace = request.getfixturevalue(workspace)
    path = workspace.root / created
    if "empty" in request.node.callspec.id:
        path.mkdir()
    assert_input_error(*workspace.run("run", workspace.monitor)[::2], fragments)
    assert not (workspace.root / "out").exists()
    assert path.exists() is ("empty" in request.node.callspec.id)
    for flags in (["--create"], []):  # once there, the next run needs no flag and checks against it
        status, out, err = workspace.run("run", workspace.monitor, *flags)
        assert status in (0, 1) and err == "", err
        assert path.exists()


def test_write_baseline_creates_the_baseline_folder(folder):
    status, _, err = folder.run("run", folder.monitor, "--write-baseline")
    assert (status, err) == (0, "")
    assert (folder.root / "baseline" / "logistic.json").exists()


def test_a_misspelt_history_with_a_first_windows_baseline_is_not_a_new_baseline(windowed):
    assert windowed.run("run", windowed.monitor, "--create")[0] == 0
    windowed.edit('history = "monitor.history.sqlite"', 'history = "monitor.histroy.sqlite"')
    assert_input_error(*windowed.run("run", windowed.monitor)[::2], ["monitor.histroy.sqlite does not exist"])
    assert not (windowed.root / "monitor.histroy.sqlite").exists()


# ------------------------------------------------------------------------------- internal faults

class NativeFault(BaseException):
    """Stands for _quorvane.NativeFault, which derives from BaseException as this does."""


@pytest.mark.parametrize("fault", [RuntimeError("boom\n  at the second line"), NativeFault("the kernel failed"),
                                   RecursionError("maximum recursion depth exceeded")],
                         ids=["exception", "native-fault", "recursion"])
def test_an_internal_fault_exits_3_in_one_line(folder, monkeypatch, fault):
    def fail(*arguments, **options):
        raise fault

    monkeypatch.setattr(run_module, "gather_windows", fail)
    status, out, err = folder.run("run", folder.monitor, "--create")
    assert status == 3
    text = " ".join(str(fault).split())
    assert err == f"quorvane: internal error: {type(fault).__name__}: {text} (please report it)\n"
    assert not (folder.root / "baseline").exists()


def test_exit_statuses_are_told_in_the_help(capsys):
    assert cli.main(["--help"]) == 0
    # argparse wraps the help to the terminal's width (COLUMNS): the words are compared, not the lines.
    assert "3 an internal fault" in " ".join(capsys.readouterr().out.split())
    assert cli.main(["run", "--help"]) == 0
    assert "--create" in capsys.readouterr().out


# ------------------------------------------------------------------------------- no traceback

@pytest.mark.parametrize("arguments, fragments", [
    (["run", "monitor.toml", "--output", "out\0put"], ["--output: 'out\\x00put': a path cannot hold a NUL character"]),
    (["run", "monitor.toml", "--data", "da\0ta.csv"], ["--data: "]),
    (["run", "moni\0tor.toml"], ["MONITOR.toml: 'moni\\x00tor.toml': a path cannot hold a NUL"]),
    (["history", "moni\0tor.toml"], ["MONITOR.toml: ", "NUL"]),
    (["check", "--kind", "logistic", "--baseline", "a\0.json", "--latest", "b.json"], ["--baseline: ", "NUL"]),
], ids=["output", "data", "monitor", "history", "check"])
def test_a_nul_in_a_path_argument_is_an_input_error(folder, monkeypatch, arguments, fragments):
    monkeypatch.chdir(folder.root)
    assert_input_error(*folder.run(*arguments)[::2], fragments)


@pytest.mark.parametrize("nested", [
    "[" * 100_000 + "]" * 100_000,
    '{"a": ' * 100_000 + "1" + "}" * 100_000,
], ids=["lists", "objects"])
def test_a_deeply_nested_report_is_an_input_error(tmp_path, capsys, nested):
    (tmp_path / "deep.json").write_text(nested)
    (tmp_path / "flat.json").write_text('{"LogLoss": 0.5}')
    status = cli.main(["check", "--kind", "logistic", "--baseline", str(tmp_path / "flat.json"),
                       "--latest", str(tmp_path / "deep.json")])
    assert_input_error(status, capsys.readouterr().err, ["deep.json: "])


def _stored(windowed):
    assert windowed.run("run", windowed.monitor, "--create")[0] == 0
    return sqlite3.connect(windowed.root / "monitor.history.sqlite", isolation_level=None)


@pytest.mark.parametrize("sql, fragments", [
    ("UPDATE analyses SET report = '{\"LogLoss\": ' WHERE kind = 'logistic' AND window = "
     "(SELECT MAX(id) FROM windows)", ["window starting 2024-03-02T00:00:00Z: the logistic analysis' report: not "
                                       "readable JSON"]),
    ("UPDATE analyses SET measured = 'no json'", ["window starting 2024-03-01T00:00:00Z: the data-bias analysis' "
                                                  "measured facts"]),
    ("UPDATE runs SET command_line = '['", ["run 1: its command line: not readable JSON"]),
    ("UPDATE checks SET metrics = '" + "[" * 100_000 + "'", ["the metrics of check 'data-bias': not readable JSON"]),
], ids=["report", "measured", "command-line", "deeply-nested"])
def test_a_history_row_that_is_not_json_is_an_input_error(windowed, sql, fragments):
    with _stored(windowed) as connection:
        connection.execute(sql)
    for arguments in (["--json"], []):
        status, out, err = windowed.run("history", windowed.monitor, *arguments)
        assert_input_error(status, err, ["monitor.history.sqlite: ", *fragments])


# ------------------------------------------------------------------------------- times a history can store

def _with_time(text):
    def change(root):
        lines = (root / "data.csv").read_text().splitlines(keepends=True)
        lines[5] = text + lines[5][lines[5].index(","):]
        (root / "data.csv").write_text("".join(lines))
    return change


def _npz_times(values):
    def change(root):
        table = columns(len(values))
        numpy.savez(root / "data.npz", **{**table, "when": values})
        text = (root / "monitor.toml").read_text().replace('path = "data.csv"', 'path = "data.npz"')
        (root / "monitor.toml").write_text(text)
    return change


def _many(value, dtype=None):
    return numpy.array([START] * 3 + [value] + [START] * 36, dtype=dtype)


TIMES = {
    "last second of 9999": (_with_time("9999-12-31T23:59:59"), "1d", ["data.csv: line 6, column 'when': "
                                                                "'9999-12-31T23:59:59': its window ends after "
                                                                "9999-12-31T23:59:59Z"]),
    "1e20 seconds as text": (_with_time("1e20"), "1d", ["data.csv: line 6, column 'when': '1e20': outside what a history "
                                                  "can store (the times a history can store lie from "
                                                  "0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z)"]),
    "1e20 seconds as floats": (_npz_times(_many(1e20, numpy.float64)), "1d", ["data.npz: row 3, column 'when': 1e+20: "
                                                                         "outside what a history can store"]),
    "int64 seconds past 9999": (_npz_times(_many(2**62)), "1d", ["data.npz: row 3", "outside what a history can store"]),
    "int64 seconds before year 1": (_npz_times(_many(-2**62)), "1d", ["data.npz: row 3", "outside what a history"]),
    "uint64 seconds past int64": (_npz_times(_many(2**64 - 1, numpy.uint64)), "1d", ["row 3", "outside"]),
    "year of datetime64 past 9999": (_npz_times(_many(10**12).astype("datetime64[s]").astype("datetime64[Y]")),
                                     "1d", ["row 3", "outside what a history can store"]),
    "years no conversion holds": (_npz_times(numpy.array([54] * 3 + [2**62] + [54] * 36, dtype="datetime64[Y]")),
                                  "1d", ["row 3", "outside what a history can store"]),
    # 0001-01-01 is a Monday, so its week starts in year 1; three-day windows from the epoch do not.
    "window before year 1": (_with_time("0001-01-01T00:00:00"), "3d", ["line 6", "its window begins before "
                                                                 "0001-01-01T00:00:00Z"]),
}


@pytest.mark.parametrize("change, every, fragments", TIMES.values(), ids=list(TIMES))
def test_a_time_no_history_can_store_is_refused_before_anything_is_stored(windowed, change, every, fragments):
    change(windowed.root)
    windowed.edit('every = "1d"', f'every = "{every}"')
    assert_input_error(*windowed.run("run", windowed.monitor, "--create")[::2], fragments)
    assert not (windowed.root / "monitor.history.sqlite").exists()


@pytest.mark.parametrize("times, every, bounds", [
    (["9999-12-31T23:59:58"], 1, [(windows.LATEST_SECOND - 1, windows.LATEST_SECOND)]),
    (["9999-12-31T23:59:59"], 1, None),
    ([windows.LATEST_SECOND - 1.5], 1, [(windows.LATEST_SECOND - 2, windows.LATEST_SECOND - 1)]),
    (["0001-01-01T00:00:00"], 86_400, [(windows.EARLIEST_SECOND, windows.EARLIEST_SECOND + 86_400)]),
    ([windows.EARLIEST_SECOND - 1], 1, None),
], ids=["last-second-window", "past-the-last", "float-near-the-last", "first-day", "before-the-first"])
def test_the_storable_times_end_at_the_last_second_of_9999(times, every, bounds):
    layout = windows.WindowLayout(time="when", every=every, every_text=f"{every}s")
    column = numpy.array(times, dtype=object if isinstance(times[0], str) else None)
    if bounds is None:
        with pytest.raises(InputError, match="history can store"):
            windows.split(layout, column, 1, pathlib.Path("data.npz"), lambda row: f"row {row}")
    else:
        assert windows.split(layout, column, 1, pathlib.Path("data.npz"), lambda row: f"row {row}").bounds == bounds


def test_a_window_at_the_end_of_9999_is_stored_and_listed(windowed):
    _with_time("9999-12-30T12:00:00")(windowed.root)
    assert windowed.run("run", windowed.monitor, "--create")[0] in (0, 1)
    status, out, err = windowed.run("history", windowed.monitor, "--json")
    assert (status, err) == (0, "")
    assert (json.loads(out)[-1]["start"], json.loads(out)[-1]["end"]) == ("9999-12-30T00:00:00Z",
                                                                          "9999-12-31T00:00:00Z")


def test_history_lists_a_bound_no_date_shows_as_its_number(windowed):
    with _stored(windowed) as connection:  # as a run of an older quorvane could store them
        connection.execute("UPDATE windows SET end = 253402387200 WHERE start = (SELECT MAX(start) FROM windows)")
        connection.execute("UPDATE windows SET start = -10000000000000 WHERE start = (SELECT MIN(start) FROM windows)")
    status, out, err = windowed.run("history", windowed.monitor, "--json")
    assert (status, err) == (0, "")
    listed = json.loads(out)
    assert (listed[0]["start"], listed[-1]["end"]) == ("-10000000000000", "253402387200")
    status, out, err = windowed.run("history", windowed.monitor)
    assert (status, err) == (0, "") and "253402387200" in out


# ------------------------------------------------------------------------------- what the analyses' texts mean

def _npz(table, root):
    numpy.savez(root / "data.npz", **table)
    text = (root / "monitor.toml").read_text().replace('path = "data.csv"', 'path = "data.npz"')
    (root / "monitor.toml").write_text(text)


def test_an_empty_text_facet_names_the_values_there_are(folder):
    folder.edit('facet = "female"', 'facet = "Male"')
    assert_input_error(*folder.run("run", folder.monitor, "--create")[::2],
                       ["analysis data-bias (feature 'sex', ground truth 'score'): No deviation: facet 'Male' matches "
                        "no row of 'sex' (values: 'female', 'male')"])


def test_an_empty_facet_of_many_values_counts_the_most_common(folder):
    names = tuple(f"g{number:02}" for number in range(12))
    write_csv(folder.root / "data.csv", columns(400, sex=names))
    folder.edit('facet = "female"', 'facet = "g12"')
    status, _, err = folder.run("run", folder.monitor, "--create")
    assert_input_error(status, err, ["facet 'g12' matches no row of 'sex' (12 values, the most common 'g"])
    assert err.count(" rows)") == 5


@pytest.mark.parametrize("feature, facet, fragments", [
    ("code", "7", ["facet 7 takes no row of 'code': no row equals it as a label, nor reaches it as a threshold "
                   "(values: 1.0, 2.0)"]),
    ("score", "0", ["facet 0 takes every row of 'score' (as a label each equals it, as a threshold each reaches "
                    "it): no other rows to compare it with (", " values from "]),
], ids=["no row in the facet", "no row in the rest"])
def test_an_empty_numeric_facet_says_which_side_is_empty(folder, feature, facet, fragments):
    table = columns()
    table["code"] = numpy.where(table["sex"] == "female", 2.0, 1.0)
    write_csv(folder.root / "data.csv", table)
    folder.edit('facet = "female"', f'feature = "{feature}"\nfacet = {facet}')
    assert_input_error(*folder.run("run", folder.monitor, "--create")[::2], fragments)


def test_a_text_column_of_a_performance_analysis_is_named(folder):
    table = columns()
    table["high"] = numpy.where(table["high"] == 1.0, "yes", "no")
    _npz(table, folder.root)
    assert_input_error(*folder.run("run", folder.monitor, "--create")[::2],
                       ["analysis logistic", ": the ground truth column 'high' holds text; the logistic analysis reads "
                        "numbers (0 and 1 for classes)"])
