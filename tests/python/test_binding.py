"""The module's function table and the one call frame: signatures, binding, conversion order,
argument errors and defaults."""
import importlib
import platform
import sys

import numpy
import pytest

import _quorvane
from conftest import f32

# (name, parameters, number required, signature line), in registration order.
TABLE = [
    ("model_bias_analyzer",
     ["feature_array", "ground_truth_array", "prediction_array", "feature_label_or_threshold",
      "ground_truth_label_or_threshold", "prediction_label_or_threshold"], 6,
     "model_bias_analyzer(feature_array, ground_truth_array, prediction_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold, prediction_label_or_threshold)"),
    ("data_bias_analyzer",
     ["feature_array", "ground_truth_array", "feature_label_or_threshold", "ground_truth_label_or_threshold"], 4,
     "data_bias_analyzer(feature_array, ground_truth_array, feature_label_or_threshold, "
     "ground_truth_label_or_threshold)"),
    ("data_bias_runtime_check", ["baseline", "latest", "threshold"], 2,
     "data_bias_runtime_check(baseline, latest, threshold=0.10)"),
    ("data_bias_partial_check", ["baseline", "latest", "metrics", "threshold"], 3,
     "data_bias_partial_check(baseline, latest, metrics, threshold=0.10)"),
    ("model_bias_runtime_check", ["baseline", "latest", "threshold"], 2,
     "model_bias_runtime_check(baseline, latest, threshold=0.10)"),
    ("model_bias_partial_check", ["baseline", "latest", "metrics", "threshold"], 3,
     "model_bias_partial_check(baseline, latest, metrics, threshold=0.10)"),
    ("model_performance_regression", ["y_pred", "y_true"], 2, "model_performance_regression(y_pred, y_true)"),
    ("model_performance_classification", ["y_pred", "y_true"], 2,
     "model_performance_classification(y_pred, y_true)"),
    ("model_performance_logisitic_regression", ["y_pred", "y_true", "decision_threshold"], 2,
     "model_performance_logisitic_regression(y_pred, y_true, decision_threshold=0.5)"),
    ("model_performance_runtime_entry_full", ["model_type", "baseline", "latest", "threshold"], 3,
     "model_performance_runtime_entry_full(model_type, baseline, latest, threshold=0.10)"),
    ("model_performance_runtime_entry_partial",
     ["model_type", "baseline", "latest", "evaluation_metrics", "threshold"], 4,
     "model_performance_runtime_entry_partial(model_type, baseline, latest, evaluation_metrics, threshold=0.10)"),
]
NAMES = [row[0] for row in TABLE]

X = numpy.array([1.0, 2.0, 4.0])
Y = numpy.array([1.5, 2.0, 3.0])

DATA_BIAS_KEYS = ["ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence", "LpNorm",
                  "TotalVarationDistance", "KolmorogvSmirnov"]
CLASSIFICATION_KEYS = ["BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive",
                       "RecallNegative", "Accuracy", "F1Score"]
PASSED = '{"passed":true}'


def function(name):
    return getattr(_quorvane, name)


# --- module and table -------------------------------------------------------------------------

def test_all_lists_the_eleven_functions_in_table_order():
    assert _quorvane.__all__ == NAMES
    for name in NAMES:
        assert callable(function(name))
        assert function(name).__name__ == name
        assert function(name).__module__ == "_quorvane"


def test_module_has_a_docstring():
    assert isinstance(_quorvane.__doc__, str) and _quorvane.__doc__.strip()


@pytest.mark.parametrize("name, parameters, required, signature", TABLE, ids=NAMES)
def test_text_signature_is_the_signature_line(name, parameters, required, signature):
    f = function(name)
    assert name + f.__text_signature__ == signature
    assert not f.__doc__  # the docstring holds the signature and nothing else


def test_importing_again_registers_nothing_twice():
    first = sys.modules.pop("_quorvane")
    try:
        again = importlib.import_module("_quorvane")
        if platform.python_implementation() != "PyPy":
            assert again is first
        # PyPy re-imports a single-phase extension by copying the first module's namespace into a
        # fresh module object without running the init entry again; the contents must be shared.
        assert again.__all__ == NAMES
        for name in NAMES:
            assert getattr(again, name) is getattr(first, name)
    finally:
        sys.modules["_quorvane"] = first


# --- binding failures ---------------------------------------------------------------------------

SIX = ("'feature_array', 'ground_truth_array', 'prediction_array', 'feature_label_or_threshold', "
       "'ground_truth_label_or_threshold', and 'prediction_label_or_threshold'")

