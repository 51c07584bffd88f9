"""model_performance_classification and model_performance_logisitic_regression."""
import math

import numpy
import pytest

import _quorvane

PREFIX = "Invalid arrays for y_pred and y_true: "
CLASSIFICATION_KEYS = ["BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive",
                       "RecallNegative", "Accuracy", "F1Score"]
LOGISTIC_KEYS = CLASSIFICATION_KEYS + ["LogLoss"]
EPS = 2.0**-23
NAN = float("nan")

f32 = numpy.float32


def classify(y_pred, y_true):
    return _quorvane.model_performance_classification(numpy.array(y_pred), numpy.array(y_true))


def logistic(y_pred, y_true, *threshold):
    return _quorvane.model_performance_logisitic_regression(numpy.array(y_pred), numpy.array(y_true), *threshold)


def value_error(call):
    with pytest.raises(ValueError) as caught:
        call()
    assert type(caught.value) is ValueError
    return str(caught.value)


def same(actual, expected):
    return math.isnan(expected) and math.isnan(actual) or actual == expected


@numpy.errstate(all="ignore")  # IEEE results are the point
def reference(y_pred, y_true):
    """The seven metrics step by step in 32-bit floats, over values already read as 32-bit."""
    one, zero, eps = f32(1.0), f32(0.0), f32(EPS)
    tp = tn = eq = total_true = total_pred = zero
    for p, t in zip(y_pred, y_true):
        agree = abs(t - p) <= eps
        if abs(t - one) <= eps and agree:
            tp = tp + one
        if abs(t) <= eps and agree:
            tn = tn + one
        if p == t:
            eq = eq + one
        total_true = total_true + t
        total_pred = total_pred + p
    n = f32(len(y_true))
    recall_positive = tp / total_true
    recall_negative = tn / (n - total_true)
    precision_positive = tp / total_pred
    return {
        "BalancedAccuracy": recall_positive * recall_negative * f32(0.5),
        "PrecisionPositive": precision_positive,
        "PrecisionNegative": tn / (n - total_pred),
        "RecallPositive": recall_positive,
        "RecallNegative": recall_negative,
        "Accuracy": eq * (one / n),
        "F1Score": (recall_positive + recall_positive) * precision_positive / (recall_positive + precision_positive),
    }


# ---------------------------------------------------------------- classification


def test_classification_first_example():
    metrics = classify([1.0, 0.0, 0.0, 0.0], [1.0, 1.0, 0.0, 0.0])
    assert sorted(metrics) == sorted(CLASSIFICATION_KEYS)
    assert metrics == {
        "RecallPositive": 0.5,
        "RecallNegative": 1.0,
        "PrecisionPositive": 1.0,
        "PrecisionNegative": float(f32(2) / f32(3)),
        "BalancedAccuracy": 0.25,
        "Accuracy": 0.75,
        "F1Score": float(f32(2) / f32(3)),
    }


def test_classification_second_example():
    metrics = classify([1.0, 0.0, 1.0, 0.0], [1.0, 0.0, 0.0, 1.0])
    assert metrics == {key: 0.5 for key in CLASSIFICATION_KEYS} | {"BalancedAccuracy": 0.125}


def test_all_zero_truth_gives_nan_recall_and_keeps_every_key():
    metrics = classify([1.0, 0.0, 0.0], [0.0, 0.0, 0.0])
    assert sorted(metrics) == sorted(CLASSIFICATION_KEYS)
    for key in ("RecallPositive", "BalancedAccuracy", "F1Score"):
        assert math.isnan(metrics[key]), key
    assert metrics["RecallNegative"] == float(f32(2) / f32(3))


def test_all_one_predictions_give_nan_negative_precision():
    assert math.isnan(classify([1.0, 1.0], [1.0, 0.0])["PrecisionNegative"])


