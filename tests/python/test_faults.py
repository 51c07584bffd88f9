"""Fault containment and resource release, each in a fresh interpreter: NumPy made unavailable
before the first array call, and memory over many calls that succeed and fail."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

import _quorvane

MODULE_DIR = os.path.dirname(os.path.abspath(_quorvane.__file__))


def run_script(source, timeout):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [MODULE_DIR, env.get("PYTHONPATH")]))
    completed = subprocess.run([sys.executable, "-W", "ignore", "-c", textwrap.dedent(source)],
                               capture_output=True, text=True, env=env, timeout=timeout)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout.strip().splitlines()[-1])


NUMPY_FAULT_SCRIPT = """
    import json, sys

    import _quorvane as q

    out = {"numpy_loaded_by_import": "numpy" in sys.modules}

    def attempt(call):
        try:
            try:
                call()
            except Exception as error:
                return {"caught_as": "Exception", "type": type(error).__name__, "text": str(error)}
            return {"caught_as": None}
        except BaseException as error:
            kind = type(error)
            return {"caught_as": "BaseException", "module": kind.__module__,
                    "bases": [b.__name__ for b in kind.__bases__], "doc": bool(kind.__doc__),
                    "type_id": id(kind), "text": str(error)}

    sys.modules["numpy"] = None
    out["regression"] = attempt(lambda: q.model_performance_regression(1, 2))
    out["analyzer"] = attempt(lambda: q.data_bias_analyzer(1, 2, 3, 4))
    out["again"] = attempt(lambda: q.model_performance_regression(y_true=1, y_pred=2))
    out["no_array_parameter"] = attempt(lambda: q.data_bias_runtime_check({}, {}))
    out["binding_first"] = attempt(lambda: q.model_performance_regression(1, 2, 3))

    del sys.modules["numpy"]
    import numpy
    version = numpy.__version__
    numpy.__version__ = "not a version"
    out["bad_version"] = attempt(lambda: q.model_performance_regression(1, 2))
    numpy.__version__ = version

    core = sys.modules["numpy._core.multiarray" if numpy.lib.NumpyVersion(version).major >= 2
                       else "numpy.core.multiarray"]
    capsule = core._ARRAY_API
    core._ARRAY_API = object()
    out["not_a_capsule"] = attempt(lambda: q.model_performance_regression(1, 2))
    core._ARRAY_API = capsule

    out["works"] = q.model_performance_regression(numpy.array([1.0]), numpy.array([2.0]))["MaxError"]
    out["refusal"] = attempt(lambda: q.model_performance_regression(1, 2))

    sys.modules["numpy"] = None  # once loaded, the table is kept
    out["kept"] = q.model_performance_regression(numpy.array([1.0]), numpy.array([3.0]))["MaxError"]
    print(json.dumps(out))
