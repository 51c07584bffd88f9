"""The package's analyses over the columns users hold (pandas, Polars, pyarrow, any Arrow exporter)
give, bit for bit, what _quorvane gives on the NumPy array of the same values: texts as a str
array, integers and booleans as int64, floats as float64. Null rows are refused naming the column,
the count and the first row, or dropped with missing="drop". Each maker needs its library; on
PyPy only the NumPy cases run. A NaN is missing as a null is, in NumPy and Arrow columns alike."""
import math

import numpy
import pytest

import _quorvane
import quorvane
from quorvane.analyses.missing_values import MissingValueError

from conftest import assert_same_bits

RNG = numpy.random.default_rng(23)
ROWS = 40
TEXTS = list(RNG.choice(["a", "b", "ccc", "a long text past twelve bytes"], ROWS))
INTEGERS = [int(value) for value in RNG.integers(-3, 4, ROWS)]
TWO_INTEGERS = [int(value) * 5 for value in RNG.integers(0, 2, ROWS)]
SMALL = [int(value) for value in RNG.integers(0, 200, ROWS)]  # fits uint8
BOOLEANS = [bool(value) for value in RNG.integers(0, 2, ROWS)]
FLOATS = [float(numpy.float32(value)) for value in RNG.normal(size=ROWS)]
TRUTH = numpy.array([int(value) for value in RNG.integers(0, 2, ROWS)], dtype=numpy.int64)


def pa():
    return pytest.importorskip("pyarrow")


def pd():
    return pytest.importorskip("pandas")


def pl():
    return pytest.importorskip("polars")


class StreamOnly:
    """An exporter of nothing but the Arrow stream interface."""

    def __init__(self, column):
        self._column = column

    def __arrow_c_stream__(self, requested_schema=None):
        return self._column.__arrow_c_stream__(requested_schema)


def chunked(array):
    """Three chunks: a slice (an offset into its buffers), an empty chunk, the rest."""
    return pa().chunked_array([array.slice(0, 13), array.slice(13, 0), array.slice(13)], type=array.type)


# name -> makes the column from a list (None for a null row)
MAKERS = {
    "numpy": lambda values: numpy.array(values),
    "pandas": lambda values: pd().Series(values),
    "pandas_nullable_Int64": lambda values: pd().Series(values, dtype="Int64"),
    "pandas_nullable_Float64": lambda values: pd().Series(values, dtype="Float64"),
    "pandas_nullable_boolean": lambda values: pd().Series(values, dtype="boolean"),
    "pandas_bool": lambda values: pd().Series(values, dtype=bool),
    "pandas_int8": lambda values: pd().Series(values, dtype="int8"),
    "pandas_category": lambda values: pd().Series(values, dtype="category"),
    "pandas_string_pyarrow": lambda values: pd().Series(values, dtype="string[pyarrow]"),
    "polars": lambda values: pl().Series(values),
    "polars_int8": lambda values: pl().Series(values, dtype=pl().Int8),
    "polars_categorical": lambda values: pl().Series(values, dtype=pl().Categorical),
    "pyarrow": lambda values: pa().array(values),
    "pyarrow_uint8": lambda values: pa().array(values, pa().uint8()),
    "pyarrow_float32": lambda values: pa().array(values, pa().float32()),
    "pyarrow_large_string": lambda values: pa().array(values, pa().large_string()),
    "pyarrow_string_view": lambda values: pa().array(values, pa().string_view()),
    "pyarrow_dictionary": lambda values: pa().array(values).dictionary_encode(),
    "pyarrow_chunked": lambda values: chunked(pa().array(values)),
    "pyarrow_chunked_dictionary": lambda values: chunked(pa().array(values).dictionary_encode()),
    "stream_only": lambda values: StreamOnly(chunked(pa().array(values))),
    # None marks a float NaN, which is a value to Arrow, not a null: missing all the same.
    "polars_float_nan": lambda values: pl().Series([math.nan if value is None else value for value in values]),
    "pyarrow_chunked_float_nan": lambda values: chunked(pa().array([math.nan if value is None else value
                                                                    for value in values])),
    "pyarrow_dictionary_float_nan": lambda values: pa().array([math.nan if value is None else value
                                                               for value in values]).dictionary_encode(),
    "numpy_object": lambda values: numpy.array(values, dtype=object),
}