# (function, positional, keywords, message). The arguments are deliberately not convertible:
# every failure here must come from binding, before any conversion.
BINDING_FAILURES = [
    # too many positional arguments, all required
    ("model_performance_regression", (1, 2, 3), {},
     "model_performance_regression() takes 2 positional arguments but 3 were given"),
    ("model_bias_analyzer", tuple(range(7)), {},
     "model_bias_analyzer() takes 6 positional arguments but 7 were given"),
    ("data_bias_analyzer", tuple(range(9)), {},
     "data_bias_analyzer() takes 4 positional arguments but 9 were given"),
    # too many positional arguments, some optional
    ("data_bias_runtime_check", (1, 2, 3, 4), {},
     "data_bias_runtime_check() takes from 2 to 3 positional arguments but 4 were given"),
    ("model_performance_logisitic_regression", (1, 2, 3, 4), {},
     "model_performance_logisitic_regression() takes from 2 to 3 positional arguments but 4 were given"),
    ("model_performance_runtime_entry_partial", tuple(range(6)), {},
     "model_performance_runtime_entry_partial() takes from 4 to 5 positional arguments but 6 were given"),
    # the count is checked before any keyword is looked at
    ("model_performance_regression", (1, 2, 3), {"y_pred": 1, "nope": 2},
     "model_performance_regression() takes 2 positional arguments but 3 were given"),
    # unexpected keywords, compared exactly
    ("model_performance_regression", (X,), {"y_true": Y, "z": 1},
     "model_performance_regression() got an unexpected keyword argument 'z'"),
    ("model_performance_regression", (1,), {"Y_true": 1},
     "model_performance_regression() got an unexpected keyword argument 'Y_true'"),
    ("model_performance_regression", (1,), {"a b": 1},
     "model_performance_regression() got an unexpected keyword argument 'a b'"),
    ("model_performance_regression", (1,), {"y_true\x00": 1},
     "model_performance_regression() got an unexpected keyword argument 'y_true\x00'"),
    ("model_performance_regression", (1,), {"\ud800": 1},
     "model_performance_regression() got an unexpected keyword argument '\ud800'"),
    ("data_bias_partial_check", (), {"metric": 1},
     "data_bias_partial_check() got an unexpected keyword argument 'metric'"),
    ("model_performance_classification", (), {"decision_threshold": 0.5},
     "model_performance_classification() got an unexpected keyword argument 'decision_threshold'"),
    # a keyword that is unknown wins over missing parameters (keywords come first)
    ("model_bias_analyzer", (), {"y_pred": 1},
     "model_bias_analyzer() got an unexpected keyword argument 'y_pred'"),
    # multiple values; keywords are examined in the order given
    ("model_performance_regression", (X,), {"y_pred": X},
     "model_performance_regression() got multiple values for argument 'y_pred'"),
    ("model_performance_regression", (1, 2), {"y_true": 3},
     "model_performance_regression() got multiple values for argument 'y_true'"),
    ("model_performance_regression", (1,), {"y_pred": 1, "z": 1},
     "model_performance_regression() got multiple values for argument 'y_pred'"),
    ("model_performance_regression", (1,), {"z": 1, "y_pred": 1},
     "model_performance_regression() got an unexpected keyword argument 'z'"),
    ("data_bias_runtime_check", (1, 2, 3), {"threshold": 4},
     "data_bias_runtime_check() got multiple values for argument 'threshold'"),
    # missing one
    ("model_performance_regression", (X,), {},
     "model_performance_regression() missing 1 required positional argument: 'y_true'"),
    ("model_performance_regression", (), {"y_true": Y},
     "model_performance_regression() missing 1 required positional argument: 'y_pred'"),
    ("data_bias_partial_check", ({}, {}), {"threshold": 0.5},
     "data_bias_partial_check() missing 1 required positional argument: 'metrics'"),
    # missing two
    ("model_performance_regression", (), {},
     "model_performance_regression() missing 2 required positional arguments: 'y_pred' and 'y_true'"),
    ("data_bias_runtime_check", (), {"threshold": 0.5},
     "data_bias_runtime_check() missing 2 required positional arguments: 'baseline' and 'latest'"),
    ("model_performance_runtime_entry_partial", ("LinearRegression",), {"latest": {}},
     "model_performance_runtime_entry_partial() missing 2 required positional arguments: "
     "'baseline' and 'evaluation_metrics'"),
    # missing three or more
    ("data_bias_analyzer", (1,), {},
     "data_bias_analyzer() missing 3 required positional arguments: "
     "'ground_truth_array', 'feature_label_or_threshold', and 'ground_truth_label_or_threshold'"),
    ("model_bias_analyzer", (), {}, f"model_bias_analyzer() missing 6 required positional arguments: {SIX}"),
    ("model_bias_analyzer", (1,), {"prediction_array": 2},
     "model_bias_analyzer() missing 4 required positional arguments: 'ground_truth_array', "
     "'feature_label_or_threshold', 'ground_truth_label_or_threshold', and 'prediction_label_or_threshold'"),
    ("model_performance_runtime_entry_full", (), {},
     "model_performance_runtime_entry_full() missing 3 required positional arguments: "
     "'model_type', 'baseline', and 'latest'"),
]


