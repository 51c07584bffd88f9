"""model_performance_runtime_entry_full and model_performance_runtime_entry_partial."""
import json
import math

import numpy
import pytest

import _quorvane
from drift_documents import PASSED, failures, number_text, value_error

f32 = numpy.float32
NAN = float("nan")

CLASSIFICATION_KEYS = ["BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive",
                       "RecallNegative", "Accuracy", "F1Score"]
LOGISTIC_KEYS = CLASSIFICATION_KEYS + ["LogLoss"]
REGRESSION_KEYS = ["RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MaxError",
                   "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError"]
KEYS_OF = {"BinaryClassification": CLASSIFICATION_KEYS, "LogisticRegression": LOGISTIC_KEYS,
           "LinearRegression": REGRESSION_KEYS}
MODEL_TYPES = list(KEYS_OF)


def full(model_type, baseline, latest, *threshold):
    return _quorvane.model_performance_runtime_entry_full(model_type, baseline, latest, *threshold)


def partial(model_type, baseline, latest, names, *threshold):
    return _quorvane.model_performance_runtime_entry_partial(model_type, baseline, latest, names, *threshold)


def report_of(model_type, value=0.5):
    return {key: value for key in KEYS_OF[model_type]}


def rising_is_worse(model_type, key):
    """Errors and losses fail when they rise; scores fail when they fall."""
    return model_type == "LinearRegression" or key == "LogLoss"


def expected_failures(model_type, baseline, latest, names, threshold=f32(0.1)):
    """The failure report by the comparison rules, with the allowance mirrored below zero."""
    t = f32(threshold)
    one = f32(1.0)
    entries = {}
    for name in names:
        b, l = f32(baseline[name]), f32(latest[name])
        if rising_is_worse(model_type, name):
            k = one - t if b < 0 else one + t
            if l > k * b:
                entries[name] = "Exceeded threshold by " + number_text(l - b)
        else:
            k = one + t if b < 0 else one - t
            if l < k * b:
                entries[name] = "Below threshold by " + number_text(b - l)
    return entries


# ---------------------------------------------------------------- analyses used as reports

REGRESSION_EXAMPLE = (numpy.array([2.5, 0.0, 2.0, 8.0]), numpy.array([3.0, -0.5, 2.0, 7.0]))


def analysis_report(model_type, seed):
    generator = numpy.random.default_rng(seed)
    size = int(generator.integers(20, 400))
    y_true = generator.integers(0, 2, size=size).astype(numpy.float64)
    if model_type == "LinearRegression":
        y_true = generator.normal(3.0, 2.0, size=size)
        return _quorvane.model_performance_regression(y_true + generator.normal(0.0, 0.5, size=size), y_true)
    if model_type == "BinaryClassification":
        y_pred = numpy.where(generator.random(size) < 0.8, y_true, 1.0 - y_true)
        return _quorvane.model_performance_classification(y_pred, y_true)
    y_pred = numpy.clip(y_true * 0.5 + generator.random(size) * 0.5, 0.01, 0.99)
    return _quorvane.model_performance_logisitic_regression(y_pred, y_true)


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_analysis_reports_round_trip(model_type, seed):
    report = analysis_report(model_type, seed)
    assert sorted(report) == sorted(KEYS_OF[model_type])
    assert full(model_type, report, dict(report)) == PASSED
    assert partial(model_type, report, dict(report), KEYS_OF[model_type]) == PASSED


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_perturbed_analysis_report_fails_with_exactly_the_expected_entries(model_type, seed):
    report = analysis_report(model_type, seed)
    def worse(key, value):
        return value * 2.0 + 1.0 if rising_is_worse(model_type, key) else value * 0.5

    latest = {key: worse(key, value) if index % 2 == 0 else value
              for index, (key, value) in enumerate(report.items())}
    expected = expected_failures(model_type, report, latest, KEYS_OF[model_type])
    assert expected
    assert failures(full(model_type, report, latest)) == expected
    names = [key for key in KEYS_OF[model_type] if key != "LogLoss"][::2]
    assert failures(partial(model_type, report, latest, names)) == expected_failures(model_type, report, latest,
                                                                                     names)


