"""Missing values are found in every kind of column, refused with the column, count and first place
named, or dropped from exactly the rows where a used column misses one: in the one-call and
by-group analyses, the gathers, and the chunked and Dask engines, whose kept rows are numbered as
one gather of the kept rows numbers them."""
import math
import platform

import numpy
import pytest

import quorvane
import quorvane.chunked
from quorvane.analyses.columns import readable
from quorvane.analyses.kinds import ANALYSIS_KINDS, METRIC_KINDS
from quorvane.analyses.missing_values import MissingValueError, find_missing, missing_mask, rows_for_analysis

from conftest import assert_same_bits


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


# --- the package's analyses over every kind of column ------------------------------------------

ROWS = 200
# Rows 138 to 160 are the whole seventh chunk of 23 rows: a chunk that keeps no row.
MISSING_ROWS = [3, 47, 48, 120, *range(138, 161)]
LATE_MISSING_ROW = 199  # missing in the analysis' last column too, for "drop"
REMEDY = '(fill them, or pass missing="drop" to leave those rows out)'
CPYTHON_ONLY = pytest.mark.skipif(platform.python_implementation() == "PyPy", reason="Dask runs on CPython")


def pd():
    return pytest.importorskip("pandas")


def pa():
    return pytest.importorskip("pyarrow")


def pl():
    return pytest.importorskip("polars")


def _items(values):
    """Python floats, None where the value is missing (NaN)."""
    return [None if math.isnan(value) else float(value) for value in values]


def _objects(values, missing_item):
    return numpy.array([missing_item if item is None else item for item in _items(values)], dtype=object)


# kind -> (makes the column from float64 values with NaN where missing, the dtype _quorvane is
# given for the kept rows: the column's own for NumPy arrays, float64 for the others).
KINDS = {
    "numpy-float64": (lambda values: values.copy(), numpy.float64),
    "numpy-float32": (lambda values: values.astype(numpy.float32), numpy.float32),
    "numpy-object-none": (lambda values: _objects(values, None), object),
    "pandas-float-nan": (lambda values: pd().Series(values), numpy.float64),
    "pandas-nullable-na": (lambda values: pd().Series(_items(values), dtype="Float64"), numpy.float64),
    "pandas-object-na": (lambda values: pd().Series(_objects(values, pd().NA), dtype=object), object),
    "arrow-null": (lambda values: pa().array(_items(values), pa().float64()), numpy.float64),
    "arrow-nan": (lambda values: pa().array(values), numpy.float64),
    "arrow-chunked-nan": (lambda values: pa().chunked_array([pa().array(values[:100]), pa().array(values[100:])]),
                          numpy.float64),
    "arrow-dictionary-nan": (lambda values: pa().array(values).dictionary_encode(), numpy.float64),
    "polars-null": (lambda values: pl().Series(_items(values), dtype=pl().Float64), numpy.float64),
    "polars-nan": (lambda values: pl().Series(values), numpy.float64),
}
NUMPY_KINDS = ["numpy-float64", "numpy-float32", "numpy-object-none"]


def _base_columns():
    rng = numpy.random.default_rng(5)
    feature = rng.integers(0, 4, ROWS).astype(float)
    truth, prediction = (rng.integers(0, 2, ROWS).astype(float) for _ in range(2))
    return {
        "data-bias": ([feature, truth], (2.0, 1.0)),
        "model-bias": ([feature, truth, prediction], (2.0, 1.0, 1.0)),
        "regression": ([rng.normal(size=ROWS), rng.normal(size=ROWS)], ()),
        "classification": ([prediction, truth], ()),
        "logistic": ([rng.uniform(size=ROWS), truth], (0.5,)),
    }


BASE = _base_columns()
ONE_CALL = {kind: getattr(quorvane, ANALYSIS_KINDS[kind].one_call.__name__) for kind in METRIC_KINDS}


def _with_missing(values, rows):
    values = values.copy()
    values[rows] = numpy.nan
    return values