"""


def test_numpy_unavailable_is_an_internal_fault_and_the_next_call_works():
    out = run_script(NUMPY_FAULT_SCRIPT, timeout=60)
    assert out["numpy_loaded_by_import"] is False

    faults = [out[k] for k in ["regression", "analyzer", "again", "bad_version", "not_a_capsule"]]
    for fault in faults:
        assert fault["caught_as"] == "BaseException", fault  # `except Exception` let it through
        assert fault["module"] == "_quorvane"
        assert fault["bases"] == ["BaseException"]
        assert fault["doc"]
        assert fault["text"].startswith("Failed to access NumPy array API capsule"), fault
    assert len({fault["type_id"] for fault in faults}) == 1  # one type, created once

    assert out["no_array_parameter"] == {"caught_as": "Exception", "type": "ValueError",
                                         "text": "Invalid metrics body passed"}
    assert out["binding_first"] == {
        "caught_as": "Exception", "type": "TypeError",
        "text": "model_performance_regression() takes 2 positional arguments but 3 were given"}
    assert out["works"] == 1.0
    assert out["refusal"] == {"caught_as": "Exception", "type": "TypeError",
                              "text": "argument 'y_pred': 'int' object cannot be converted to 'numpy.ndarray'"}
    assert out["kept"] == 2.0


LEAK_SCRIPT = """
    import gc, json, os

    import numpy
    import _quorvane as q

    PAGE = os.sysconf("SC_PAGE_SIZE")

    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * PAGE

    y_pred = numpy.array([2.5, 0.0, 2.0, 8.0])
    y_true = numpy.array([3, -1, 2, 7], dtype=numpy.int64)
    bias_keys = ["ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence", "LpNorm",
                 "TotalVarationDistance", "KolmorogvSmirnov"]
    bias = dict.fromkeys(bias_keys, 0.25)
    bias_moved = dict(bias, LpNorm=1.0, ClassImbalance=-0.75)
    perf_keys = ["BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive", "RecallNegative",
                 "Accuracy", "F1Score"]
    perf = dict.fromkeys(perf_keys, 0.9)
    perf_moved = dict(perf, Accuracy=0.5)
    feature = numpy.array([1, 0, 1, 0, 1])
    truth = numpy.array([1, 1, 0, 0, 1])

    class RefusesWithCause:
        def __float__(self):
            raise TypeError("no number") from KeyError("inner")

    class Grows:
        def __init__(self, owner):
            self.owner = owner
        def __float__(self):
            self.owner["added"] = 1.0
            return 0.5

    def growing():
        d = {}
        d["x"] = Grows(d)
        return d

    calls = [
        # successes
        lambda: q.model_performance_regression(y_pred, y_true),
        lambda: q.model_performance_regression(y_true=y_true[::-1], y_pred=y_pred.view(numpy.ma.MaskedArray)),
        lambda: q.model_performance_classification(numpy.array([1.0, 0.0, 1.0]), numpy.array([1.0, 1.0, 0.0])),
        lambda: q.model_performance_logisitic_regression(numpy.array([0.9, 0.2, 0.6]), numpy.array([1, 0, 0])),
        lambda: q.data_bias_runtime_check(bias, bias_moved),
        lambda: q.data_bias_partial_check(bias, bias_moved, ("LpNorm", "LpNorm")),
        lambda: q.model_performance_runtime_entry_full("BinaryClassification", perf, perf_moved, 0.25),
        lambda: q.data_bias_analyzer(feature, truth, 1, 1),
        lambda: q.model_bias_analyzer(feature, truth, truth, 1, 1, 1),
        # binding failures
        lambda: q.model_performance_regression(y_pred, y_true, y_true),
        lambda: q.model_bias_analyzer(),
        lambda: q.model_performance_regression(y_pred, y_pred=y_true),
        lambda: q.model_performance_regression(y_pred, nope=y_true),
        # conversion failures
        lambda: q.model_performance_regression([1.0], y_true),
        lambda: q.data_bias_runtime_check({1: 0.5}, bias),
        lambda: q.data_bias_runtime_check(bias, {"LpNorm": RefusesWithCause()}),
        lambda: q.data_bias_partial_check(bias, bias, "LpNorm"),
        lambda: q.data_bias_partial_check(bias, bias, ["LpNorm", 3]),
        lambda: q.model_performance_runtime_entry_full("\\ud800", perf, perf),
        lambda: q.model_performance_logisitic_regression(y_pred, y_true, None),
        lambda: q.data_bias_runtime_check(growing(), bias),  # internal fault
        # operation failures
        lambda: q.model_performance_regression(y_pred, numpy.array(["a", "b", "c", "d"])),
        lambda: q.model_performance_regression(numpy.array([True]), y_pred),
        lambda: q.model_performance_regression(y_pred, numpy.array([1.0])),
        lambda: q.model_performance_regression(numpy.array(1.0), y_pred),
        lambda: q.model_performance_regression(numpy.array([]), numpy.array([])),
        lambda: q.data_bias_runtime_check(bias, {"LpNorm": 1.0}),
        lambda: q.data_bias_partial_check(bias, bias, ["Nope"]),
        lambda: q.model_performance_runtime_entry_full("Nope", perf, perf),
        lambda: q.model_performance_runtime_entry_partial("LinearRegression", perf, perf, ["Accuracy"]),
        lambda: q.model_performance_runtime_entry_partial("BinaryClassification", perf, perf, ["LogLoss"]),
        lambda: q.data_bias_analyzer(feature, numpy.array(["a", "b", "c", "d", "e"]), 1, 2.5),
    ]

    outcomes = {}
    marks = {}
    for i in range(100_000):
        call = calls[i % len(calls)]
        try:
            call()
            outcome = "ok"
        except (KeyboardInterrupt, SystemExit):
            raise
        except BaseException as error:
            outcome = type(error).__name__
        outcomes.setdefault(i % len(calls), outcome)
        if (i + 1) % 1000 == 0:
            gc.collect()  # PyPy's collector otherwise lets its heap grow far past what is live
        if i + 1 in (1_000, 100_000):
            marks[i + 1] = resident()
    print(json.dumps({"marks": marks, "outcomes": [outcomes[k] for k in sorted(outcomes)]}))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine")
def test_many_calls_that_succeed_and_fail_release_everything():
    out = run_script(LEAK_SCRIPT, timeout=120)
    assert out["outcomes"] == ["ok"] * 9 + ["TypeError"] * 4 + ["TypeError"] * 5 + \
        ["UnicodeEncodeError", "TypeError", "NativeFault"] + ["ValueError"] * 10 + ["TypeError"]
    grown = out["marks"]["100000"] - out["marks"]["1000"]
    assert grown < 8 * 2**20, f"resident memory grew by {grown / 2**20:.1f} MB"