@pytest.mark.parametrize(
    "y_pred, y_true, counted_in_tp, counted_in_eq",
    [
        (1.0 + EPS, 1.0, True, False),  # difference equals the tolerance: still a true positive
        (1.0 - EPS / 2, 1.0, True, False),
        (1.0 + 2 * EPS, 1.0, False, False),
        (1.0 + 2.0**-30, 1.0, True, True),  # rounds to 1.0 when read as a 32-bit float
    ],
    ids=["next-float-above-one", "next-float-below-one", "two-steps-above-one", "rounds-to-one"],
)
def test_tolerance_boundary(y_pred, y_true, counted_in_tp, counted_in_eq):
    metrics = classify([y_pred, 0.0], [y_true, 0.0])
    assert metrics["RecallPositive"] == (1.0 if counted_in_tp else 0.0)
    assert metrics["Accuracy"] == (1.0 if counted_in_eq else 0.5)


def test_tolerance_applies_to_negatives():
    metrics = classify([EPS, 0.0], [0.0, 0.0])
    assert metrics["RecallNegative"] == 1.0
    assert metrics["Accuracy"] == 0.5


def test_truth_value_two_counts_in_neither_class_but_adds_two():
    metrics = classify([1.0, 0.0, 1.0], [2.0, 0.0, 1.0])
    assert metrics["RecallPositive"] == float(f32(1) / f32(3))
    assert metrics["RecallNegative"] == math.inf  # 1 / (3 - 3)


def test_nan_truth_makes_recalls_nan_but_not_accuracy():
    metrics = classify([1.0, 0.0, 1.0, 0.0], [NAN, 0.0, 1.0, 1.0])
    assert math.isnan(metrics["RecallPositive"])
    assert math.isnan(metrics["RecallNegative"])
    assert metrics["Accuracy"] == 0.5


def test_nan_prediction_makes_precisions_nan_but_not_recall():
    metrics = classify([NAN, 0.0, 1.0], [1.0, 0.0, 1.0])
    assert math.isnan(metrics["PrecisionPositive"])
    assert math.isnan(metrics["PrecisionNegative"])
    assert metrics["RecallPositive"] == 0.5
    assert metrics["Accuracy"] == float(f32(2) * (f32(1) / f32(3)))


@pytest.mark.parametrize(
    "pred_dtype, true_dtype",
    [(numpy.float32, numpy.float64), (numpy.float64, numpy.float32), (numpy.int32, numpy.int64),
     (numpy.int16, numpy.int64)],
)
def test_widths_of_one_kind_are_accepted(pred_dtype, true_dtype):
    metrics = _quorvane.model_performance_classification(
        numpy.array([1, 0, 0, 0], dtype=pred_dtype), numpy.array([1, 1, 0, 0], dtype=true_dtype)
    )
    assert metrics["Accuracy"] == 0.75


@pytest.mark.parametrize("seed", range(6))
def test_classification_matches_the_32_bit_formulas_on_random_data(seed):
    generator = numpy.random.default_rng(seed)
    size = int(generator.integers(1, 500))
    y_true = generator.integers(0, 2, size=size).astype(numpy.float64)
    y_pred = numpy.where(generator.random(size) < 0.8, y_true, 1.0 - y_true)
    y_pred[generator.random(size) < 0.05] = 2.0  # raw sums, not counts of ones
    metrics = _quorvane.model_performance_classification(y_pred, y_true)
    expected = reference(y_pred.astype(numpy.float32), y_true.astype(numpy.float32))
    for key in CLASSIFICATION_KEYS:
        assert same(metrics[key], float(expected[key])), key


@pytest.mark.parametrize(
    "y_pred, y_true, message",
    [
        (numpy.array([1, 0]), numpy.array([1.0, 0.0]), "Type between y_true and y_pred do not match"),
        # the kind test comes before reading and lengths
        (numpy.array([1, 0, 1]), numpy.array([]), "Type between y_true and y_pred do not match"),
        (numpy.array([True, False]), numpy.array([1, 0]), "Type between y_true and y_pred do not match"),
        (numpy.array([True]), numpy.array([False]), "Data of type String is not supported"),
        (numpy.array(1.0), numpy.array([[1.0, 2.0]]), "TypeError: iteration over a 0-d array"),
        (numpy.array([1.0, 0.0]), numpy.array(1.0), "TypeError: iteration over a 0-d array"),
        (numpy.array([]), numpy.array([1.0]), "Arrays have different lengths"),
        (numpy.array([1.0, 0.0]), numpy.array([1.0]), "Arrays have different lengths"),
        (numpy.array([]), numpy.array([]), "Arrays have no data"),
    ],
    ids=["int-vs-float", "kind-before-length", "bool-vs-int", "both-bool", "pred-read-first", "true-unreadable",
         "empty-beside-one", "unequal", "both-empty"],
)
def test_classification_errors_in_their_order(y_pred, y_true, message):
    assert value_error(lambda: _quorvane.model_performance_classification(y_pred, y_true)) == PREFIX + message


