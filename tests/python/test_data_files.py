"""The data files of `quorvane run`: a missing or non-finite cell in any column an analysis reads,
in any file kind, is an input error naming file, column, count and place under missing = "error",
and under "drop" leaves its row out of exactly the analyses that read that column, whose reports
are then the native analysis of the kept rows; nulls never become a category; what is not a
regular file, a line over the limit and a schema mistake are refused before the rows are read;
and the native CSV reading gives what the old Python reading gave on well-formed files."""

import csv
import gzip
import io
import json
import os
import random
import struct
import sys
import zipfile

import numpy
import pytest

import _quorvane
from conftest import assert_same_bits
from test_command import KINDS, MONITOR, Workspace, native_reports, window
from quorvane.files.data_files import load_columns
from quorvane.input_error import InputError

try:
    import pyarrow
    import pyarrow.parquet
except ImportError:  # PyPy: Parquet is read only where pyarrow is installed
    pyarrow = None

# The analyses of MONITOR that read each column.
READERS = {"sex": {"data-bias", "model-bias"}, "score": {"data-bias", "model-bias", "regression"},
           "predicted": {"model-bias", "regression"}, "probability": {"logistic"},
           "high": {"classification", "logistic"}, "flag": {"classification"}}
ROW = 5  # the row holding the bad cell


def csv_text(columns, cell_at=None):
    """CSV text of the columns; cell_at = (column, row, text) writes that cell as it is."""
    names = list(columns)
    lines = [",".join(names)]
    for row in range(len(columns[names[0]])):
        cells = [repr(float(columns[name][row])) if columns[name].dtype.kind == "f" else str(columns[name][row])
                 for name in names]
        if cell_at is not None and cell_at[1] == row:
            cells[names.index(cell_at[0])] = cell_at[2]
        lines.append(",".join(cells))
    return "\n".join(lines) + "\n"


def write_data(folder, kind, columns, bad=None):
    """Writes the columns as a data file of `kind` with the bad cell `bad` = (column, value) at ROW:
    a text for CSV files, a float (or None, a null) for the others. Returns the path."""
    columns = {name: values.copy() for name, values in columns.items()}
    if kind in ("csv", "csv.gz"):
        text = csv_text(columns, None if bad is None else (bad[0], ROW, bad[1]))
        path = folder / f"data.{kind}"
        path.write_bytes(gzip.compress(text.encode()) if kind == "csv.gz" else text.encode())
        return path
    nulls = {}
    if bad is not None:
        name, value = bad
        if value is None:
            nulls[name] = numpy.arange(len(columns[name])) == ROW
        else:
            columns[name] = columns[name].astype(numpy.float64)
            columns[name][ROW] = value
    path = folder / f"data.{kind}"
    if kind == "npz":
        numpy.savez(path, **columns)
    elif kind == "npy":
        table = numpy.zeros(len(columns["sex"]), dtype=[(name, values.dtype) for name, values in columns.items()])
        for name, values in columns.items():
            table[name] = values
        numpy.save(path, table)
    else:
        arrays = {name: pyarrow.array(values, mask=nulls.get(name)) for name, values in columns.items()}
        pyarrow.parquet.write_table(pyarrow.table(arrays), path)
    return path


def kept_rows(columns, row):
    return {name: numpy.delete(values, row) for name, values in columns.items()}


def reports_of(workspace, output="out"):
    return {kind: json.loads((workspace.root / output / "reports" / f"{kind}.json").read_text()) for kind in KINDS}


@pytest.fixture
def workspace(tmp_path, capsys):
    return Workspace(tmp_path, capsys)


def run_on(workspace, path, missing):
    workspace.monitor.write_text(MONITOR.replace('path = "latest.csv"', f'path = "{path.name}"\nmissing = "{missing}"'))
    return workspace.run("run", workspace.monitor, "--create", "--html", workspace.root / "page.html")


