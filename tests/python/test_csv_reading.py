"""quorvane.files.csv_files reads a CSV file's wanted columns natively: numbers equal to Python's own
reading where both accept the cell, text columns as codes and one U array, gzip files alike,
missing cells reported for the caller's policy, and errors that name file, line and column."""

import csv
import gzip
import io
import pathlib
import random
import struct
import sys

import numpy as np
import pytest

from quorvane import _native
from quorvane.files.csv_files import CsvError, TextColumn, read_csv_columns


def bits(values):
    return [struct.pack("<d", float(value)) for value in values]


@pytest.fixture(params=["plain", "gzip"])
def write_csv(request, tmp_path):
    """Writes text to a .csv or .csv.gz file and returns its path."""
    def write(text, name="data"):
        if request.param == "gzip":
            path = tmp_path / f"{name}.csv.gz"
            path.write_bytes(gzip.compress(text.encode("utf-8")))
        else:
            path = tmp_path / f"{name}.csv"
            path.write_bytes(text.encode("utf-8"))
        return path
    return write


def number_texts(count, seed):
    """Number cells in the forms writers use: repr, fixed and exponent forms, integers, signs."""
    rng = random.Random(seed)
    forms = [repr, lambda v: f"{v:.3f}", lambda v: f"{v:e}", lambda v: f"{v:.17g}", lambda v: str(int(v)),
             lambda v: f"+{abs(v):g}", lambda v: f"{v:.0f}."]
    texts = []
    for _ in range(count):
        value = rng.choice([rng.uniform(-1e6, 1e6), rng.gauss(0, 1), rng.random() * 10 ** rng.randint(-320, 300)])
        texts.append(rng.choice(forms)(value))
    return texts


def test_numbers_equal_python_float_of_each_cell(write_csv):
    cells = number_texts(5000, seed=7) + ["0", "-0.0", ".5", "1e-400", "4.9e-324", "1.7976931348623157e308"]
    progression = number_texts(len(cells), seed=8)
    text = "sex,progression\n" + "".join(f"{a},{b}\n" for a, b in zip(cells, progression))
    columns = read_csv_columns(write_csv(text), {"sex": False, "progression": False})
    expected = list(csv.reader(io.StringIO(text)))[1:]
    assert columns.rows == len(cells)
    for position, name in enumerate(["sex", "progression"]):
        values = columns.columns[name]
        assert values.dtype == np.float64 and values.flags.c_contiguous and values.flags.writeable
        assert bits(values) == bits(float(row[position]) for row in expected)


@pytest.mark.parametrize("cell", ["1_0", "0x1p3", "1,5", "١٢", "1.5.2", "e5", "nan1", "infinit"])
def test_number_cells_python_float_might_take_are_refused(tmp_path, cell):
    path = tmp_path / "data.csv"
    path.write_text(f'x\n1\n"{cell}"\n', encoding="utf-8")
    with pytest.raises(CsvError) as caught:
        read_csv_columns(path, {"x": False})
    assert str(caught.value) == f"{path}: line 3, column 'x': {cell!r} is not a number"


@pytest.mark.parametrize("cell", ["nan", "NaN", "-nan", "inf", "-Infinity", "+INF", "1e999", "-1e400"])
def test_numbers_that_are_not_finite_are_missing_cells(tmp_path, cell):
    path = tmp_path / "data.csv"
    path.write_text(f'x\n1\n"{cell}"\n2\n', encoding="utf-8")
    columns = read_csv_columns(path, {"x": False})
    assert np.isnan(columns.columns["x"][1]) and columns.columns["x"][[0, 2]].tolist() == [1.0, 2.0]
    missing = columns.missing["x"]
    assert (missing.rows.tolist(), missing.lines.tolist(), missing.first_cell) == ([1], [3], repr(cell))


def test_text_columns_come_as_codes_and_one_text_array(write_csv):
    text = "\ufeffsex, group ,score\r\n female , b ,1\r\nmale,\"a, \"\"quoted\"\"\",2\r\n\r\nfemale,b,3\r\n,NA,4"
    columns = read_csv_columns(write_csv(text), {"sex": True, "group": True, "score": False})
    assert list(columns.columns) == ["sex", "group", "score"]
    sex = columns.columns["sex"]
    assert isinstance(sex, TextColumn)
    assert sex.codes.dtype == np.int32 and sex.codes.tolist() == [0, 1, 0, -1]
    assert sex.dictionary == ("female", "male")
    arrays = columns.arrays()
    assert arrays["sex"].dtype.kind == "U"
    assert arrays["sex"].tolist() == ["female", "male", "female", ""]
    assert arrays["group"].tolist() == ["b", 'a, "quoted"', "b", ""]
    assert arrays["score"].tolist() == [1.0, 2.0, 3.0, 4.0]
    # As objects: one reference per row to the dictionary's own strings, None where missing.
    objects = sex.objects()
    assert objects.dtype == object and objects.tolist() == ["female", "male", "female", None]
    assert objects[0] is objects[2]