# (values, the makers for them): every layout a column of such values takes.
TEXT_MAKERS = ["numpy", "pandas_category", "pandas_string_pyarrow", "polars", "polars_categorical", "pyarrow",
               "pyarrow_large_string", "pyarrow_string_view", "pyarrow_dictionary", "pyarrow_chunked",
               "pyarrow_chunked_dictionary", "stream_only"]
INTEGER_MAKERS = ["numpy", "pandas", "pandas_nullable_Int64", "pandas_int8", "pandas_category", "polars",
                  "polars_int8", "pyarrow", "pyarrow_dictionary", "pyarrow_chunked", "pyarrow_chunked_dictionary",
                  "stream_only"]
SMALL_MAKERS = ["pyarrow_uint8"]
BOOLEAN_MAKERS = ["pandas_bool", "pandas_nullable_boolean", "polars", "pyarrow", "pyarrow_chunked"]
FLOAT_MAKERS = ["numpy", "pandas", "pandas_nullable_Float64", "polars", "pyarrow", "pyarrow_float32",
                "pyarrow_dictionary", "pyarrow_chunked", "stream_only"]

COLUMNS = (
    [(maker, TEXTS) for maker in TEXT_MAKERS]
    + [(maker, values) for maker in INTEGER_MAKERS for values in (INTEGERS, TWO_INTEGERS)]
    + [(maker, SMALL) for maker in SMALL_MAKERS]
    + [(maker, BOOLEANS) for maker in BOOLEAN_MAKERS]
    + [(maker, FLOATS) for maker in FLOAT_MAKERS]
)


def equivalent(values):
    """The NumPy array _quorvane is given for the same values."""
    if isinstance(values[0], str):
        return numpy.array(values, dtype=str)
    if isinstance(values[0], float):
        return numpy.array(values, dtype=numpy.float64)
    return numpy.array([int(value) for value in values], dtype=numpy.int64)


def arguments_for(values):
    """Label-or-threshold arguments that exercise equality, threshold and no match."""
    if isinstance(values[0], str):
        return ["a", "a long text past twelve bytes", "absent"]
    if isinstance(values[0], float):
        return [0.0, FLOATS[3]]
    return [0, 1, 5, 150]


def column_id(case):
    maker, values = case
    return f"{maker}-{type(values[0]).__name__}-{len(set(values))}"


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


@pytest.mark.parametrize("case", COLUMNS, ids=column_id)
def test_bias_analyses_read_every_column_as_its_numpy_equivalent(case):
    maker, values = case
    column = MAKERS[maker](values)
    plain = equivalent(values)
    for argument in arguments_for(values):
        assert_same_outcome(outcome(lambda: quorvane.data_bias_analyzer(column, TRUTH, argument, 1)),
                            outcome(lambda: _quorvane.data_bias_analyzer(plain, TRUTH, argument, 1)))
        # As ground truth and prediction too, beside a NumPy feature.
        assert_same_outcome(
            outcome(lambda: quorvane.model_bias_analyzer(TRUTH, column, column, 1, argument, argument)),
            outcome(lambda: _quorvane.model_bias_analyzer(TRUTH, plain, plain, 1, argument, argument)))


NUMBER_COLUMNS = [case for case in COLUMNS if not isinstance(case[1][0], str)]


@pytest.mark.parametrize("case", NUMBER_COLUMNS, ids=column_id)
def test_performance_analyses_read_every_number_column_as_its_numpy_equivalent(case):
    maker, values = case
    column = MAKERS[maker](values)
    plain = equivalent(values)
    other = equivalent(FLOATS) if plain.dtype.kind == "f" else TRUTH
    for analysis, reference in [
        (quorvane.model_performance_regression, _quorvane.model_performance_regression),
        (quorvane.model_performance_classification, _quorvane.model_performance_classification),
        (quorvane.model_performance_logisitic_regression, _quorvane.model_performance_logisitic_regression),
    ]:
        assert_same_outcome(outcome(lambda: analysis(column, other)), outcome(lambda: reference(plain, other)))
        assert_same_outcome(outcome(lambda: analysis(other, column)), outcome(lambda: reference(other, plain)))


@pytest.mark.parametrize("case", [case for case in COLUMNS if case[0] == "stream_only" or "chunked" in case[0]],
                         ids=column_id)
def test_statistics_gathers_take_the_same_columns(case):
    maker, values = case
    column = MAKERS[maker](values)
    plain = equivalent(values)
    argument = arguments_for(values)[0]
    profile = quorvane.ColumnProfile.gather(column)
    assert profile == quorvane.ColumnProfile.gather(plain)
    gathered = quorvane.DataBiasStatistics.gather(column, TRUTH, argument, 1, feature_profile=profile)
    assert gathered == quorvane.DataBiasStatistics.gather(plain, TRUTH, argument, 1, feature_profile=profile)


