"""Calls back into the module from inside a conversion: the nested call completes, the outer call
finishes with the result it would have had with a plain value, and process-wide values are stored
once even when the nested call is the one that creates them."""

import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _quorvane
from hostile_values import DATA_BIAS_KEYS, MODEL_BIAS_KEYS, Reentrant, iterating_array

PASSED = '{"passed":true}'


class ReentrantSequence:
    """A name list whose item lookup calls back into the module."""

    def __init__(self, names):
        self.names = list(names)
        self.nested_results = []

    def __len__(self):
        return len(self.names)

    def __getitem__(self, index):
        if index == 0:
            baseline = dict.fromkeys(MODEL_BIAS_KEYS, 1.0)
            self.nested_results.append(_quorvane.model_bias_partial_check(baseline, dict(baseline), ["TreatmentEquity"]))
        return self.names[index]


class DeepReentrant:
    """Nests `depth` calls, each converting a value of the next depth."""

    def __init__(self, depth):
        self.depth = depth
        self.nested_results = []

    def __float__(self):
        if self.depth:
            baseline = dict.fromkeys(DATA_BIAS_KEYS, 0.5)
            baseline["ClassImbalance"] = DeepReentrant(self.depth - 1)
            self.nested_results.append(_quorvane.data_bias_runtime_check(baseline, dict.fromkeys(DATA_BIAS_KEYS, 0.5)))
        return 0.5


def assert_nested_calls_succeeded(value):
    assert value.nested_results, "the conversion did not call back"
    for result in value.nested_results:
        assert result == PASSED or (isinstance(result, dict) and result["MeanSquaredError"] == 0.5)


def test_metric_map_value_that_calls_back_converts_like_a_plain_value():
    value = Reentrant(0.25)
    baseline = dict.fromkeys(DATA_BIAS_KEYS, 0.5)
    latest = dict(baseline, ClassImbalance=value, LpNorm=0.75)
    expected = _quorvane.data_bias_runtime_check(baseline, dict(latest, ClassImbalance=0.25))

    assert _quorvane.data_bias_runtime_check(baseline, latest) == expected
    assert expected == '{"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 0.25"}}'
    assert_nested_calls_succeeded(value)


def test_threshold_that_calls_back_converts_like_a_plain_value():
    value = Reentrant(0.75)
    baseline = dict.fromkeys(MODEL_BIAS_KEYS, 1.0)
    latest = dict(baseline, DisparateImpact=1.5)

    assert _quorvane.model_bias_runtime_check(baseline, latest, value) == PASSED
    assert _quorvane.model_bias_runtime_check(baseline, latest, 0.25) != PASSED
    assert_nested_calls_succeeded(value)


def test_name_list_that_calls_back_while_iterated():
    names = ReentrantSequence(["DisparateImpact"])
    baseline = dict.fromkeys(MODEL_BIAS_KEYS, 1.0)
    latest = dict(baseline, DisparateImpact=1.5, TreatmentEquity=9.0)

    result = _quorvane.model_bias_partial_check(baseline, latest, names)

    assert result == '{"passed":false,"failReport":{"DisparateImpact":"Exceed baseline by: 0.5"}}'
    assert names.nested_results == [PASSED]


@pytest.mark.parametrize("function, arguments", [
    ("model_performance_regression", lambda y_pred: (y_pred, np.array([1.0, 2.0, 4.0]))),
    ("model_performance_logisitic_regression", lambda y_pred: (y_pred, np.array([1.0, 0.0, 1.0]))),
    ("data_bias_analyzer", lambda feature: (feature, np.array([1.0, 0.0, 1.0]), 1, 1)),
    ("model_bias_analyzer", lambda feature: (feature, np.array([1.0, 0.0, 1.0]), np.array([1.0, 1.0, 0.0]), 1, 1, 1)),
])
def test_array_item_that_calls_back_reads_like_a_plain_item(function, arguments):
    plain = np.array([1.0, 0.0, 1.0])
    value = Reentrant(1.0)
    scripted = iterating_array(plain, script=[value, 0.0, 1.0])
    expected = getattr(_quorvane, function)(*arguments(plain))

    result = getattr(_quorvane, function)(*arguments(scripted))

    assert result.keys() == expected.keys()
    assert [struct.pack("<d", result[key]) for key in expected] == [struct.pack("<d", expected[key]) for key in expected]
    assert_nested_calls_succeeded(value)


def test_calls_nested_three_deep_all_finish():
    value = DeepReentrant(3)
    baseline = dict.fromkeys(DATA_BIAS_KEYS, 0.5)

    assert _quorvane.data_bias_runtime_check(baseline, dict(baseline), value) == PASSED
    assert value.nested_results == [PASSED]


def run_fresh_process(script):
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                               timeout=120, env=None)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.split()


def test_nested_call_during_the_first_numpy_table_load_stores_the_table_once():
    # The outer call's load is interrupted (inside numpy.lib.NumpyVersion) by a nested call that
    # loads and stores the table; the outer load then finds a different capsule in _ARRAY_API.
    # Had it stored that one, every later array check would refuse real arrays.
    out = run_fresh_process("""
        import numpy as np
        import _quorvane
        major = np.lib.NumpyVersion(np.__version__).major
        if major >= 2:
            import numpy._core.multiarray as multiarray, numpy._core._multiarray_umath as umath
        else:
            import numpy.core.multiarray as multiarray, numpy.core._multiarray_umath as umath
        real_version, real_capsule = np.lib.NumpyVersion, multiarray._ARRAY_API
        y_pred, y_true = np.array([2.5, 0.0, 2.0, 8.0]), np.array([3.0, -0.5, 2.0, 7.0])
        loads, nested = [], []

        def interrupting_version(text):
            loads.append(text)
            if len(loads) == 1:
                nested.append(_quorvane.model_performance_regression(y_pred, y_true)["MeanSquaredError"])
                multiarray._ARRAY_API = umath._UFUNC_API
            return real_version(text)

        np.lib.NumpyVersion = interrupting_version
        outer = _quorvane.model_performance_regression(y_pred, y_true)["MeanSquaredError"]
        multiarray._ARRAY_API = umath._UFUNC_API   # a later reload would now pick the wrong table
        later = _quorvane.model_performance_classification(np.array([1.0, 0.0]), np.array([1.0, 1.0]))["Accuracy"]
        multiarray._ARRAY_API, np.lib.NumpyVersion = real_capsule, real_version
        print(len(loads), nested[0], outer, later)
    """)
    assert out == ["2", "0.375", "0.375", "0.5"]


def test_internal_fault_type_created_by_a_nested_call_is_the_one_the_outer_call_raises():
    out = run_fresh_process("""
        import _quorvane

        class GrowsAndNests:
            def __init__(self, target):
                self.target = target
                self.nested = None
            def __float__(self):
                inner = {"a": 0.0}
                inner["b"] = GrowsOnly(inner)
                try:
                    _quorvane.data_bias_runtime_check(inner, {})
                except BaseException as error:
                    self.nested = type(error)
                self.target["grown"] = 1.0
                return 0.5

        class GrowsOnly:
            def __init__(self, target):
                self.target = target
            def __float__(self):
                self.target["grown"] = 1.0
                return 0.5

        outer_dict = {"a": 0.0}
        value = GrowsAndNests(outer_dict)
        outer_dict["b"] = value
        try:
            _quorvane.data_bias_runtime_check(outer_dict, {})
        except BaseException as error:
            outer = type(error)
        print(value.nested.__name__, outer.__name__, value.nested is outer, issubclass(outer, Exception))
    """)
    assert out == ["NativeFault", "NativeFault", "True", "False"]