def test_classification_argument_errors_name_y_pred_first():
    with pytest.raises(TypeError, match="^argument 'y_pred': "):
        _quorvane.model_performance_classification([1.0], [1.0])
    with pytest.raises(TypeError, match="^argument 'y_true': "):
        _quorvane.model_performance_classification(numpy.array([1.0]), [1.0])


# ---------------------------------------------------------------- logistic regression


def logistic_reference(y_pred, y_true, threshold):
    y_pred = numpy.asarray(y_pred, dtype=numpy.float32)
    y_true = numpy.asarray(y_true, dtype=numpy.float32)
    classes = numpy.where(f32(threshold) <= y_pred, f32(1.0), f32(0.0))
    return reference(classes, y_true)


@numpy.errstate(all="ignore")
def log_loss_reference(y_pred, y_true):
    one = f32(1.0)
    zero = f32(0.0)
    total = zero
    for p, t in zip(numpy.asarray(y_pred, dtype=numpy.float32), numpy.asarray(y_true, dtype=numpy.float32)):
        # a part whose weight is exactly 0 adds 0
        negative = zero if one - t == 0 else numpy.log10(one - p) * (one - t)
        positive = zero if t == 0 else numpy.log10(p) * t
        total = total + (negative + positive)
    return total * -(one / f32(len(y_true)))


def test_logistic_example():
    metrics = logistic([0.9, 0.2, 0.6, 0.4], [1.0, 0.0, 0.0, 1.0])
    assert sorted(metrics) == sorted(LOGISTIC_KEYS)
    for key in CLASSIFICATION_KEYS:
        assert metrics[key] == (0.125 if key == "BalancedAccuracy" else 0.5), key
    assert metrics["LogLoss"] == pytest.approx(0.2346, abs=5e-5)  # base 10: natural logs give 0.540
    assert metrics["LogLoss"] == pytest.approx(float(log_loss_reference([0.9, 0.2, 0.6, 0.4], [1, 0, 0, 1])),
                                               rel=1e-6)


def test_probability_equal_to_threshold_is_positive():
    assert logistic([0.5, 0.4], [1.0, 0.0])["Accuracy"] == 1.0
    assert logistic([0.3, 0.2], [1.0, 0.0], 0.3)["Accuracy"] == 1.0


def test_threshold_is_compared_as_a_32_bit_float():
    # 0.1 as a 32-bit float is above the 64-bit 0.1, and so is the probability read in 32 bits
    assert logistic([0.1, 0.0], [1.0, 0.0], 0.1)["Accuracy"] == 1.0


def test_omitted_threshold_is_one_half():
    y_pred, y_true = [0.5, 0.49999997, 0.7, 0.1], [1.0, 1.0, 0.0, 0.0]
    assert logistic(y_pred, y_true) == logistic(y_pred, y_true, 0.5)
    assert logistic(y_pred, y_true)["RecallPositive"] == 0.5  # 0.49999997 falls below


def test_zero_threshold_predicts_every_row_positive():
    metrics = logistic([0.0, 0.3, 0.9], [1.0, 0.0, 1.0], 0.0)
    assert metrics["PrecisionPositive"] == float(f32(2) / f32(3))
    assert math.isnan(metrics["PrecisionNegative"])


def test_nan_threshold_predicts_every_row_negative():
    metrics = logistic([0.2, 0.9], [1.0, 0.0], NAN)
    assert metrics["RecallPositive"] == 0.0
    assert metrics["Accuracy"] == 0.5