PARQUET = pytest.mark.skipif(pyarrow is None, reason="Parquet needs pyarrow")
BAD_CELLS = {  # per file kind: the bad cells and how the message shows the first one
    "csv": [("", "an empty cell"), ("NA", "'NA'"), ("N/A", "'N/A'"), ("nan", "'nan'"), ("inf", "'inf'"),
            ("-inf", "'-inf'"), ("1e999", "'1e999'")],
    "csv.gz": [(" NA ", "'NA'"), ("-Infinity", "'-Infinity'")],
    "npz": [(numpy.nan, "nan"), (numpy.inf, "inf")],
    "npy": [(-numpy.inf, "-inf"), (numpy.nan, "nan")],
    "parquet": [(None, "null"), (numpy.nan, "nan"), (numpy.inf, "inf")],
}
CASES = []
for file_kind, cells in BAD_CELLS.items():
    for number, column in enumerate(["sex", "score", "predicted", "probability", "high"]):
        cell, shown = cells[number % len(cells)]
        marks = [PARQUET] if file_kind == "parquet" else []
        CASES.append(pytest.param(file_kind, column, cell, shown, marks=marks, id=f"{file_kind}-{column}-{shown}"))
CASES += [pytest.param("csv", "flag", cell, shown, id=f"csv-flag-{shown}") for cell, shown in BAD_CELLS["csv"]]


@pytest.mark.parametrize("file_kind, column, cell, shown", CASES)
def test_a_missing_cell_is_refused_naming_file_column_count_and_place(workspace, file_kind, column, cell, shown):
    path = write_data(workspace.root, file_kind, window(), (column, cell))
    status, out, err = run_on(workspace, path, "error")
    place = f"line {ROW + 2}" if file_kind.startswith("csv") else f"row {ROW}"
    assert status == 2 and out == ""
    assert f"{path}: column {column!r}: 1 missing value, the first at {place}: {shown} " in err
    assert 'set missing = "drop" in [data]' in err and "Traceback" not in err


@pytest.mark.parametrize("file_kind, column, cell, shown", CASES)
def test_a_dropped_row_leaves_exactly_the_analyses_reading_its_column(workspace, file_kind, column, cell, shown):
    columns = window()
    path = write_data(workspace.root, file_kind, columns, (column, cell))
    status, out, err = run_on(workspace, path, "drop")
    assert (status, err) == (0, "")
    kept, whole = native_reports(kept_rows(columns, ROW)), native_reports(columns)
    reports = reports_of(workspace)
    summary = workspace.summary()["data"]["analyses"]
    for kind in KINDS:
        reads = kind in READERS[column]
        assert_same_bits(reports[kind], kept[kind] if reads else whole[kind])
        assert (summary[kind]["dropped_rows"], summary[kind]["rows"]) == ((1, 39) if reads else (0, 40))
    counts = ", ".join(f"{kind} {int(kind in READERS[column])}" for kind in KINDS)
    assert f'Rows left out for missing or non-finite cells (missing = "drop"): {counts}' in out
    page = (workspace.root / "page.html").read_text()
    assert "<th>rows left out</th>" in page


def test_several_missing_cells_are_counted_and_the_first_named(workspace):
    text = csv_text(window()).splitlines()
    for line in (4, 9, 30):
        cells = text[line - 1].split(",")
        cells[2] = "NA" if line != 9 else "nan"
        text[line - 1] = ",".join(cells)
    (workspace.root / "data.csv").write_text("\n".join(text) + "\n")
    status, _, err = run_on(workspace, workspace.root / "data.csv", "error")
    assert status == 2 and "column 'predicted': 3 missing values, the first at line 4: 'NA' " in err


# ------------------------------------------------------------------------------- text columns

def text_window():
    columns = window()
    return dict(columns, sex=numpy.where(columns["sex"] == 2.0, "F", "M").astype(object))


def text_monitor(workspace, path, missing):
    text = MONITOR.replace('path = "latest.csv"', f'path = "{path.name}"\nmissing = "{missing}"')
    workspace.monitor.write_text(text.replace("facet = 2", 'facet = "F"'))