@pytest.mark.parametrize("name, positional, keywords, message", BINDING_FAILURES)
def test_binding_failure_text(name, positional, keywords, message):
    with pytest.raises(TypeError) as caught:
        function(name)(*positional, **keywords)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


@pytest.mark.parametrize("name", NAMES)
def test_every_function_refuses_one_positional_too_many(name):
    row = TABLE[NAMES.index(name)]
    n, required = len(row[1]), row[2]
    takes = f"{n}" if required == n else f"from {required} to {n}"
    with pytest.raises(TypeError, match=r"^" + name + r"\(\) takes " + takes +
                       rf" positional arguments but {n + 1} were given$"):
        function(name)(*([object()] * (n + 1)))


@pytest.mark.parametrize("name", NAMES)
def test_every_function_names_all_missing_required_parameters(name):
    parameters, required = TABLE[NAMES.index(name)][1:3]
    names = [f"'{p}'" for p in parameters[:required]]
    listed = names[0] + " and " + names[1] if required == 2 else ", ".join(names[:-1]) + ", and " + names[-1]
    with pytest.raises(TypeError) as caught:
        function(name)()
    assert str(caught.value) == f"{name}() missing {required} required positional arguments: {listed}"


# --- conversion order and the argument error ----------------------------------------------------

@pytest.mark.parametrize("call, parameter", [
    (lambda: _quorvane.model_performance_logisitic_regression([1], [2], "x"), "y_pred"),
    (lambda: _quorvane.model_performance_logisitic_regression(X, [2], "x"), "y_true"),
    (lambda: _quorvane.model_performance_logisitic_regression(X, Y, "x"), "decision_threshold"),
    # keyword order does not change the order of conversion
    (lambda: _quorvane.model_performance_logisitic_regression(decision_threshold="x", y_true=[2], y_pred=X),
     "y_true"),
    (lambda: _quorvane.model_performance_runtime_entry_partial(5, 6, 7, 8, 9), "model_type"),
    (lambda: _quorvane.model_performance_runtime_entry_partial("LinearRegression", {}, 7, "ab", None), "latest"),
    (lambda: _quorvane.model_performance_runtime_entry_partial("LinearRegression", {}, {}, "ab", None),
     "evaluation_metrics"),
    # conversion comes before the operation: the model type would be invalid
    (lambda: _quorvane.model_performance_runtime_entry_partial("Nope", {}, {}, [], "x"), "threshold"),
    (lambda: _quorvane.data_bias_partial_check(metrics=5, latest={1: 2}, baseline={}), "latest"),
    (lambda: _quorvane.model_bias_analyzer(X, Y, [1], 1, 2, 3), "prediction_array"),
    (lambda: _quorvane.data_bias_analyzer(X, None, 1, 2), "ground_truth_array"),
])
def test_arguments_convert_in_parameter_order(call, parameter):
    with pytest.raises(TypeError) as caught:
        call()
    assert type(caught.value) is TypeError
    assert str(caught.value).startswith(f"argument '{parameter}': ")


def test_argument_error_keeps_the_converter_cause():
    cause = KeyError("inner")

    class Refuses:
        def __float__(self):
            raise TypeError("no number here") from cause

    with pytest.raises(TypeError) as caught:
        _quorvane.data_bias_runtime_check({"LpNorm": Refuses()}, {})
    assert type(caught.value) is TypeError
    assert str(caught.value) == "argument 'baseline': no number here"
    assert caught.value.__cause__ is cause


def test_argument_error_without_cause_has_none():
    with pytest.raises(TypeError) as caught:
        _quorvane.model_performance_regression([1.0], Y)
    assert caught.value.__cause__ is None