def _case(kind, analysis, late=False):
    """The analysis' columns with column kind `kind` first (missing at MISSING_ROWS), NumPy
    columns after it (the last one missing at LATE_MISSING_ROW when `late`), its arguments and
    the NumPy columns of the rows "drop" keeps, as _quorvane is given them."""
    make, kept_type = KINDS[kind]
    base, arguments = BASE[analysis]
    first = _with_missing(base[0], MISSING_ROWS)
    rest = [column.copy() for column in base[1:]]
    if late:
        rest[-1][LATE_MISSING_ROW] = numpy.nan
    keep = numpy.ones(ROWS, dtype=bool)
    keep[MISSING_ROWS + ([LATE_MISSING_ROW] if late else [])] = False
    kept_first = first[keep].astype(kept_type) if kept_type is not object else _objects(first[keep], None)
    return [make(first), *rest], arguments, [kept_first, *(column[keep] for column in rest)]


def outcome(call):
    """A call's result, or its exception's type and text."""
    try:
        return call()
    except Exception as error:  # compared as data
        return (type(error), str(error))


def assert_same_outcome(actual, expected):
    if isinstance(expected, dict) and isinstance(actual, dict):
        assert_same_bits(actual, expected)
    else:
        assert actual == expected


def _refusal(source, column, count=len(MISSING_ROWS), first=MISSING_ROWS[0]):
    return f"{source}: column '{column}': {count} missing values, the first at row {first} {REMEDY}"


@pytest.mark.parametrize("analysis", METRIC_KINDS)
@pytest.mark.parametrize("kind", list(KINDS))
def test_every_kind_of_missing_value_is_refused_or_dropped(kind, analysis):
    columns, arguments, kept = _case(kind, analysis, late=True)
    statistics = ANALYSIS_KINDS[analysis].statistics
    first_name = ANALYSIS_KINDS[analysis].arrays[0]
    one_call = ONE_CALL[analysis]
    with pytest.raises(quorvane.MissingValueError) as refused:
        one_call(*columns, *arguments)
    assert str(refused.value) == _refusal(one_call.__name__, first_name)
    with pytest.raises(quorvane.MissingValueError) as refused:
        statistics.gather(*columns, *arguments, first_row=1000)
    assert str(refused.value) == _refusal(f"{statistics.__name__}.gather", first_name, first=1000 + MISSING_ROWS[0])
    # "drop": what the analysis gives on the rows where no column is missing, bit for bit.
    assert_same_outcome(outcome(lambda: one_call(*columns, *arguments, missing="drop")),
                        outcome(lambda: ANALYSIS_KINDS[analysis].one_call(*kept, *arguments)))
    dropped = outcome(lambda: statistics.gather(*columns, *arguments, first_row=7, missing="drop"))
    assert dropped == outcome(lambda: statistics.gather(*kept, *arguments, first_row=7))


def test_complete_numpy_columns_reach_quorvane_as_they_are():
    columns = [numpy.array([1.0, 0.0, 2.0]), numpy.array([1, 0, 1]), numpy.array(["a", "b", "c"]),
               numpy.array([numpy.inf, -numpy.inf, 0.0], dtype=numpy.float32), numpy.zeros(0)]
    for policy in ("error", "drop"):
        handed = readable("test", {str(i): column for i, column in enumerate(columns)}, policy)
        assert all(given is column for given, column in zip(handed, columns))


@pytest.mark.parametrize("values, expected", [
    (numpy.zeros(0), None),  # no minimum to take
    (numpy.array([1.0, numpy.inf, -numpy.inf]), None),  # infinities are values
    (numpy.array([1.0, 2.0, numpy.nan]), [False, False, True]),  # NaN in the last row
    (numpy.array([1.0, numpy.nan], dtype=numpy.float16), [False, True]),
    (numpy.array([numpy.float32("nan"), numpy.datetime64("NaT"), "", 0], dtype=object), [True, True, False, False]),
    (numpy.array([True, False]), None),
])
def test_the_cheap_check_meets_the_mask(values, expected):
    mask = missing_mask(values)
    assert (mask is None and expected is None) or mask.tolist() == expected