@pytest.mark.parametrize("cell", ["", "NA", "N/A"])
def test_an_empty_or_na_text_cell_is_missing_not_a_facet(workspace, cell):
    columns = text_window()
    path = workspace.root / "data.csv"
    path.write_text(csv_text(columns, ("sex", ROW, cell)))
    text_monitor(workspace, path, "error")
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2 and "column 'sex': 1 missing value, the first at line 7" in err
    text_monitor(workspace, path, "drop")
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    kept = kept_rows(columns, ROW)
    for kind, call in (("data-bias", lambda c: _quorvane.data_bias_analyzer(c["sex"], c["score"], "F", 140.0)),
                       ("model-bias", lambda c: _quorvane.model_bias_analyzer(c["sex"], c["score"], c["predicted"],
                                                                              "F", 140.0, 140.0))):
        assert_same_bits(reports_of(workspace)[kind], call(kept))


@PARQUET
@pytest.mark.parametrize("encoding", ["plain", "dictionary"])
def test_parquet_nulls_in_text_columns_are_missing_cells_never_a_category(workspace, encoding):
    columns = text_window()
    sex = pyarrow.array(columns["sex"].tolist(), mask=numpy.arange(40) == ROW, type=pyarrow.string())
    if encoding == "dictionary":
        sex = sex.dictionary_encode()
    table = pyarrow.table({**{name: values for name, values in columns.items() if name != "sex"}, "sex": sex})
    path = workspace.root / "data.parquet"
    pyarrow.parquet.write_table(table, path)
    text_monitor(workspace, path, "error")
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2 and f"{path}: column 'sex': 1 missing value, the first at row {ROW}: null" in err
    text_monitor(workspace, path, "drop")
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    kept = kept_rows(columns, ROW)
    assert_same_bits(reports_of(workspace)["data-bias"], _quorvane.data_bias_analyzer(kept["sex"], kept["score"],
                                                                                      "F", 140.0))
    assert workspace.summary()["data"]["analyses"]["data-bias"]["dropped_rows"] == 1


# ------------------------------------------------------------------------------- the time column

WINDOWED = """\
name = "windowed"
output = "out"

[data]
path = "{path}"
time = "when"
every = "1d"
missing = "{missing}"

[baseline]
first = 2

[columns]
feature = "sex"
ground_truth = "score"
prediction = "predicted"

[analyses.data-bias]
facet = 2
ground_truth_label = 140.0

[analyses.regression]
"""
DAY = 86_400
START = 1_709_251_200  # 2024-03-01