def test_classification_example_reports_round_trip():
    report = _quorvane.model_performance_classification(numpy.array([1.0, 0.0, 0.0, 0.0]),
                                                        numpy.array([1.0, 1.0, 0.0, 0.0]))
    assert full("BinaryClassification", report, dict(report)) == PASSED


def test_negative_percentage_error_passes_against_itself():
    report = _quorvane.model_performance_regression(*REGRESSION_EXAMPLE)
    assert report["MeanAbsolutePercentageError"] == pytest.approx(-17.261904, abs=5e-6)
    assert full("LinearRegression", report, dict(report)) == PASSED
    assert full("LinearRegression", report, dict(report), 0.0) == PASSED


# ---------------------------------------------------------------- comparison examples


@pytest.mark.parametrize(
    "model_type, key, baseline, latest, threshold, message",
    [
        ("BinaryClassification", "Accuracy", 1.0, 0.5, (0.25,), "Below threshold by 0.5"),
        ("LinearRegression", "MaxError", 2.0, 4.0, (0.5,), "Exceeded threshold by 2"),
        ("BinaryClassification", "Accuracy", 1.0, 0.75, (0.25,), None),
        ("BinaryClassification", "Accuracy", 0.9, 0.81, (), None),
        ("BinaryClassification", "Accuracy", 0.9, 0.8, (), "Below threshold by 0.099999964"),
        ("LogisticRegression", "Accuracy", 0.9, 0.8, (), "Below threshold by 0.099999964"),
        ("BinaryClassification", "Accuracy", 0.0, 0.0, (), None),
        ("LinearRegression", "MaxError", 0.0, 0.0, (), None),
        ("BinaryClassification", "Accuracy", 0.0, -0.5, (), "Below threshold by 0.5"),
        ("LinearRegression", "RSquared", 0.9, 0.1, (), None),
        ("LinearRegression", "RSquared", 0.5, 0.9, (), "Exceeded threshold by 0.39999998"),
        ("LogisticRegression", "LogLoss", 0.3, 0.7, (), "Exceeded threshold by 0.39999998"),
        ("LogisticRegression", "LogLoss", 0.7, 0.3, (), None),
        ("LogisticRegression", "LogLoss", 1.0, 1.25, (0.25,), None),
        ("LogisticRegression", "LogLoss", 0.3, math.inf, (), "Exceeded threshold by inf"),
        ("LogisticRegression", "LogLoss", 0.3, NAN, (), None),
        ("LogisticRegression", "Accuracy", 0.3, 0.7, (), None),
        ("BinaryClassification", "F1Score", 0.9, NAN, (), None),
        ("LinearRegression", "MaxError", NAN, 4.0, (), None),
        ("LinearRegression", "MaxError", 1.0, 4.0, (NAN,), None),
        ("LinearRegression", "MeanSquaredError", 1.0, math.inf, (), "Exceeded threshold by inf"),
    ],
    ids=["classification-fall", "regression-rise", "boundary-passes", "default-threshold-0.81-passes",
         "default-threshold-0.8-fails", "logistic-fall", "zero-zero-classification", "zero-zero-regression",
         "zero-baseline-negative-latest", "r-squared-fall-passes", "r-squared-rise-fails", "log-loss-rise-fails",
         "log-loss-fall-passes", "log-loss-boundary-passes", "log-loss-infinite-fails", "log-loss-nan-passes",
         "logistic-accuracy-rise-passes", "nan-latest", "nan-baseline", "nan-threshold", "infinite-latest"],
)
def test_comparison_examples(model_type, key, baseline, latest, threshold, message):
    base = report_of(model_type)
    document = full(model_type, dict(base, **{key: baseline}), dict(base, **{key: latest}), *threshold)
    if message is None:
        assert document == PASSED
    else:
        assert document == '{"passed":false,"failReport":{"%s":"%s"}}' % (key, message)


