"""Statistics gathered over row ranges, merged and finalised (quorvane.statistics), against the
one-call analyses: exact at any size, independent of how the rows are split."""
import fractions
import math
import pickle
import random
import re
import struct

import numpy
import pytest

import _quorvane
import quorvane
from chunk_gathers import (
    cut_points,
    gather_classification,
    gather_data_bias,
    gather_logistic,
    gather_model_bias,
    gather_regression,
)
from conftest import assert_same_bits, bits64, f32

LARGE = 2**24 + 2**22  # past the size where a float32 count stops growing


# --- past 2^24 rows --------------------------------------------------------------------------


@pytest.fixture(scope="module")
def large_cuts():
    return [0, 0, 1, 2, 12345, LARGE // 3, 2**24, 2**24 + 7, LARGE - 1, LARGE]


def test_all_correct_classification_is_exactly_right_past_two_to_the_24(large_cuts):
    classes = numpy.zeros(LARGE, dtype=numpy.float32)
    classes[::3] = 1.0
    one_call = _quorvane.model_performance_classification(classes, classes)
    assert one_call["Accuracy"] == 1.0
    assert one_call["RecallPositive"] == one_call["RecallNegative"] == 1.0
    assert_same_bits(gather_classification(classes, classes, large_cuts), one_call)


def test_regression_error_of_one_gives_exactly_one_past_two_to_the_24(large_cuts):
    y_true = (numpy.arange(LARGE) % 7).astype(numpy.float32)
    y_pred = y_true + numpy.float32(1.0)
    one_call = _quorvane.model_performance_regression(y_pred, y_true)
    for metrics in (one_call, gather_regression(y_pred, y_true, large_cuts)):
        assert metrics["MeanSquaredError"] == metrics["MeanAbsoluteError"] == metrics["RootMeanSquaredError"] == 1.0
        assert metrics["MaxError"] == 0.0
    # Past 2^24 rows both are the exact sums rounded once, whatever the split.
    assert_same_bits(gather_regression(y_pred, y_true, large_cuts), one_call)


def test_bias_proportions_are_exact_past_two_to_the_24(large_cuts):
    # facet a: the first half, a quarter of it positive; facet d: an eighth positive
    feature = numpy.zeros(LARGE, dtype=numpy.int32)
    feature[: LARGE // 2] = 1
    truth = numpy.zeros(LARGE, dtype=numpy.int32)
    truth[: LARGE // 8] = 1
    truth[LARGE // 2 : LARGE // 2 + LARGE // 16] = 1
    prediction = truth.copy()
    data = _quorvane.data_bias_analyzer(feature, truth, 1, 1)
    assert data["DifferenceInProportionOfLabels"] == 0.125
    assert data["ClassImbalance"] == 0.0
    assert_same_bits(gather_data_bias((feature, truth), (1, 1), large_cuts), data)
    model = _quorvane.model_bias_analyzer(feature, truth, prediction, 1, 1, 1)
    assert model["AccuracyDifference"] == 0.0
    assert model["DisparateImpact"] == 1.0
    assert model["DifferenceInPositivePredictedLabels"] == 0.0
    assert_same_bits(gather_model_bias((feature, truth, prediction), (1, 1, 1), large_cuts), model)


# --- random data and random splits -----------------------------------------------------------


def random_column(generator, rows, form):
    """A column of the form: binary (label mode) or many-valued (threshold mode), of each kind."""
    values = numpy.random.default_rng(generator.randrange(2**32))
    if form == "float-label":
        return values.choice([0.0, 1.0], rows), 1.0
    if form == "float-threshold":
        return values.random(rows) * 4, 1.5
    if form == "int-label":
        return values.choice([3, 9], rows).astype(numpy.int64), 9
    if form == "int-threshold":
        return values.integers(-5, 6, rows).astype(numpy.int32), 0
    return values.choice(["female", "male", "other", ""], rows), "female"


FORMS = ["float-label", "float-threshold", "int-label", "int-threshold", "text"]


@pytest.mark.parametrize("seed", range(12))
def test_merged_bias_statistics_equal_the_one_call_result(seed):
    generator = random.Random(seed)
    rows = generator.choice([2, 7, 300, 5000])
    columns, arguments = zip(*(random_column(generator, rows, generator.choice(FORMS)) for _ in range(3)))
    cuts = cut_points(rows, generator, generator.randint(1, 6))
    try:
        data = _quorvane.data_bias_analyzer(columns[0], columns[1], arguments[0], arguments[1])
    except TypeError as error:
        with pytest.raises(TypeError, match=re.escape(str(error))):
            gather_data_bias(columns[:2], arguments[:2], cuts)
    else:
        assert_same_bits(gather_data_bias(columns[:2], arguments[:2], cuts), data)
    try:
        model = _quorvane.model_bias_analyzer(*columns, *arguments)
    except TypeError as error:
        with pytest.raises(TypeError, match=re.escape(str(error))):
            gather_model_bias(columns, arguments, cuts)
        return
    gathered = gather_model_bias(columns, arguments, cuts)
    entropy = gathered.pop("GeneralizedEntropy"), model.pop("GeneralizedEntropy")
    assert_same_bits(gathered, model)
    # the benefit index is a float total: the exact sum, which is the walk's value within its rounding
    assert math.isclose(entropy[0], entropy[1], rel_tol=rows * 2**-22, abs_tol=1e-6) or all(map(math.isnan, entropy))


def repeated(values, dtype, rows):
    return numpy.resize(numpy.array(values, dtype=dtype), rows)


def with_value_at(column, index, value):
    column = column.copy()
    column[index] = value
    return column


PROFILE_COLUMNS = {
    # label mode needs exactly two distinct count keys over the whole column
    "third-key-in-the-last-row": (with_value_at(repeated([0.0, 1.0], numpy.float64, 10001), -1, 2.0), 1.0),
    "third-key-past-the-first-block": (with_value_at(repeated([0, 1], numpy.int32, 9000), 4100, 5), 1),
    "floats-truncated-to-the-same-key": (repeated([0.0, 1.2, 1.7], numpy.float32, 5000), 1.2),
    "low-32-bits-of-integers": (repeated([1, 2**32 + 1, 0], numpy.int64, 5000), 1),
    "keys-clamped-to-32-bits": (repeated([3e9, 4e9, 0.0], numpy.float64, 5000), 3e9),
    "strided-view-skips-the-third-key": (repeated([0, 7, 7, 1, 7, 7], numpy.int16, 15000)[::3], 0),
    "one-key": (numpy.zeros(5000, dtype=numpy.int64), 0),
}


@pytest.mark.parametrize("column, argument", PROFILE_COLUMNS.values(), ids=PROFILE_COLUMNS.keys())
def test_profiles_decide_the_labelling_mode_as_the_one_call_function_does(column, argument):
    truth = repeated([1, 0, 0], numpy.int64, len(column))
    cuts = [0, 1, len(column) // 3, len(column) - 1, len(column)]
    try:
        expected = _quorvane.data_bias_analyzer(column, truth, argument, 1)
    except TypeError as error:
        for gather in (lambda: gather_data_bias((column, truth), (argument, 1), cuts),
                       lambda: quorvane.DataBiasStatistics.gather(column, truth, argument, 1).finalise()):
            assert message_of(TypeError, gather) == str(error)
        return
    assert_same_bits(gather_data_bias((column, truth), (argument, 1), cuts), expected)
    assert_same_bits(quorvane.DataBiasStatistics.gather(column, truth, argument, 1).finalise(), expected)


@pytest.mark.parametrize(
    "values, settled",
    [
        (numpy.array([], dtype=numpy.str_), True),  # a text column's profile is its kind alone
        (numpy.array(["a", "b"], dtype=numpy.object_), True),
        (numpy.array([], dtype=numpy.float64), False),
        (numpy.array([0.0, 1.0, 0.0]), False),
        (numpy.array([0.0, 1.0, 2.0]), True),
        (numpy.array([0.2, 0.7, 1.5]), False),  # two count keys: 0 and 1
    ],
)
def test_a_settled_profile_is_the_whole_columns_profile(values, settled):
    profile = quorvane.ColumnProfile.gather(values)
    assert profile.settled is settled
    if settled:
        later = quorvane.ColumnProfile.gather(numpy.array(["x"]) if values.dtype.kind in "UO" else numpy.arange(9.0))
        assert profile.merge(later) == profile


def exact_float32_sum(terms):
    """The exact sum of float32 terms, rounded once to float32."""
    total = sum((fractions.Fraction(float(t)) for t in terms), fractions.Fraction(0))
    return f32(total.numerator / total.denominator) if total else 0.0


@pytest.mark.parametrize("seed", range(10))
def test_merged_regression_is_the_exact_sum_whatever_the_split(seed):
    generator = random.Random(seed)
    rows = generator.choice([1, 2, 50, 2000])
    values = numpy.random.default_rng(seed)
    y_true = values.normal(3.0, 2.0, rows).astype(numpy.float32)
    y_pred = (y_true + values.normal(0.0, 0.5, rows)).astype(numpy.float64)
    results = [gather_regression(y_pred, y_true, cut_points(rows, generator, k)) for k in (2, 3, 6)]
    for other in results[1:]:
        assert_same_bits(other, results[0])
    d = y_true - y_pred.astype(numpy.float32)
    inv = f32(1.0 / f32(rows))
    squared = exact_float32_sum(d * d)
    absolute = exact_float32_sum(numpy.abs(d))
    assert results[0]["MeanSquaredError"] == f32(squared * inv)
    assert results[0]["MeanAbsoluteError"] == f32(absolute * inv)
    # Below 2^24 rows the one-call result is the float32 walk: within its rounding of the exact sum.
    one_call = _quorvane.model_performance_regression(y_pred, y_true)
    for key in ("MeanSquaredError", "MeanAbsoluteError", "RootMeanSquaredError", "MaxError"):
        assert math.isclose(results[0][key], one_call[key], rel_tol=rows * 2**-23 + 2**-22), key
    assert results[0]["MaxError"] == one_call["MaxError"]


@pytest.mark.parametrize("seed", range(10))
def test_merged_classification_counts_equal_the_one_call_result(seed):
    generator = random.Random(seed)
    rows = generator.choice([1, 3, 400, 9000])
    values = numpy.random.default_rng(seed)
    dtype = generator.choice([numpy.float64, numpy.int64, numpy.int16])
    y_true = values.integers(0, 2, rows).astype(dtype)
    y_pred = values.integers(0, 2, rows).astype(dtype)
    cuts = cut_points(rows, generator, generator.randint(1, 7))
    assert_same_bits(gather_classification(y_pred, y_true, cuts), _quorvane.model_performance_classification(y_pred, y_true))
    probabilities = values.random(rows)
    one_call = _quorvane.model_performance_logisitic_regression(probabilities, y_true, 0.4)
    gathered = gather_logistic(probabilities, y_true, cuts, 0.4)
    loss = gathered.pop("LogLoss"), one_call.pop("LogLoss")
    assert_same_bits(gathered, one_call)
    assert math.isclose(loss[0], loss[1], rel_tol=rows * 2**-23 + 2**-22)


def test_one_gather_of_everything_is_the_one_call_result():
    values = numpy.random.default_rng(5)
    y_true = values.random(1000)
    y_pred = values.random(1000)
    assert_same_bits(
        quorvane.RegressionStatistics.gather(y_pred, y_true).finalise(),
        _quorvane.model_performance_regression(y_pred, y_true),
    )
    empty = quorvane.RegressionStatistics.gather(y_pred[:0], y_true[:0])
    whole = quorvane.RegressionStatistics.gather(y_pred, y_true)
    # an empty range on either side keeps the walk of the one gather
    assert_same_bits(empty.merge(whole).merge(empty).finalise(), whole.finalise())
    feature = values.integers(0, 2, 1000)
    assert_same_bits(
        quorvane.ModelBiasStatistics.gather(feature, y_true, y_pred, 1, 0.5, 0.5).finalise(),
        _quorvane.model_bias_analyzer(feature, y_true, y_pred, 1, 0.5, 0.5),
    )


# --- errors ----------------------------------------------------------------------------------


def message_of(error_type, action):
    with pytest.raises(error_type) as caught:
        action()
    return str(caught.value)


@pytest.mark.parametrize(
    "gather, one_call, arguments",
    [
        (quorvane.RegressionStatistics.gather, _quorvane.model_performance_regression,
         (numpy.array(["a"]), numpy.array([1.0]))),
        (quorvane.ClassificationStatistics.gather, _quorvane.model_performance_classification,
         (numpy.array([1.0]), numpy.array(["1"]))),  # numbers of any kinds are compared as numbers
        (quorvane.LogisticRegressionStatistics.gather, _quorvane.model_performance_logisitic_regression,
         (numpy.array([0.5, 0.2]), numpy.array([1.0]))),
        (quorvane.DataBiasStatistics.gather, _quorvane.data_bias_analyzer,
         (numpy.array([1.0, 0.0]), numpy.array([1.0]), 1.0, 1.0)),
        (quorvane.DataBiasStatistics.gather, _quorvane.data_bias_analyzer,
         (numpy.array(["a", "b"]), numpy.array([1.0, 0.0]), 1.0, 1.0)),
        (quorvane.ModelBiasStatistics.gather, _quorvane.model_bias_analyzer,
         (numpy.array([1, 0]), numpy.array([1, 0]), numpy.array([1.0, 0.0]), 1, 1, "x")),
    ],
    ids=["text-regression", "kind-mismatch", "lengths", "bias-lengths", "bias-argument", "model-bias-argument"],
)
def test_gather_fails_as_the_one_call_function_does(gather, one_call, arguments):
    error_type = TypeError if "bias" in one_call.__name__ else ValueError
    assert message_of(error_type, lambda: gather(*arguments)) == message_of(error_type, lambda: one_call(*arguments))


def test_finalise_fails_as_the_one_call_function_does():
    empty = numpy.array([], dtype=numpy.float64)
    ones = numpy.ones(4)
    assert message_of(ValueError, lambda: quorvane.RegressionStatistics.gather(empty, empty).finalise()) == (
        "Invalid arrays for y_pred and y_true: Arrays are emtpy")
    assert message_of(ValueError, lambda: quorvane.ClassificationStatistics.gather(empty, empty).finalise()) == (
        "Invalid arrays for y_pred and y_true: Arrays have no data")
    assert message_of(TypeError, lambda: quorvane.DataBiasStatistics.gather(ones, ones, 1.0, 1.0).finalise()) == (
        "No deviation")
    assert message_of(TypeError, lambda: quorvane.ModelBiasStatistics.gather(ones, ones, ones, 1, 1, 1).finalise()) == (
        "no deviaton")


def test_misused_records_are_refused_with_a_reason():
    ones = numpy.ones(3)
    regression = quorvane.RegressionStatistics.gather(ones, ones)
    twice = regression.merge(regression)
    assert "need the spread" in message_of(ValueError, twice.finalise)
    assert twice.finalise(twice.gather_spread(ones).merge(twice.gather_spread(ones)))["MeanSquaredError"] == 0.0
    with pytest.raises(TypeError, match="cannot merge"):
        regression.merge(quorvane.ClassificationStatistics.gather(ones, ones))
    forged = quorvane.ClassificationStatistics.from_bytes(regression.to_bytes())
    assert "cannot merge" in message_of(ValueError, lambda: forged.merge(quorvane.ClassificationStatistics.gather(ones, ones)))
    assert "not a record" in message_of(ValueError, quorvane.ClassificationStatistics.from_bytes(b"junk").finalise)
    # counts that only add up to the rows by wrapping past 2^64 are no record
    data_bias = quorvane.DataBiasStatistics.gather(ones, ones, 1.0, 1.0).to_bytes()
    forged = data_bias[:8] + struct.pack("<Q", 0) + data_bias[16:18] + struct.pack("<QQQQ", 2**63, 1, 2**63, 1)
    assert "not a record" in message_of(ValueError, quorvane.DataBiasStatistics.from_bytes(forged).finalise)
    # chunks labelled under different modes (no shared profile) do not merge
    binary = quorvane.DataBiasStatistics.gather(numpy.array([0.0, 1.0]), numpy.array([0.0, 1.0]), 1.0, 1.0)
    spread = quorvane.DataBiasStatistics.gather(numpy.array([0.0, 1.0, 2.0]), numpy.array([0.0, 1.0, 2.0]), 1.0, 1.0)
    assert "labelling modes" in message_of(ValueError, lambda: binary.merge(spread))
    text_profile = quorvane.ColumnProfile.gather(numpy.array(["a"]))
    assert "another element kind" in message_of(
        ValueError, lambda: quorvane.DataBiasStatistics.gather(ones, ones, 1.0, 1.0, feature_profile=text_profile))


def test_statistics_pickle_and_compare_by_value():
    values = numpy.random.default_rng(1).random(100)
    statistics = quorvane.LogisticRegressionStatistics.gather(values, values.round())
    copy = pickle.loads(pickle.dumps(statistics))
    assert copy == statistics and copy.rows == 100
    assert_same_bits(copy.finalise(), statistics.finalise())
    assert bits64(copy.merge(copy).finalise()["Accuracy"]) == bits64(statistics.finalise()["Accuracy"])


def test_record_fields_name_what_finalise_reads():
    from quorvane import _native

    ones = numpy.array([1.0, 1.0, 0.0])
    feature = numpy.array([1.0, 0.0, 0.0])
    data_bias = _native.record_fields(_native.gather_data_bias(feature, ones, 1.0, 1.0))
    assert data_bias == {"rows": 3, "feature_mode": "label", "ground_truth_mode": "label", "facet_a_rows": 1,
                         "facet_a_positives": 1, "facet_d_rows": 2, "facet_d_positives": 1}
    model_bias = _native.record_fields(
        _native.gather_model_bias(numpy.array(["a", "b", "b"]), ones, numpy.array([0.2, 0.7, 0.9]), "a", 1.0, 0.5))
    assert model_bias["prediction_mode"] == "threshold" and model_bias["feature_mode"] == "text"
    assert sum(v for k, v in model_bias.items() if k.startswith("facet_")) == model_bias["rows"] == 3
    logistic = _native.record_fields(_native.gather_logistic_regression(numpy.array([0.9, 0.2, 0.4]), ones))
    assert (logistic["true_positives"], logistic["true_negatives"], logistic["equal"]) == (1, 1, 2)
    assert (logistic["truth"], logistic["predicted"]) == (2.0, 1.0) and logistic["log_loss"] < 0.0
    assert "log_loss" not in _native.record_fields(_native.gather_classification(ones, ones))
    # merged past one gather, the totals are the exact sums finalise reads
    regression = _native.gather_regression(numpy.array([0.1, 2.0]), numpy.array([1.0, 1.0]))
    fields = _native.record_fields(_native.merge(regression, regression))
    d = numpy.float32(1.0) - numpy.float32(0.1)
    assert fields["rows"] == 4 and fields["max_error"] == d and fields["truth"] == 4.0
    assert fields["squared_error"] == f32(2 * (float(d * d) + 1.0))
    with pytest.raises(ValueError, match="not a"):
        _native.record_fields(regression[:-1])