def test_pandas_missing_items_are_missing():
    items = numpy.array([pd().NA, pd().NaT, "x", 1.5], dtype=object)
    assert missing_mask(items).tolist() == [True, True, False, False]


# --- engines: positions of the kept rows ------------------------------------------------------


def assert_same_gathered(got, expected):
    """The same metrics and standard errors, bit for bit."""
    assert_same_bits(got.finalise(), expected.finalise())
    assert_same_bits(got.standard_errors(), expected.standard_errors())


def _gathered_in_two(analysis, kept, arguments, cut):
    """The kept rows gathered as two chunks, the second placed at row `cut`, labelled as the whole
    columns are, with the second pass the kind needs."""
    from quorvane.engines.chunks import Gathered

    kind = ANALYSIS_KINDS[analysis]
    profiles = {f"{role}_profile": quorvane.ColumnProfile.gather(kept[kind.columns.index(role)])
                for _, role in kind.labels}
    parts = [(slice(0, cut), 0), (slice(cut, None), cut)]
    first, second = (kind.statistics.gather(*(column[rows] for column in kept), *arguments, first_row=start,
                                            **profiles) for rows, start in parts)
    total = first.merge(second)
    if kind.second_pass is None:
        return Gathered(total)
    index = kind.columns.index(kind.second_pass.role)
    spreads = [kind.second_pass.gather(total, kept[index][rows], start) for rows, start in parts]
    return Gathered(total, spreads[0].merge(spreads[1]))


@pytest.mark.parametrize("analysis", METRIC_KINDS)
@pytest.mark.parametrize("kind", NUMPY_KINDS)
def test_chunked_refuses_as_the_one_call_function_or_drops_as_a_gather_of_the_kept_rows(kind, analysis):
    columns, arguments, kept = _case(kind, analysis, late=True)
    one_call = ONE_CALL[analysis]
    assert outcome(lambda: quorvane.chunked.gather(analysis, *columns, *arguments, chunk_rows=23)) == outcome(
        lambda: one_call(*columns, *arguments))
    dropped = outcome(lambda: quorvane.chunked.gather(analysis, *columns, *arguments, chunk_rows=23, missing="drop"))
    expected = outcome(lambda: quorvane.chunked.gather(analysis, *kept, *arguments, chunk_rows=17))
    if isinstance(expected, tuple):  # an object column: the analysis refuses its texts
        assert dropped == expected
        return
    # The kept rows are numbered consecutively, whatever chunks they come in: the same sampling
    # groups, so the same standard errors.
    assert dropped.statistics.rows == ROWS - len(MISSING_ROWS) - 1
    assert_same_gathered(dropped, expected)
    assert_same_gathered(dropped, _gathered_in_two(analysis, kept, arguments, 90))


@CPYTHON_ONLY
@pytest.mark.parametrize("analysis", METRIC_KINDS)
def test_dask_refuses_and_drops_as_the_chunked_engine(analysis):
    da = pytest.importorskip("dask.array")
    import quorvane.dask

    columns, arguments, _ = _case("numpy-float64", analysis, late=True)
    # Uneven chunks: Dask is given them as they are, the chunked engine cuts 23 rows at a time.
    as_dask = [da.from_array(column, chunks=((23,) * 8 + (16,),)) for column in columns]
    assert outcome(lambda: quorvane.dask.gather(analysis, *as_dask, *arguments, scheduler="threads")) == outcome(
        lambda: ONE_CALL[analysis](*columns, *arguments))
    dropped = quorvane.dask.gather(analysis, *as_dask, *arguments, scheduler="threads", missing="drop")
    expected = quorvane.chunked.gather(analysis, *columns, *arguments, chunk_rows=23, missing="drop")
    assert dropped.statistics == expected.statistics
    assert_same_gathered(dropped, expected)
    # The one-call function sends Dask arrays to the engine with its policy.
    assert_same_outcome(outcome(lambda: ONE_CALL[analysis](*as_dask, *arguments, missing="drop")),
                        outcome(expected.finalise))