def test_default_threshold_is_the_32_bit_tenth():
    base = report_of("BinaryClassification")
    latest = dict(base, Accuracy=0.8)
    baseline = dict(base, Accuracy=0.9)
    assert full("BinaryClassification", baseline, latest) == full("BinaryClassification", baseline, latest, 0.1)
    assert partial("BinaryClassification", baseline, latest, ["Accuracy"]) == (
        '{"passed":false,"failReport":{"Accuracy":"Below threshold by 0.099999964"}}')


@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_every_metric_failing_at_once(model_type):
    baseline = report_of(model_type)
    latest = {key: 0.75 if rising_is_worse(model_type, key) else 0.25 for key in KEYS_OF[model_type]}
    assert failures(full(model_type, baseline, latest)) == {
        key: ("Exceeded threshold by " if rising_is_worse(model_type, key) else "Below threshold by ") + "0.25"
        for key in KEYS_OF[model_type]}


@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_negative_baseline_is_not_drift_against_itself(model_type):
    report = report_of(model_type, -0.5)
    assert full(model_type, report, dict(report)) == PASSED
    assert full(model_type, report, dict(report), 0.0) == PASSED


@pytest.mark.parametrize(
    "model_type, key, within, beyond, better",
    [
        ("BinaryClassification", "BalancedAccuracy", -1.05, -1.2, -0.5),
        ("LogisticRegression", "BalancedAccuracy", -1.05, -1.2, -0.5),
        ("LogisticRegression", "LogLoss", -0.95, -0.8, -2.0),
        ("LinearRegression", "RootMeanSquaredError", -0.95, -0.8, -2.0),
    ],
)
def test_negative_baseline_fails_only_beyond_the_allowance(model_type, key, within, beyond, better):
    base = report_of(model_type)
    baseline = dict(base, **{key: -1.0})
    assert full(model_type, baseline, dict(base, **{key: within})) == PASSED
    assert full(model_type, baseline, dict(base, **{key: better})) == PASSED
    latest = dict(base, **{key: beyond})
    expected = expected_failures(model_type, baseline, latest, [key])
    assert expected == {key: ("Exceeded threshold by " + number_text(f32(beyond) - f32(-1.0))
                              if rising_is_worse(model_type, key)
                              else "Below threshold by " + number_text(f32(-1.0) - f32(beyond)))}
    assert failures(full(model_type, baseline, latest)) == expected


# ---------------------------------------------------------------- selections


@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_empty_selection_passes(model_type):
    assert partial(model_type, report_of(model_type), report_of(model_type, 9.0), []) == PASSED


def test_repeated_name_gives_one_entry():
    base = report_of("LinearRegression")
    document = partial("LinearRegression", base, dict(base, MaxError=1.0), ["MaxError", "MaxError"])
    assert document == '{"passed":false,"failReport":{"MaxError":"Exceeded threshold by 0.5"}}'


def test_partial_reports_only_listed_metrics():
    base = report_of("BinaryClassification")
    latest = dict(base, Accuracy=0.1, F1Score=0.1)
    assert partial("BinaryClassification", base, latest, ("F1Score",)) == (
        '{"passed":false,"failReport":{"F1Score":"Below threshold by 0.4"}}')


def test_log_loss_selection_is_an_error_for_binary_classification():
    base = report_of("LogisticRegression")
    latest = dict(base, Accuracy=0.1, LogLoss=0.1)
    message = "Invalid metric name passed: LogLoss is not valid for Binary Classification"
    assert value_error(lambda: partial("BinaryClassification", base, latest, ["LogLoss"])) == message
    # even after a metric that failed
    assert value_error(lambda: partial("BinaryClassification", base, latest, ["Accuracy", "LogLoss"])) == message
    assert failures(partial("LogisticRegression", base, latest, ["Accuracy", "LogLoss"])) == {
        "Accuracy": "Below threshold by 0.4"}
    assert failures(partial("LogisticRegression", base, dict(latest, LogLoss=1.0), ["Accuracy", "LogLoss"])) == {
        "Accuracy": "Below threshold by 0.4", "LogLoss": "Exceeded threshold by 0.5"}