def test_quoted_text_keeps_its_spaces_and_unquoted_text_does_not(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text('sex,x\n female,1\n" female",2\n', encoding="utf-8")
    columns = read_csv_columns(path, {"sex": True})
    assert columns.arrays()["sex"].tolist() == ["female", " female"]


def test_a_column_of_missing_texts_gives_empty_texts(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("sex,x\n,1\nNA,2\n", encoding="utf-8")
    column = read_csv_columns(path, {"sex": True}).columns["sex"]
    assert column.dictionary == ()
    assert column.array().tolist() == ["", ""]


def test_each_rows_line_is_known_across_blank_lines_and_quoted_breaks(write_csv):
    text = '\nx,t\n1,a\n\n2,"b\nc"\n3,d\n  \n4,e'
    columns = read_csv_columns(write_csv(text), {"x": False})
    lines = text.split("\n")
    assert [columns.line_of_row(row) for row in range(4)] == [3, 6, 7, 9]
    assert [lines[line - 1][:1] for line in (3, 7, 9)] == ["1", "3", "4"]


def test_progress_is_called_every_n_rows_and_what_it_raises_ends_the_read(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("x\n" + "1\n" * 10, encoding="utf-8")
    seen = []
    read_csv_columns(path, {"x": False}, progress=seen.append, progress_every=3)
    assert seen == [3, 6, 9]

    def interrupt(rows):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        read_csv_columns(path, {"x": False}, progress=interrupt, progress_every=2)


def test_gzip_and_plain_files_read_the_same(tmp_path):
    text = "a,b\n" + "".join(f"{value},{'xyz'[i % 3]}\n" for i, value in enumerate(number_texts(20000, seed=3)))
    plain = tmp_path / "data.csv"
    plain.write_text(text, encoding="utf-8")
    packed = tmp_path / "data.csv.gz"
    packed.write_bytes(gzip.compress(text.encode()))
    one, other = (read_csv_columns(path, {"a": False, "b": True}) for path in (plain, packed))
    assert bits(one.columns["a"]) == bits(other.columns["a"])
    assert one.arrays()["b"].tolist() == other.arrays()["b"].tolist()


def test_missing_cells_are_reported_with_rows_and_lines(write_csv):
    text = 'x,y,t\n1,2,a\n,3,b\n7,NA,"multi\nline"\n4,N/A,\n5,6,d\n'
    columns = read_csv_columns(write_csv(text), {"x": False, "y": False, "t": True})
    assert np.isnan(columns.columns["x"][1]) and np.isnan(columns.columns["y"][2])
    assert (columns.missing["x"].rows.tolist(), columns.missing["x"].lines.tolist()) == ([1], [3])
    assert (columns.missing["y"].rows.tolist(), columns.missing["y"].lines.tolist()) == ([2, 3], [4, 6])
    assert columns.missing["t"].count == 1 and columns.missing["t"].first_line == 6
    assert columns.missing["x"].first_line == 3


def test_the_caller_refuses_or_drops_rows_with_missing_cells(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("x,y,t\n1,2,a\n,3,b\n4,NA,c\n5,6,\n7,8,d\n", encoding="utf-8")
    columns = read_csv_columns(path, {"x": False, "y": False, "t": True})
    with pytest.raises(CsvError) as caught:
        columns.require_complete(["t", "y"])
    assert str(caught.value) == f"{path}: column 't' has 1 missing cell (empty, NA, N/A or not finite), the first on line 5"
    with pytest.raises(CsvError, match=r"column 'y' has 1 missing cell .*line 4$"):
        columns.require_complete(["y"])

    dropped = columns.without_missing_rows(["x", "y"])
    assert dropped.rows == 3
    assert dropped.columns["x"].tolist() == [1.0, 5.0, 7.0]
    assert dropped.arrays()["t"].tolist() == ["a", "", "d"]
    # The column left out keeps its missing cell, at its new row and its line in the file.
    assert (dropped.missing["t"].rows.tolist(), dropped.missing["t"].lines.tolist()) == ([1], [5])
    assert dropped.missing["t"].first_cell == "''"
    assert [dropped.line_of_row(row) for row in range(dropped.rows)] == [2, 5, 6]
    dropped.require_complete(["x", "y"])
    complete = columns.without_missing_rows()
    assert complete.rows == 2 and complete.columns["y"].tolist() == [2.0, 8.0]
    complete.require_complete()


@pytest.mark.parametrize("text, wanted, message", [
    ("", {"x": False}, "empty file (the first line must name the columns)"),
    ("\n\n", {"x": False}, "empty file (the first line must name the columns)"),
    ("x,y\n", {"x": False}, "no data rows below the header"),
    ("a,b\n1,2\n", {"x": False}, "no column 'x' (the file has 'a', 'b')"),
    (",".join(f"c{i}" for i in range(25)) + "\n" + ",".join("1" * 25) + "\n", {"x": False},
     "no column 'x' (the file has " + ", ".join(f"'c{i}'" for i in range(20)) + ", ...)"),
    ("x,y,x\n1,2,3\n", {"x": False}, "column 'x' appears 2 times in the header"),
    ("x,y,y\n1,2,3\n", {"x": False}, None),  # a column nobody asks for may repeat
    ("x,y\n1,2\n3\n", {"x": False}, "line 3: 1 fields, the header has 2"),
    ("x,y\n1,2\n\n3,4,5\n", {"x": False}, "line 4: 3 fields, the header has 2"),
    ("x,y\n1,\"a\nb\"\nfive,2\n", {"x": False}, "line 4, column 'x': 'five' is not a number"),
    ("x,y\n1,2\n\" 3\",4\n", {"x": False}, "line 3, column 'x': ' 3' is not a number"),
    ("x,y\n1,2\n'3',4\n", {"x": False}, "line 3, column 'x': \"'3'\" is not a number"),
    ("x,y\n1,a\"b\n", {"y": True}, "line 2: a stray quote (a quote opens a cell, closes it, or is doubled inside "
                                   "a quoted cell)"),
    ("x,y\n1,2\n3,\"open\n4,5\n", {"y": True}, "line 3: a quoted cell is not closed before the end of the file"),
    ("x;y\n1;2\n", {"x": False}, "no column 'x' (the file has 'x;y')"),
])
def test_errors_name_file_line_and_column(write_csv, text, wanted, message):
    path = write_csv(text)
    if message is None:
        read_csv_columns(path, wanted)
        return
    with pytest.raises(CsvError) as caught:
        read_csv_columns(path, wanted)
    assert str(caught.value) == f"{path}: {message}"
    assert isinstance(caught.value, ValueError)


def test_text_that_is_not_utf8_is_named(tmp_path):
    path = tmp_path / "data.csv"
    path.write_bytes(b"x,sex\n1,f\xe9male\n")
    with pytest.raises(CsvError) as caught:
        read_csv_columns(path, {"sex": True})
    assert str(caught.value) == f"{path}: line 2, column 'sex': 'f\\xe9male' is not UTF-8 text"


def test_a_file_that_cannot_be_read_is_named(tmp_path):
    with pytest.raises(CsvError) as caught:
        read_csv_columns(tmp_path / "absent.csv", {"x": False})
    assert str(caught.value) == f"{tmp_path / 'absent.csv'}: cannot read the data file: No such file or directory"
    truncated = tmp_path / "cut.csv.gz"
    truncated.write_bytes(gzip.compress(("x\n" + "1\n" * 100000).encode())[:200])
    with pytest.raises(CsvError, match=r"cut\.csv\.gz: cannot read the data file: "):
        read_csv_columns(truncated, {"x": False})


@pytest.mark.parametrize("delimiter", [";", "\t", "|"])
def test_other_delimiters(tmp_path, delimiter):
    path = tmp_path / "data.csv"
    path.write_text(f"x{delimiter}t\n1.5{delimiter}a,b\n2{delimiter}\n", encoding="utf-8")
    columns = read_csv_columns(path, {"x": False, "t": True}, delimiter=delimiter)
    assert columns.columns["x"].tolist() == [1.5, 2.0]
    assert columns.arrays()["t"].tolist() == ["a,b", ""]


@pytest.mark.parametrize("delimiter", ["", ";;", "§", '"', "\n"])
def test_a_delimiter_that_cannot_separate_cells_is_refused(tmp_path, delimiter):
    path = tmp_path / "data.csv"
    path.write_text("x\n1\n", encoding="utf-8")
    with pytest.raises(ValueError, match="delimiter"):
        read_csv_columns(path, {"x": False}, delimiter=delimiter)


def test_the_native_function_checks_its_arguments(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("x,t\n1,a\n", encoding="utf-8")
    read = _native.read_csv(str(path), ["x"], ["t"], ",")
    assert read["rows"] == 1 and set(read["columns"]) == {"x", "t"}
    with pytest.raises(TypeError, match="argument 'columns'"):
        _native.read_csv(str(path), "x", [], ",")
    with pytest.raises(ValueError, match="requested twice"):
        _native.read_csv(str(path), ["x"], ["x"], ",")
    with pytest.raises(TypeError):
        _native.read_csv(pathlib.Path(path), ["x"], [], ",")


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="reference counts are a CPython notion")
def test_the_caller_owns_the_result_alone_and_arguments_keep_their_counts(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("x,t\n1,a\n,b\n", encoding="utf-8")
    arguments = (str(path), ["x"], ["t"], ",")
    before = [sys.getrefcount(item) for item in arguments]
    read = _native.read_csv(*arguments)
    for _ in range(3):
        with pytest.raises(ValueError):
            _native.read_csv(str(tmp_path / "absent.csv"), *arguments[1:])
        with pytest.raises(ValueError):
            _native.read_csv(arguments[0], ["nope"], *arguments[2:])
    assert [sys.getrefcount(item) for item in arguments] == before
    owned = [read, read["columns"], *read["columns"].values()]
    owned += [value for entry in read["columns"].values() for value in entry.values() if not isinstance(value, int)]
    # Its container (or the name read), the list owned, the loop's name and getrefcount's argument.
    assert [sys.getrefcount(item) for item in owned] == [4] * len(owned)
