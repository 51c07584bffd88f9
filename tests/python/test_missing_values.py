"""Missing values are found in every kind of column, refused with the column, count and first place
named, or dropped from exactly the rows where a used column misses one."""
import numpy
import pytest

from quorvane.analyses.missing_values import MissingValueError, find_missing, missing_mask, rows_for_analysis


@pytest.mark.parametrize("values, expected", [
    (numpy.array([1.0, numpy.nan, 2.0, numpy.nan]), [False, True, False, True]),
    (numpy.array([1.0, numpy.nan], dtype=numpy.float32), [False, True]),
    (numpy.array(["2026-01-01", "NaT"], dtype="datetime64[s]"), [False, True]),
    (numpy.array(["a", None, float("nan"), 3], dtype=object), [False, True, True, False]),
    (numpy.array([1.0, 2.0]), None),
    (numpy.array([1, 2], dtype=numpy.int64), None),
    (numpy.array(["", "None"]), None),  # text is what the file says; a loader marks its own missing cells
], ids=["float64", "float32", "datetime", "object", "complete", "integer", "text"])
def test_missing_cells_are_found_by_kind(values, expected):
    mask = missing_mask(values)
    assert (mask is None and expected is None) or mask.tolist() == expected


COLUMNS = {
    "sex": numpy.array([1.0, 2.0, numpy.nan, 2.0, 1.0]),
    "score": numpy.array([10.0, numpy.nan, 30.0, numpy.nan, 50.0]),
    "flag": numpy.array([0.0, 1.0, 1.0, 0.0, 1.0]),
}


def test_the_error_names_the_column_the_count_and_the_first_row():
    with pytest.raises(MissingValueError, match=r"data.csv: column 'score': 2 missing values, the first at row 1"):
        rows_for_analysis(COLUMNS, ["flag", "score", "sex"], find_missing(COLUMNS), "error", "data.csv")


def test_complete_columns_pass_whatever_other_columns_miss():
    chosen, dropped = rows_for_analysis(COLUMNS, ["flag"], find_missing(COLUMNS), "error", "data.csv")
    assert dropped == 0 and chosen["flag"] is COLUMNS["flag"]


def test_drop_leaves_out_rows_where_any_used_column_misses_a_value():
    chosen, dropped = rows_for_analysis(COLUMNS, ["sex", "score", "flag"], find_missing(COLUMNS), "drop", "d")
    assert dropped == 3
    assert {name: values.tolist() for name, values in chosen.items()} == {
        "sex": [1.0, 1.0], "score": [10.0, 50.0], "flag": [0.0, 1.0]}
    chosen, dropped = rows_for_analysis(COLUMNS, ["sex", "flag"], find_missing(COLUMNS), "drop", "d")
    assert dropped == 1 and chosen["flag"].tolist() == [0.0, 1.0, 0.0, 1.0]


def test_an_unknown_policy_is_refused():
    with pytest.raises(ValueError, match="'ignore' is not a policy"):
        rows_for_analysis(COLUMNS, ["flag"], {}, "ignore", "d")