def test_full_binary_classification_ignores_log_loss_and_logistic_needs_it():
    base = report_of("LogisticRegression")
    assert full("BinaryClassification", base, dict(base, LogLoss=0.0)) == PASSED
    without = report_of("BinaryClassification")
    assert value_error(lambda: full("LogisticRegression", base, without)) == (
        "Invalid latest report: Invalid regression report")
    assert value_error(lambda: full("LogisticRegression", without, base)) == (
        "Invalid baseline report: Invalid regression report")


@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_extra_keys_are_ignored(model_type):
    base = dict(report_of(model_type), Extra=100.0, accuracy=0.0)
    assert full(model_type, base, dict(base, Extra=-100.0)) == PASSED


# ---------------------------------------------------------------- failures in order of precedence


@pytest.mark.parametrize("model_type", ["binaryclassification", "BinaryClassification ", " LinearRegression",
                                        "Logistic", "", "LOGISTICREGRESSION"])
def test_unknown_model_type_is_checked_first(model_type):
    assert value_error(lambda: full(model_type, {}, {})) == "Invalid model type"
    assert value_error(lambda: partial(model_type, {}, {}, ["NoSuchMetric"])) == "Invalid model type"


@pytest.mark.parametrize(
    "model_type, names",
    [
        ("LinearRegression", ["RSquared", "Accuracy"]),
        ("LinearRegression", ["LogLoss"]),
        ("BinaryClassification", ["MaxError"]),
        ("LogisticRegression", ["accuracy"]),
        ("LogisticRegression", ["Accuracy "]),
    ],
)
def test_unknown_metric_name_is_checked_before_the_reports(model_type, names):
    assert value_error(lambda: partial(model_type, {}, {}, names)) == "Invalid metric name passed"
    valid = report_of(model_type)
    assert value_error(lambda: partial(model_type, valid, valid, names)) == "Invalid metric name passed"


@pytest.mark.parametrize("model_type", MODEL_TYPES)
def test_incomplete_reports_baseline_before_latest(model_type):
    complete = report_of(model_type)
    missing = dict(complete)
    missing.pop("F1Score" if model_type != "LinearRegression" else "MaxError")
    latest_message = "Invalid latest report: Invalid regression report"
    baseline_message = "Invalid baseline report: Invalid regression report"
    assert value_error(lambda: full(model_type, complete, missing)) == latest_message
    assert value_error(lambda: full(model_type, missing, complete)) == baseline_message
    assert value_error(lambda: full(model_type, missing, {})) == baseline_message
    assert value_error(lambda: partial(model_type, complete, missing, [])) == latest_message
    assert value_error(lambda: partial(model_type, {}, missing, [])) == baseline_message


def test_incomplete_reports_come_before_the_log_loss_error():
    complete = report_of("LogisticRegression")
    incomplete = {"Accuracy": 1.0}
    assert value_error(lambda: partial("BinaryClassification", incomplete, incomplete, ["LogLoss"])) == (
        "Invalid baseline report: Invalid regression report")
    assert value_error(lambda: partial("BinaryClassification", complete, incomplete, ["LogLoss"])) == (
        "Invalid latest report: Invalid regression report")


def test_argument_errors_name_the_parameter_before_anything_else():
    with pytest.raises(TypeError, match="^argument 'model_type': "):
        full(5, {}, {})
    with pytest.raises(TypeError, match="^argument 'baseline': "):
        full("NoSuchType", [("Accuracy", 1.0)], {})
    with pytest.raises(TypeError, match="^argument 'latest': "):
        full("NoSuchType", {}, None)
    with pytest.raises(TypeError, match="^argument 'evaluation_metrics': "):
        partial("NoSuchType", {}, {}, "Accuracy")
    with pytest.raises(TypeError, match="^argument 'threshold': "):
        partial("NoSuchType", {}, {}, ["NoSuchMetric"], "0.1")