def test_the_refusal_counts_every_chunk():
    feature = _with_missing(BASE["data-bias"][0][0], MISSING_ROWS)
    truth = BASE["data-bias"][0][1].copy()
    truth[[10, 150]] = numpy.nan  # an earlier row, in a later column: the feature is named first
    with pytest.raises(quorvane.MissingValueError) as refused:
        quorvane.chunked.data_bias_analyzer(feature, truth, 2.0, 1.0, chunk_rows=50)
    assert str(refused.value) == _refusal("data_bias_analyzer", "feature_array")
    with pytest.raises(quorvane.MissingValueError, match=r"column 'ground_truth_array': 2 missing values, the first at row 10"):
        quorvane.chunked.data_bias_analyzer(BASE["data-bias"][0][0], truth, 2.0, 1.0, chunk_rows=50)
    with pytest.raises(ValueError, match="'skip' is not a policy"):
        quorvane.chunked.data_bias_analyzer(feature, truth, 2.0, 1.0, missing="skip")


# --- every group of a feature -----------------------------------------------------------------

TEXTS = numpy.array(["north", "south", "east", "west"])


def _texts(rng):
    return TEXTS[rng.integers(0, 4, ROWS)]


def _missing_texts(texts, missing_item):
    items = texts.astype(object)
    items[MISSING_ROWS] = missing_item
    return items


def _text_column(texts):
    from quorvane.files.csv_files import TextColumn

    codes = numpy.searchsorted(TEXTS[numpy.argsort(TEXTS)], texts).astype(numpy.int32)
    codes[MISSING_ROWS] = -1
    return TextColumn(codes, tuple(TEXTS[numpy.argsort(TEXTS)]))


# feature kind -> (makes the feature from its texts or floats, with MISSING_ROWS missing; whether
# it holds texts). Each kept row's group is its value.
FEATURE_KINDS = {
    "numpy-float-nan": (lambda values: _with_missing(values, MISSING_ROWS), False),
    "numpy-object-none": (lambda texts: _missing_texts(texts, None), True),
    "numpy-object-nan": (lambda texts: _missing_texts(texts, math.nan), True),
    "text-column": (_text_column, True),
    "pandas-categorical": (lambda texts: pd().Categorical(_missing_texts(texts, None)), True),
    "pandas-category-series": (lambda texts: pd().Series(_missing_texts(texts, None), dtype="category"), True),
    "pandas-string-na": (lambda texts: pd().Series(_missing_texts(texts, None), dtype="string"), True),
    "polars-null": (lambda texts: pl().Series(list(_missing_texts(texts, None))), True),
    "arrow-null": (lambda texts: pa().array(list(_missing_texts(texts, None))), True),
}


def _group_case(kind):
    rng = numpy.random.default_rng(9)
    make, texts = FEATURE_KINDS[kind]
    values = _texts(rng) if texts else rng.integers(0, 3, ROWS).astype(float)
    truth, prediction = (rng.integers(0, 2, ROWS) for _ in range(2))
    keep = numpy.ones(ROWS, dtype=bool)
    keep[MISSING_ROWS] = False
    return make(values), values[keep], truth, prediction, keep


def _assert_same_groups(got, expected):
    assert list(got) == list(expected)
    for group, metrics in expected.items():
        assert_same_outcome(got[group], metrics)


@pytest.mark.parametrize("kind", list(FEATURE_KINDS))
def test_a_missing_feature_cell_is_no_group(kind):
    feature, kept_values, truth, prediction, keep = _group_case(kind)
    with pytest.raises(quorvane.MissingValueError) as refused:
        quorvane.data_bias_by_group(feature, truth, 1)
    assert str(refused.value) == _refusal("data_bias_by_group", "features")
    with pytest.raises(quorvane.MissingValueError, match=r"column 'features\[0\]': 27 missing values, the first at row 3"):
        quorvane.model_bias_by_group([feature, truth], truth, prediction, 1, 1)
    _assert_same_groups(quorvane.data_bias_by_group(feature, truth, 1, missing="drop"),
                        quorvane.data_bias_by_group(kept_values, truth[keep], 1))
    _assert_same_groups(quorvane.model_bias_by_group([feature, truth], truth, prediction, 1, 1, missing="drop"),
                        quorvane.model_bias_by_group([kept_values, truth[keep]], truth[keep], prediction[keep], 1, 1))
    gathered = quorvane.DataBiasByGroupStatistics.gather(feature, truth, 1, first_row=4, missing="drop")
    assert gathered == quorvane.DataBiasByGroupStatistics.gather(kept_values, truth[keep], 1, first_row=4)