# Columns with nulls: the maker, the values (None marks a null row).
NULL_COLUMNS = [
    ("pandas_nullable_Int64", [1, None, 0, 1, None, 1, 0, 0]),
    ("pandas_nullable_boolean", [True, None, False, True, None, True, False, False]),
    ("pandas_category", ["a", None, "b", "a", None, "a", "b", "b"]),
    ("pandas_string_pyarrow", ["a", None, "b", "a", None, "a", "b", "b"]),
    ("polars", ["a", None, "b", "a", None, "a", "b", "b"]),
    ("pyarrow_float32", [0.5, None, 2.0, 0.5, None, 0.5, 2.0, 2.0]),
    ("pyarrow_chunked_dictionary", ["a", None, "b", "a", None, "a", "b", "b"] * 2),
    ("stream_only", [1, None, 0, 1, None, 1, 0, 0] * 2),
    ("polars_float_nan", [0.5, None, 2.0, 0.5, None, 0.5, 2.0, 2.0]),
    ("pyarrow_chunked_float_nan", [0.5, None, 2.0, 0.5, None, 0.5, 2.0, 2.0] * 2),
    ("pyarrow_dictionary_float_nan", [0.5, None, 2.0, 0.5, None, 0.5, 2.0, 2.0]),
    ("numpy_object", ["a", None, "b", "a", None, "a", "b", "b"]),
]


@pytest.mark.parametrize("maker, values", NULL_COLUMNS, ids=[maker for maker, _ in NULL_COLUMNS])
def test_null_rows_are_refused_or_dropped(maker, values):
    column = MAKERS[maker](values)
    truth = numpy.array([1, 0, 1, 1, 0, 0, 1, 0] * (len(values) // 8), dtype=numpy.int64)
    argument = values[0]
    nulls = sum(value is None for value in values)
    with pytest.raises(MissingValueError) as refused:
        quorvane.data_bias_analyzer(truth, column, 1, argument)
    assert str(refused.value) == (
        f"data_bias_analyzer: column 'ground_truth_array': {nulls} missing values, the first at row 1 "
        '(fill them, or pass missing="drop" to leave those rows out)')
    # A null in either column drops the row from both.
    truth_with_null = pa().array([None] + list(truth[1:]))
    kept = [i for i, value in enumerate(values) if value is not None and i != 0]
    assert_same_bits(
        quorvane.data_bias_analyzer(column, truth_with_null, argument, 1, missing="drop"),
        _quorvane.data_bias_analyzer(equivalent([values[i] for i in kept]), truth[kept], argument, 1))


def test_numpy_arrays_go_to_quorvane_unchanged():
    # A bool array is text to _quorvane, and stays so: the same refusal.
    flags = numpy.array(BOOLEANS)
    for call in [
        lambda module: module.data_bias_analyzer(flags, TRUTH, 1, 1),
        lambda module: module.data_bias_analyzer(TRUTH[:3], TRUTH, 1, 1),
        lambda module: module.model_performance_regression(numpy.array([]), numpy.array([])),
        lambda module: module.model_performance_classification(numpy.array(TEXTS), numpy.array(TEXTS)),
    ]:
        assert_same_outcome(outcome(lambda: call(quorvane)), outcome(lambda: call(_quorvane)))


def test_unsupported_arrow_types_are_named():
    with pytest.raises(ValueError, match="^Arrow columns of type timestamp are not supported$"):
        quorvane.data_bias_analyzer(pa().array([0, 1], pa().timestamp("s")), TRUTH[:2], 1, 1)
    with pytest.raises(ValueError, match="missing: 'keep' is not a policy"):
        quorvane.data_bias_analyzer(TRUTH, TRUTH, 1, 1, missing="keep")


def test_dask_arrays_go_to_the_dask_engine():
    da = pytest.importorskip("dask.array")
    feature = equivalent(INTEGERS)
    assert_same_bits(quorvane.data_bias_analyzer(da.from_array(feature, chunks=7), TRUTH, 1, 1),
                     _quorvane.data_bias_analyzer(feature, TRUTH, 1, 1))
    y_pred = equivalent(FLOATS)
    assert_same_bits(quorvane.model_performance_regression(da.from_array(y_pred, chunks=40), y_pred),
                     _quorvane.model_performance_regression(y_pred, y_pred))