@pytest.mark.parametrize(
    "y_pred, y_true, loss",
    [
        ([0.0, 0.0], [0.0, 1.0], math.inf),  # certain and wrong
        ([1.0, 0.0], [1.0, 0.0], 0.0),  # certain and right rows add nothing
        ([NAN, 0.5], [1.0, 0.0], NAN),
        ([0.0, 0.1], [0.0, 1.0], pytest.approx(0.5, rel=1e-6)),  # only row 2 counts: -log10(0.1) / 2
        ([1.0, 0.9], [1.0, 0.0], pytest.approx(0.5, rel=1e-6)),
        ([NAN, 0.9], [1.0, 1.0], NAN),
        ([0.0, 0.9], [1.0, 1.0], math.inf),
        ([1.0, 0.5], [0.0, 1.0], math.inf),
        ([0.5, 0.5], [NAN, 1.0], NAN),
    ],
    ids=["certain-and-wrong", "certain-and-right", "nan-probability-first", "certain-negative-adds-nothing",
         "certain-positive-adds-nothing", "nan-probability", "positive-at-zero", "negative-at-one", "nan-truth"],
)
def test_log_loss_of_certain_and_nan_probabilities(y_pred, y_true, loss):
    actual = logistic(y_pred, y_true)["LogLoss"]
    assert math.isnan(actual) if loss is NAN else actual == loss


def test_nan_probability_is_predicted_negative():
    metrics = logistic([NAN, 0.9], [0.0, 1.0])
    assert metrics["Accuracy"] == 1.0


def test_kinds_need_not_match():
    metrics = _quorvane.model_performance_logisitic_regression(
        numpy.array([0.9, 0.2], dtype=numpy.float32), numpy.array([1, 0], dtype=numpy.int64)
    )
    assert metrics["Accuracy"] == 1.0
    integer_predictions = _quorvane.model_performance_logisitic_regression(
        numpy.array([1, 0]), numpy.array([1.0, 0.0])
    )
    assert integer_predictions["Accuracy"] == 1.0


@pytest.mark.parametrize("seed", range(6))
def test_logistic_matches_the_32_bit_formulas_on_random_data(seed):
    generator = numpy.random.default_rng(seed)
    size = int(generator.integers(1, 500))
    y_true = generator.integers(0, 2, size=size).astype(numpy.float64)
    y_pred = numpy.clip(y_true * 0.6 + generator.random(size) * 0.4, 0.01, 0.99)
    threshold = float(generator.random())
    metrics = _quorvane.model_performance_logisitic_regression(y_pred, y_true, threshold)
    expected = logistic_reference(y_pred, y_true, threshold)
    for key in CLASSIFICATION_KEYS:
        assert same(metrics[key], float(expected[key])), key
    # the base-10 logarithm may differ by an ulp between math libraries
    assert metrics["LogLoss"] == pytest.approx(float(log_loss_reference(y_pred, y_true)), rel=1e-5)


@pytest.mark.parametrize(
    "y_pred, y_true, message",
    [
        (numpy.array([True]), numpy.array([1.0]), "Data of type String is not supported"),
        (numpy.array([0.5]), numpy.array([True]), "Data of type String is not supported"),
        # y_true is read first
        (numpy.array(0.5), numpy.array([True]), "Data of type String is not supported"),
        (numpy.array([True]), numpy.array(1.0), "TypeError: iteration over a 0-d array"),
        (numpy.array([]), numpy.array([1.0]), "Arrays have different lengths"),
        (numpy.array([0.5]), numpy.array([]), "Arrays have different lengths"),
        (numpy.array([]), numpy.array([]), "Arrays have no data"),
    ],
    ids=["bool-pred", "bool-true", "true-before-pred", "true-0d-before-bool-pred", "empty-beside-one",
         "one-beside-empty", "both-empty"],
)
def test_logistic_errors_in_their_order(y_pred, y_true, message):
    assert value_error(lambda: _quorvane.model_performance_logisitic_regression(y_pred, y_true)) == PREFIX + message


def test_logistic_argument_errors_check_arrays_before_the_threshold():
    with pytest.raises(TypeError, match="^argument 'y_pred': "):
        _quorvane.model_performance_logisitic_regression([0.5], numpy.array([1.0]), "x")
    with pytest.raises(TypeError, match="^argument 'y_true': "):
        _quorvane.model_performance_logisitic_regression(numpy.array([0.5]), None, "x")
    with pytest.raises(TypeError, match="^argument 'decision_threshold': "):
        _quorvane.model_performance_logisitic_regression(numpy.array([0.5]), numpy.array([1.0]), "x")