def test_a_missing_truth_or_prediction_drops_the_row_from_every_group():
    feature, _, truth, prediction, _ = _group_case("numpy-object-none")
    feature = feature.copy()
    feature[MISSING_ROWS] = "north"
    truth_with_missing = _with_missing(truth.astype(float), [5])
    prediction_with_missing = _with_missing(prediction.astype(float), [5, 6])
    with pytest.raises(quorvane.MissingValueError, match=r"column 'prediction': 2 missing values, the first at row 5"):
        quorvane.model_bias_by_group(feature, truth, prediction_with_missing, 1, 1)
    keep = numpy.ones(ROWS, dtype=bool)
    keep[[5, 6]] = False
    _assert_same_groups(
        quorvane.model_bias_by_group(feature, truth_with_missing, prediction_with_missing, 1, 1, missing="drop"),
        quorvane.model_bias_by_group(feature[keep], truth[keep], prediction[keep], 1, 1))


@pytest.mark.parametrize("kind", ["numpy-float-nan", "numpy-object-none"])
def test_chunked_groups_drop_as_a_gather_of_the_kept_rows(kind):
    feature, kept_values, truth, prediction, keep = _group_case(kind)
    with pytest.raises(quorvane.MissingValueError) as refused:
        quorvane.chunked.data_bias_by_group(feature, truth, 1, chunk_rows=23)
    assert str(refused.value) == _refusal("data_bias_by_group", "features")
    dropped = quorvane.chunked.gather_model_bias_by_group_statistics(
        feature, truth, prediction, 1, 1, chunk_rows=23, missing="drop")
    expected = quorvane.chunked.gather_model_bias_by_group_statistics(
        kept_values, truth[keep], prediction[keep], 1, 1, chunk_rows=17)
    assert dropped.groups == expected.groups and dropped.rows == expected.rows == ROWS - len(MISSING_ROWS)
    for group in expected.groups:
        assert_same_gathered(dropped.statistics(group), expected.statistics(group))


@CPYTHON_ONLY
def test_dask_groups_drop_as_the_chunked_engine():
    da = pytest.importorskip("dask.array")
    import quorvane.dask

    feature, _, truth, prediction, _ = _group_case("numpy-float-nan")
    as_dask = [da.from_array(column, chunks=((23,) * 8 + (16,),)) for column in (feature, truth, prediction)]
    with pytest.raises(quorvane.MissingValueError) as refused:
        quorvane.dask.data_bias_by_group(as_dask[0], as_dask[1], 1, scheduler="threads")
    assert str(refused.value) == _refusal("data_bias_by_group", "features")
    dropped = quorvane.dask.gather_model_bias_by_group_statistics(*as_dask, 1, 1, scheduler="threads", missing="drop")
    assert dropped == quorvane.chunked.gather_model_bias_by_group_statistics(
        feature, truth, prediction, 1, 1, chunk_rows=23, missing="drop")


def test_a_missing_value_reaching_the_commands_gather_is_an_input_error():
    from quorvane.command.gathering import gather_all_rows
    from quorvane.command.monitor_file import Analysis
    from quorvane.input_error import InputError

    arrays = {"prediction": numpy.array([1.0, numpy.nan, 0.0]), "ground_truth": numpy.array([1.0, 0.0, 0.0])}
    analysis = Analysis("classification", {role: role for role in arrays}, {}, {})
    with pytest.raises(InputError, match=r"column 'y_pred': 1 missing value, the first at row 1"):
        gather_all_rows(analysis, arrays)