@pytest.mark.parametrize("raised", [ValueError("not a number"), OverflowError("far too big"),
                                    type("NarrowTypeError", (TypeError,), {})("a subclass")])
def test_converter_errors_other_than_exact_type_error_pass_unchanged(raised):
    class Refuses:
        def __float__(self):
            raise raised

    with pytest.raises(type(raised)) as caught:
        _quorvane.data_bias_runtime_check({}, {}, Refuses())
    assert caught.value is raised
    assert not str(caught.value).startswith("argument")


# --- defaults -----------------------------------------------------------------------------------

def data_bias_report(**values):
    report = dict.fromkeys(DATA_BIAS_KEYS, 0.25)
    report.update(values)
    return report


def lp_norm_check(latest, *threshold):
    return _quorvane.data_bias_runtime_check(data_bias_report(LpNorm=1.0), data_bias_report(LpNorm=latest),
                                             *threshold)


def next_up(x):
    return float(numpy.nextafter(numpy.float32(x), numpy.float32(numpy.inf)))


def test_default_threshold_is_float32_one_tenth():
    # The allowance 1 + t, with t the 32-bit 0.1, is the 32-bit 1.1: a latest LpNorm of exactly
    # that passes against a baseline of 1, the next 32-bit value up fails.
    boundary = f32(1.1)
    assert lp_norm_check(boundary) == PASSED
    assert lp_norm_check(boundary, numpy.float32(0.1)) == PASSED
    failing = lp_norm_check(next_up(boundary))
    assert failing.startswith('{"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 0.1000001')
    assert failing == lp_norm_check(next_up(boundary), 0.1)


def test_default_threshold_in_performance_check():
    baseline = dict.fromkeys(CLASSIFICATION_KEYS, 0.9)
    check = _quorvane.model_performance_runtime_entry_full
    assert check("BinaryClassification", baseline, dict(baseline, Accuracy=0.81)) == PASSED
    assert check("BinaryClassification", baseline, dict(baseline, Accuracy=0.8)) == \
        '{"passed":false,"failReport":{"Accuracy":"Below threshold by 0.099999964"}}'


def test_true_threshold_is_one():
    assert lp_norm_check(2.0, True) == PASSED
    assert lp_norm_check(next_up(2.0), True) == lp_norm_check(next_up(2.0), 1.0) != PASSED


@pytest.mark.parametrize("huge", [1e40, float("inf"), numpy.float64(1e300)])
def test_threshold_beyond_float32_range_is_infinity(huge):
    assert lp_norm_check(3e38, huge) == PASSED
    assert lp_norm_check(3e38, 1e38) != PASSED


@pytest.mark.parametrize("refused", [None, "0.1", [0.1], object()])
def test_threshold_given_explicitly_must_be_a_number(refused):
    with pytest.raises(TypeError) as caught:
        lp_norm_check(1.0, refused)
    assert str(caught.value).startswith("argument 'threshold': ")
    with pytest.raises(TypeError, match=r"^argument 'threshold': "):
        _quorvane.data_bias_runtime_check(data_bias_report(), data_bias_report(), threshold=refused)


def test_default_decision_threshold_is_one_half():
    below = float(numpy.nextafter(numpy.float32(0.5), numpy.float32(0)))
    y_pred = numpy.array([0.5, below])
    y_true = numpy.array([1.0, 0.0])
    omitted = _quorvane.model_performance_logisitic_regression(y_pred, y_true)
    assert omitted["Accuracy"] == 1.0  # 0.5 itself is positive, the float below it negative
    assert omitted == _quorvane.model_performance_logisitic_regression(y_pred, y_true, 0.5)
    with pytest.raises(TypeError, match=r"^argument 'decision_threshold': "):
        _quorvane.model_performance_logisitic_regression(y_pred, y_true, None)


# --- keywords and positionals -------------------------------------------------------------------

def test_keywords_are_the_same_call_as_positionals():
    regression = _quorvane.model_performance_regression
    assert regression(y_true=Y, y_pred=X) == regression(X, Y) == regression(X, y_true=Y)
    assert regression(Y, X) != regression(X, Y)

    baseline, latest = data_bias_report(LpNorm=1.0), data_bias_report(LpNorm=2.0)
    check = _quorvane.data_bias_partial_check
    expected = check(baseline, latest, ["LpNorm"], 0.5)
    assert check(threshold=0.5, metrics=["LpNorm"], latest=latest, baseline=baseline) == expected
    assert check(baseline, latest, metrics=["LpNorm"], threshold=0.5) == expected
    assert expected != PASSED