def three_days():
    days = [window(seed=seed) for seed in (1, 2, 3)]
    columns = {name: numpy.concatenate([day[name] for day in days]) for name in days[0]}
    columns["when"] = START + DAY * (numpy.arange(120) // 40) + 60.0
    return columns


def write_windowed(folder, kind, columns, bad_time_row, bad_prediction_rows):
    """A windowed data file whose time is missing at bad_time_row and prediction at bad_prediction_rows."""
    columns = {name: values.copy() for name, values in columns.items()}
    columns["predicted"][bad_prediction_rows] = numpy.nan
    if kind in ("csv", "csv.gz"):
        text = csv_text({**columns, "when": numpy.array([str(int(value)) for value in columns["when"]])})
        lines = text.splitlines()
        cells = lines[bad_time_row + 1].split(",")
        cells[-1] = "NA"
        lines[bad_time_row + 1] = ",".join(cells)
        path = folder / f"data.{kind}"
        data = ("\n".join(lines) + "\n").encode()
        path.write_bytes(gzip.compress(data) if kind == "csv.gz" else data)
        return path
    times = (columns["when"] * 1e6).astype("datetime64[us]")
    times[bad_time_row] = numpy.datetime64("NaT")
    columns["when"] = times
    path = folder / f"data.{kind}"
    if kind == "npz":
        numpy.savez(path, **columns)
    elif kind == "npy":
        table = numpy.zeros(120, dtype=[(name, values.dtype) for name, values in columns.items()])
        for name, values in columns.items():
            table[name] = values
        numpy.save(path, table)
    else:
        pyarrow.parquet.write_table(pyarrow.table(columns), path)
    return path


@pytest.mark.parametrize("kind", ["csv", "csv.gz", "npz", "npy", pytest.param("parquet", marks=PARQUET)])
def test_a_missing_time_is_refused_or_its_row_left_out_of_every_window(tmp_path, capsys, kind):
    columns = three_days()
    # The second day, in the baseline, lacks a time and a prediction; the third a prediction.
    time_row, prediction_rows = 50, [60, 95]
    path = write_windowed(tmp_path, kind, columns, time_row, prediction_rows)
    workspace = Workspace(tmp_path, capsys)
    workspace.monitor.write_text(WINDOWED.format(path=path.name, missing="error"))
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    places = {"csv": f"line {time_row + 2}: 'NA'", "csv.gz": f"line {time_row + 2}: 'NA'",
              "parquet": f"row {time_row}: null"}  # pyarrow writes a NaT as a null
    place = places.get(kind, f"row {time_row}: NaT")
    assert status == 2 and f"{path}: column 'when': 1 missing value, the first at {place}" in err

    workspace.monitor.write_text(WINDOWED.format(path=path.name, missing="drop"))
    status, out, err = workspace.run("run", workspace.monitor, "--create")
    assert (status, err) == (0, "")
    summary = workspace.summary()
    rows = [(window["rows"], window["analyses"]["data-bias"]["rows"], window["analyses"]["regression"]["rows"])
            for window in summary["windows"]]
    assert rows == [(40, 40, 40), (39, 39, 38), (40, 40, 39)]
    assert [window["analyses"]["regression"]["dropped_rows"] for window in summary["windows"]] == [0, 1, 1]
    assert summary["data"]["analyses"]["data-bias"]["dropped_rows"] == 1  # the row without a time
    assert summary["data"]["analyses"]["regression"]["dropped_rows"] == 3
    assert 'missing = "drop"): data-bias 1, regression 3' in out
    last = {name: values[80:] for name, values in columns.items()}
    assert_same_bits(json.loads((tmp_path / "out" / "reports" / "regression.json").read_text()),
                     _quorvane.model_performance_regression(numpy.delete(last["predicted"], 15),
                                                            numpy.delete(last["score"], 15)))
    # The baseline's regression errors come from a second pass over its windows' kept rows.
    (check,) = [check for check in summary["checks"] if check["analysis"] == "regression"]
    assert all(isinstance(metric["baseline_error"], float) for metric in check["compared_metrics"].values())
    assert_same_bits(json.loads((tmp_path / "out" / "reports" / "data-bias.json").read_text()),
                     _quorvane.data_bias_analyzer(last["sex"], last["score"], 2, 140.0))


# ------------------------------------------------------------------------------- limits

def test_a_line_over_the_limit_is_refused_naming_it(workspace):
    columns = text_window()
    path = workspace.root / "data.csv"
    path.write_text(csv_text(columns, ("sex", ROW, "F" * (1 << 20 | 1))))
    text_monitor(workspace, path, "error")
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2 and f"{path}: line 7: longer than 1 MiB (1048576 bytes)" in err


def test_a_long_text_cell_under_the_limit_is_no_array_of_its_width(tmp_path):
    long = "F" * 100_000
    path = tmp_path / "data.csv"
    path.write_text("sex,x\n" + "".join(f"{long if row == 3 else 'M'},1\n" for row in range(2000)))
    sex = load_columns(path, {"sex": True})["sex"]
    assert sex.dtype == object and sex.itemsize == numpy.dtype(object).itemsize
    assert sex[3] == long and sex[0] is sex[1]


@pytest.mark.parametrize("what", ["device", "fifo", "folder"])
def test_what_is_not_a_regular_file_is_refused_before_it_is_read(workspace, what):
    if what == "device":
        path, shown = "/dev/zero", "a device or socket"
    elif what == "fifo":
        path, shown = workspace.root / "pipe.csv", "a FIFO"
        os.mkfifo(path)  # opening it to read would wait for a writer forever
    else:
        path, shown = workspace.root / "folder.csv", "a folder"
        path.mkdir()
    status, _, err = workspace.run("run", workspace.monitor, "--create", "--data", path)
    assert status == 2 and f"{path}: not a regular file ({shown})" in err


# ------------------------------------------------------------------------------- schema before rows

def truncated_npz(path, columns):
    """An .npz whose members' headers are whole and whose data is cut: reading a member fails."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, values in columns.items():
            stream = io.BytesIO()
            numpy.save(stream, values)
            archive.writestr(name + ".npy", stream.getvalue()[:-8])


def truncated_npy(path, columns):
    table = numpy.zeros(len(columns["sex"]), dtype=[(name, values.dtype) for name, values in columns.items()])
    for name, values in columns.items():
        table[name] = values
    stream = io.BytesIO()
    numpy.save(stream, table)
    path.write_bytes(stream.getvalue()[:-8])


SCHEMA_MISTAKES = {
    # (file kind, monitor edit, fragments): every file's body would fail if it were read
    "csv-no-column": ("csv", ('feature = "sex"', 'feature = "gender"'), ["no column 'gender'", "'sex'"]),
    "npz-no-column": ("npz", ('feature = "sex"', 'feature = "gender"'), ["no column 'gender'", "'sex'"]),
    "npy-no-column": ("npy", ('feature = "sex"', 'feature = "gender"'), ["no column 'gender'", "'sex'"]),
    "npz-text-facet-on-numbers": ("npz", ("facet = 2", 'facet = "F"'),
                                  ["column 'sex' holds numbers (float64)", "analyses.data-bias.facet = 'F' is a text"]),
    "npy-text-label-on-numbers": ("npy", ("prediction_label = 140.0", 'prediction_label = "high"'),
                                  ["column 'predicted' holds numbers (float64)",
                                   "monitor.toml: analyses.model-bias.prediction_label = 'high' is a text"]),
}


@pytest.mark.parametrize("kind, edit, fragments", SCHEMA_MISTAKES.values(), ids=list(SCHEMA_MISTAKES))
def test_schema_mistakes_are_refused_before_the_rows_are_read(workspace, kind, edit, fragments):
    path = workspace.root / f"data.{kind}"
    if kind == "csv":
        path.write_text(csv_text(window()) + "1,2\n")  # a ragged last line
    elif kind == "npz":
        truncated_npz(path, window())
    else:
        truncated_npy(path, window())
    workspace.monitor.write_text(MONITOR.replace('path = "latest.csv"', f'path = "{path.name}"')
                                 .replace(*edit))
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2
    assert all(fragment in err for fragment in fragments), err
    assert str(path) in err
    # Without the mistake, the body is read and fails.
    workspace.monitor.write_text(MONITOR.replace('path = "latest.csv"', f'path = "{path.name}"'))
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2 and fragments[0] not in err and ("fields" in err or "cannot be read" in err or "not a NumPy" in err), err


@PARQUET
@pytest.mark.parametrize("facet, fragments", [
    ('"X"', ["column 'sex' has no value 'X'", "analyses.data-bias.facet", "its dictionary holds 'F', 'M'"]),
    ("2", ["column 'sex' holds texts (dictionary<values=string", "analyses.data-bias.facet = 2 is a number"]),
])
def test_parquet_labels_are_checked_against_the_schema_and_dictionary_first(workspace, facet, fragments):
    columns = text_window()
    columns["score"][ROW] = numpy.nan  # read, the column would be refused
    table = pyarrow.table({**columns, "sex": pyarrow.array(columns["sex"].tolist()).dictionary_encode()})
    path = workspace.root / "data.parquet"
    pyarrow.parquet.write_table(table, path)
    workspace.monitor.write_text(MONITOR.replace('path = "latest.csv"', 'path = "data.parquet"')
                                 .replace("facet = 2", f"facet = {facet}"))
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2 and all(fragment in err for fragment in fragments), err


@pytest.mark.parametrize("value, fragment", [('"sometimes"', "not 'sometimes'"), ("1", "must be a non-empty string")])
def test_the_missing_policy_takes_its_two_names(workspace, value, fragment):
    workspace.monitor.write_text(MONITOR.replace('path = "latest.csv"', f'path = "latest.csv"\nmissing = {value}'))
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert status == 2 and "monitor.toml: data.missing: must be" in err and fragment in err
    if value != "1":
        assert '"error"' in err and '"drop"' in err


# ------------------------------------------------------------------------------- against Python's reading

def python_reading(path, wanted):
    """What the command's reading was before the native reader: Python's csv module and float()."""
    with open(path, newline="", encoding="utf-8") as stream:
        reader = csv.reader(stream)
        header = [name.strip() for name in next(reader)]
        rows = [row for row in reader if row]
    return {name: [row[header.index(name)] if text else float(row[header.index(name)]) for row in rows]
            for name, text in wanted.items()}


def well_formed_file(path, seed):
    """A file of number and text columns as writers write them: numbers in many forms, texts with
    delimiters, quotes and line breaks, blank lines, CRLF line ends."""
    rng = random.Random(seed)
    forms = [repr, lambda v: f"{v:.3f}", lambda v: f"{v:e}", lambda v: str(int(v)), lambda v: f"{v:.0f}."]
    texts = ["female", "male", "a, b", 'say "hi"', "two\nlines", "ünï", "1.0", "x" * 300]
    stream = io.StringIO(newline="")
    writer = csv.writer(stream, lineterminator=rng.choice(["\n", "\r\n"]))
    writer.writerow(["id", "value", "group", "other"])
    for row in range(3000):
        value = rng.choice([rng.uniform(-1e6, 1e6), rng.gauss(0, 1), rng.random() * 10 ** rng.randint(-300, 300)])
        writer.writerow([row, rng.choice(forms)(value), rng.choice(texts), rng.choice(texts)])
        if rng.random() < 0.01:
            stream.write("\n")
    path.write_bytes(stream.getvalue().encode("utf-8"))


@pytest.mark.parametrize("seed", range(4))
def test_the_native_reading_gives_what_pythons_reading_gave(tmp_path, seed):
    path = tmp_path / "data.csv"
    well_formed_file(path, seed)
    wanted = {"value": False, "id": False, "group": True}
    native, python = load_columns(path, wanted), python_reading(path, wanted)
    assert not native.missing
    for name, is_text in wanted.items():
        if is_text:
            assert native[name].tolist() == python[name]
        else:
            assert [struct.pack("<d", value) for value in native[name].tolist()] == \
                [struct.pack("<d", value) for value in python[name]]


# ------------------------------------------------------------------------------- NumPy files read in place

def numpy_columns(rows):
    """Columns of the kinds a NumPy file keeps: floats, integers, times, fixed-width texts, big-endian."""
    generator = numpy.random.default_rng(3)
    return {"score": generator.normal(150.0, 30.0, rows), "count": generator.integers(-5, 5, rows),
            "when": (1_700_000_000 + generator.integers(0, 10**6, rows)).astype("datetime64[s]"),
            "sex": numpy.where(generator.random(rows) < 0.5, "F", "Male"),
            "swapped": generator.random(rows).astype(">f8")}


NUMPY_WRITERS = {
    "npz": lambda path, columns: numpy.savez(path, **columns),
    "npz-compressed": lambda path, columns: numpy.savez_compressed(path, **columns),
    "npy": lambda path, columns: numpy.save(path, numpy.rec.fromarrays(list(columns.values()), names=list(columns))),
}


@pytest.mark.parametrize("rows", [0, 1, 23])
@pytest.mark.parametrize("kind", NUMPY_WRITERS)
def test_numpy_files_give_their_arrays_bit_for_bit(tmp_path, monkeypatch, kind, rows):
    from quorvane.files import data_files
    monkeypatch.setattr(data_files, "_ROWS_AT_ONCE", 5)  # a .npy table in blocks, the last one partial
    monkeypatch.setattr(data_files, "_READ_AT_ONCE", 16)  # a member in several reads
    columns = numpy_columns(rows)
    path = tmp_path / ("data.npy" if kind == "npy" else "data.npz")
    NUMPY_WRITERS[kind](path, columns)
    wanted = ["swapped", "when", "sex", "score"]  # not the file's order, and not every column
    read = load_columns(path, dict.fromkeys(wanted, False))
    assert list(read) == wanted
    for name in wanted:
        assert read[name].dtype == columns[name].dtype and read[name].tobytes() == columns[name].tobytes(), name


def test_npz_damage_is_refused_naming_the_column(tmp_path):
    columns = numpy_columns(50)
    path = tmp_path / "data.npz"
    numpy.savez_compressed(path, **columns)
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo("score.npy")
    data[info.header_offset + 30 + len(info.filename) + info.compress_size // 2] ^= 0xFF  # inside the deflated data
    path.write_bytes(bytes(data))
    with pytest.raises(InputError, match="score") as refused:  # at its header or its data, as zipfile reads ahead
        load_columns(path, {"score": False})
    assert str(path) in str(refused.value) and ("CRC-32" in str(refused.value) or "decompressing" in str(refused.value))
    numpy.savez(path, score=numpy.zeros(3, dtype=object), other=numpy.zeros(3))
    with pytest.raises(InputError, match="column 'score' holds Python objects"):
        load_columns(path, {"other": False, "score": False})


@pytest.mark.parametrize("on_pypy, remedies", [
    (True, ["not available on PyPy", "Under CPython, pip install pyarrow", ".npz", "CSV"]),
    (False, ["pip install pyarrow", ".npz"]),
])
def test_parquet_without_pyarrow_says_what_to_use_instead(tmp_path, monkeypatch, on_pypy, remedies):
    from quorvane import optional_libraries
    from quorvane.files import data_files
    path = tmp_path / "data.parquet"
    path.write_bytes(b"PAR1")

    def no_pyarrow(name):
        raise ImportError(name)

    monkeypatch.setattr(data_files.importlib, "import_module", no_pyarrow)
    monkeypatch.setattr(optional_libraries, "ON_PYPY", on_pypy)
    with pytest.raises(InputError) as refused:
        load_columns(path, {"score": False})
    assert str(refused.value).startswith(f"{path}: reading Parquet needs pyarrow")
    assert all(remedy in str(refused.value) for remedy in remedies), str(refused.value)


@PARQUET
@pytest.mark.parametrize("row_group_size", [None, 4])  # one chunk per column, or several
def test_parquet_columns_give_their_values_bit_for_bit(tmp_path, row_group_size):
    generator = numpy.random.default_rng(8)
    rows = 11
    columns = {"double": generator.normal(size=rows), "float": generator.normal(size=rows).astype(numpy.float32),
               "int8": generator.integers(-9, 9, rows).astype(numpy.int8), "uint64": generator.integers(0, 9, rows).astype(numpy.uint64),
               "when": (1_700_000_000_000 + generator.integers(0, 10**6, rows)).astype("datetime64[ms]"),
               "flag": generator.random(rows) < 0.5}
    table = pyarrow.table({**columns, "sliced": pyarrow.array(numpy.arange(rows + 3, dtype=numpy.int64))[3:]})
    columns["sliced"] = numpy.arange(3, rows + 3, dtype=numpy.int64)
    path = tmp_path / "data.parquet"
    pyarrow.parquet.write_table(table, path, row_group_size=row_group_size)
    read = load_columns(path, dict.fromkeys(columns, False))
    assert not read.missing
    for name, values in columns.items():
        assert read[name].dtype == values.dtype and read[name].tobytes() == values.tobytes(), name


@PARQUET
def test_parquet_numbers_with_a_null_in_a_later_row_group_are_read_whole(tmp_path):
    """Row groups are read at once into one array until one holds a null: then the column is read as
    a whole, its nulls missing cells, and the other columns keep the row-group read."""
    path = tmp_path / "data.parquet"
    pyarrow.parquet.write_table(pyarrow.table({"x": pyarrow.array([*numpy.arange(9.0), None]),
                                               "n": pyarrow.array(numpy.arange(10, dtype=numpy.int32))}),
                                path, row_group_size=3)
    read = load_columns(path, {"x": False, "n": False})
    assert read["x"][:9].tolist() == list(numpy.arange(9.0))
    assert read.missing["x"].count == 1 and read.missing["x"].mask.tolist() == [False] * 9 + [True]
    assert read["n"].dtype == numpy.int32 and read["n"].tolist() == list(range(10)) and "n" not in read.missing
