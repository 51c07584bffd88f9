"""Property-based fuzzing of the eleven functions: whatever the arguments, a call returns a well-formed
result or raises one of the exceptions the module documents, and the interpreter keeps running.

The normal run is bounded (profile "default"). A longer run:
    QUORVANE_FUZZ_PROFILE=long PYTHONPATH=build .venv/bin/python -m pytest -q tests/python/test_fuzz.py
QUORVANE_FUZZ_EXAMPLES=<n> sets the number of examples per function for one run.
Set QUORVANE_FUZZ_STATS=<file> to have the run write its call and failure-kind counts there as JSON.
"""

import collections
import json
import math
import os
import re
import sys
from collections import OrderedDict, defaultdict
from decimal import Decimal
from fractions import Fraction

import pytest

hypothesis = pytest.importorskip("hypothesis")
np = pytest.importorskip("numpy")

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import _quorvane  # noqa: E402
from hostile_values import (  # noqa: E402
    CLASSIFICATION_KEYS, DATA_BIAS_KEYS, DATA_BIAS_NAMES, LOGISTIC_KEYS, MODEL_BIAS_KEYS, MODEL_TYPES,
    REGRESSION_KEYS, BaseBoom, Boom, BrokenSequence, DictMutator, IndexOnly, NonFloatFloat, OddDict,
    PlainSubclass, RaisingFloat, RaisingFloatSubclass, RaisingIntSubclass, Reentrant, TextSubclass,
    iterating_array, native_fault_name)

_common = dict(deadline=None, print_blob=True,
               suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                      HealthCheck.filter_too_much])
settings.register_profile("default", max_examples=120, **_common)
settings.register_profile("long", max_examples=5000, **_common)
PROFILE = os.environ.get("QUORVANE_FUZZ_PROFILE", "default")
if os.environ.get("QUORVANE_FUZZ_EXAMPLES"):  # a one-off size, on top of the chosen profile
    settings.register_profile(PROFILE, settings.get_profile(PROFILE),
                              max_examples=int(os.environ["QUORVANE_FUZZ_EXAMPLES"]))

# Deprecation and cast warnings from NumPy's own conversions are noise here.
pytestmark = pytest.mark.filterwarnings("ignore")

# name -> (parameter names, required count)
SIGNATURES = {
    "model_bias_analyzer": (("feature_array", "ground_truth_array", "prediction_array",
                             "feature_label_or_threshold", "ground_truth_label_or_threshold",
                             "prediction_label_or_threshold"), 6),
    "data_bias_analyzer": (("feature_array", "ground_truth_array", "feature_label_or_threshold",
                            "ground_truth_label_or_threshold"), 4),
    "data_bias_runtime_check": (("baseline", "latest", "threshold"), 2),
    "data_bias_partial_check": (("baseline", "latest", "metrics", "threshold"), 3),
    "model_bias_runtime_check": (("baseline", "latest", "threshold"), 2),
    "model_bias_partial_check": (("baseline", "latest", "metrics", "threshold"), 3),
    "model_performance_regression": (("y_pred", "y_true"), 2),
    "model_performance_classification": (("y_pred", "y_true"), 2),
    "model_performance_logisitic_regression": (("y_pred", "y_true", "decision_threshold"), 2),
    "model_performance_runtime_entry_full": (("model_type", "baseline", "latest", "threshold"), 3),
    "model_performance_runtime_entry_partial": (("model_type", "baseline", "latest", "evaluation_metrics",
                                                 "threshold"), 4),
}
ANALYZERS = {"model_bias_analyzer", "data_bias_analyzer"}
PERFORMANCE = {"model_performance_regression", "model_performance_classification",
               "model_performance_logisitic_regression"}
RESULT_KEYS = {
    "model_bias_analyzer": set(MODEL_BIAS_KEYS),
    "data_bias_analyzer": set(DATA_BIAS_KEYS),
    "model_performance_regression": set(REGRESSION_KEYS),
    "model_performance_classification": set(CLASSIFICATION_KEYS),
    "model_performance_logisitic_regression": set(LOGISTIC_KEYS),
}
FIXED_VALUE_ERRORS = {"Invalid metrics body passed", "Invalid baseline body passed",
                      "Invalid DataBias metric passed", "Invalid ModelBias metric passed",
                      "Invalid model type", "Invalid metric name passed"}
COMPOSED_VALUE_ERRORS = ("Invalid baseline report: ", "Invalid latest report: ", "Invalid metric name passed: ")
EXPECTED_FAULTS = {"dictionary changed size during iteration", "dictionary keys changed during iteration"}
ARRAYS_PREFIX = "Invalid arrays for y_pred and y_true: "
HUGE = 2 ** 40

# ---------------------------------------------------------------------------------------------
# Arrays

NUMERIC_DTYPES = ["float64", "float32", "int64", "int32", "int16", "longlong", ">f8", ">i4"]
OTHER_DTYPES = ["bool", "int8", "uint8", "uint16", "uint32", "uint64", "float16", "longdouble", "complex64",
                "complex128", "U", "S", "object", "M8[s]", "m8[s]", [("a", "<i4"), ("b", "<f8")]]
POOL_NUMBERS = [0, 1, 2, 3, -1, 0.5, 0.25, 1.5, 7.9, -2.5, 1e39, -1e39, math.nan, math.inf, -math.inf,
                2 ** 31, 2 ** 32, -(2 ** 31) - 1]
ODD_TEXT = ["", "yes", "no", "Yes", "é", "日本", "\x00", "🎉", "\ud800", "a\udfffb", "ClassImbalance"]
texts = st.one_of(st.sampled_from(ODD_TEXT), st.text(max_size=6),
                  st.text(st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF), min_size=1, max_size=2))


def fill_values(dtype, count):
    dtype = np.dtype(dtype)
    if dtype.kind in "fc":
        return st.lists(st.one_of(st.sampled_from(POOL_NUMBERS), st.floats()), min_size=count, max_size=count)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return st.lists(st.one_of(st.sampled_from([0, 1, 2, 3, 5]), st.integers(int(info.min), int(info.max))),
                        min_size=count, max_size=count)
    if dtype.kind == "b":
        return st.lists(st.booleans(), min_size=count, max_size=count)
    if dtype.kind == "U":
        return st.lists(texts, min_size=count, max_size=count)
    if dtype.kind == "S":
        return st.lists(st.binary(max_size=4), min_size=count, max_size=count)
    if dtype.kind in "Mm":
        return st.lists(st.integers(-10 ** 9, 10 ** 9), min_size=count, max_size=count)
    if dtype.kind == "V":
        return st.lists(st.tuples(st.integers(-5, 5), st.floats()), min_size=count, max_size=count)
    return st.lists(st.one_of(texts, st.sampled_from(POOL_NUMBERS), st.builds(RaisingFloat),
                              st.just(None), st.builds(Reentrant)), min_size=count, max_size=count)


@st.composite
def plain_arrays(draw, dtypes=None):
    dtype = draw(st.sampled_from(dtypes or NUMERIC_DTYPES * 3 + OTHER_DTYPES))
    ndim = draw(st.sampled_from([1, 1, 1, 1, 0, 2, 3]))
    shape = tuple(draw(st.lists(st.integers(0, 6 if ndim == 1 else 3), min_size=ndim, max_size=ndim)))
    count = int(np.prod(shape)) if shape else 1
    values = draw(fill_values(dtype, count))
    with np.errstate(all="ignore"):
        if np.dtype(dtype).kind in "iub":
            array = np.array(values, dtype=object).astype(dtype) if values else np.zeros(0, dtype)
        elif np.dtype(dtype).kind == "O":
            array = np.empty(count, dtype=object)
            array[:] = values if values else []
        else:
            array = np.array(values, dtype=dtype) if values else np.zeros(0, dtype)
    return array.reshape(shape)


@st.composite
def views(draw, base):
    choice = draw(st.sampled_from(["same", "step", "reverse", "transpose", "unaligned", "swapped", "readonly"]))
    if choice == "step" and base.ndim >= 1:
        return base[::2]
    if choice == "reverse" and base.ndim >= 1:
        return base[::-1]
    if choice == "transpose":
        return base.T
    if choice == "unaligned" and base.dtype.kind in "fiu" and base.dtype.itemsize > 1:
        raw = np.zeros(base.nbytes + 1, dtype=np.uint8)
        view = raw[1:].view(base.dtype).reshape(base.shape)
        view[...] = base
        return view
    if choice == "swapped" and base.dtype.kind in "fiuU":
        return base.astype(base.dtype.newbyteorder())
    if choice == "readonly":
        base = base.copy()
        base.flags.writeable = False
    return base


@st.composite
def subclass_arrays(draw, base):
    choice = draw(st.sampled_from(["plain", "matrix", "masked", "iterating", "iterating_raises"]))
    if choice == "plain":
        return base.view(PlainSubclass)
    if choice == "matrix" and base.ndim <= 2 and base.dtype.kind != "V":
        return np.asmatrix(base)
    if choice == "masked":
        return np.ma.masked_array(base, mask=draw(st.lists(st.booleans(), min_size=base.size,
                                                          max_size=base.size)) if base.size else False)
    script = draw(st.none() | st.lists(odd_items(), max_size=5))
    fail_after = draw(st.integers(0, 4)) if choice == "iterating_raises" else None
    error = draw(st.sampled_from([Boom, BaseBoom, TypeError, ValueError]))
    return iterating_array(base, script, fail_after, error)


def odd_items():
    return st.one_of(st.sampled_from(POOL_NUMBERS), texts, st.builds(RaisingFloat),
                     st.builds(RaisingFloat, st.just(BaseBoom)), st.builds(NonFloatFloat),
                     st.builds(IndexOnly, st.integers(-2 ** 70, 2 ** 70)), st.builds(Reentrant),
                     st.just(None), st.builds(TextSubclass, texts), st.just(np.float16(1.5)),
                     st.just(np.int8(1)), st.just(np.array([1.0, 2.0])))


def huge_broadcasts():
    """Broadcast views whose virtual shape is far larger than memory. Each item that iteration yields
    is itself an array that converts to no number or text, so the first item ends the read. (A
    one-dimensional one would be read item by item, every one of its 2**40 values.)"""
    dtype = st.sampled_from(["float64", "int64", "int16", "bool", "U", "object"])
    shape = st.sampled_from([(2, HUGE), (3, 1, HUGE), (HUGE, 2), (1, 2 ** 50), (HUGE, 3, 2)])
    return st.builds(lambda dtype, shape: np.broadcast_to(np.array(1, dtype=dtype), shape), dtype, shape)


def arrays():
    good = plain_arrays()
    return st.one_of(good, good, good, good.flatmap(views), good.flatmap(subclass_arrays), huge_broadcasts())


def label_arguments():
    return st.one_of(st.sampled_from([0, 1, 2, 0.5, 1.5, -1, True, False, math.nan, math.inf, "yes", "1"]),
                     st.integers(-2 ** 70, 2 ** 70), st.floats(), texts,
                     st.builds(RaisingFloatSubclass, st.floats(allow_nan=False)),
                     st.builds(RaisingIntSubclass, st.integers(-5, 5)),
                     st.builds(TextSubclass, texts), st.just(None), st.just(np.float64(0.5)),
                     st.just(np.int64(1)), st.just(Decimal("0.5")), st.just([1]))


# ---------------------------------------------------------------------------------------------
# Metric maps, name lists, floats and texts

def float_values():
    return st.one_of(st.floats(), st.sampled_from([0.0, 0.5, 1.0, -1.0, math.nan, math.inf, True, 3]),
                     st.integers(-2 ** 1100, 2 ** 1100), st.just(np.float32(0.1)), st.just(np.float16(2)),
                     st.just(np.int64(7)), st.just(Fraction(1, 3)), st.just(Decimal("0.3")),
                     st.just("0.3"), st.just(None), st.just(1j), st.builds(RaisingFloat),
                     st.builds(RaisingFloat, st.just(BaseBoom)), st.builds(NonFloatFloat),
                     st.builds(IndexOnly, st.integers(-2 ** 1100, 2 ** 1100)), st.builds(Reentrant),
                     st.builds(RaisingFloatSubclass, st.floats()))


KEY_FAMILIES = [DATA_BIAS_KEYS, MODEL_BIAS_KEYS, REGRESSION_KEYS, LOGISTIC_KEYS, CLASSIFICATION_KEYS]


@st.composite
def metric_maps(draw):
    family = draw(st.sampled_from(KEY_FAMILIES))
    keys = [key for key in family if draw(st.integers(0, 9)) > 0]
    keys += draw(st.lists(st.one_of(texts, st.sampled_from([1, b"LpNorm", ("a",), 2.5]),
                                    st.builds(TextSubclass, st.sampled_from(DATA_BIAS_KEYS))), max_size=2))
    plain_values = draw(st.booleans())
    entries = []
    for key in keys:
        value = draw(st.floats(-2, 2) | st.sampled_from([0.0, math.nan, math.inf]) if plain_values
                     else float_values())
        entries.append((key, value))
    kind = draw(st.sampled_from(["dict", "dict", "dict", "ordered", "default", "odd"]))
    result = {"dict": dict, "ordered": OrderedDict, "odd": OddDict,
              "default": lambda pairs: defaultdict(float, pairs)}[kind](entries)
    if result and draw(st.integers(0, 5)) == 0:
        victim = draw(st.sampled_from(sorted(dict.keys(result), key=repr)))
        dict.__setitem__(result, victim, DictMutator(result, draw(st.sampled_from(["grow", "shrink", "rekey",
                                                                                    "clear"]))))
    return result


NAME_POOL = list(DATA_BIAS_NAMES + DATA_BIAS_KEYS + MODEL_BIAS_KEYS + REGRESSION_KEYS + LOGISTIC_KEYS)


def name_sequences():
    names = st.lists(st.one_of(st.sampled_from(NAME_POOL), texts, st.builds(TextSubclass, st.sampled_from(NAME_POOL)),
                               st.sampled_from([1, None, b"LpNorm"])), max_size=5)
    return st.one_of(names, names.map(tuple), st.lists(st.sampled_from(NAME_POOL), max_size=4),
                     st.lists(st.sampled_from(NAME_POOL), min_size=1, max_size=4).map(np.array),
                     st.builds(BrokenSequence, st.lists(st.sampled_from(NAME_POOL), max_size=4),
                               st.integers(0, 4), st.sampled_from([None, 0, 3, 2 ** 62]),
                               st.sampled_from([Boom, BaseBoom, TypeError])),
                     st.sampled_from(["LpNorm", b"LpNorm", range(3), 5, None, {"LpNorm": 1}, iter(["LpNorm"]),
                                      bytearray(b"ab"), memoryview(b"ab")]))


def model_type_texts():
    return st.one_of(st.sampled_from(MODEL_TYPES * 3), st.sampled_from(MODEL_TYPES).map(TextSubclass), texts,
                     st.sampled_from(["binaryclassification", "LinearRegression ", None, 1, b"LinearRegression"]))


def wild_values():
    return st.one_of(st.sampled_from([None, 1, 1.5, "x", b"x", [], (), {}, object(), np.float64(1), range(2),
                                      Ellipsis, int, np.ndarray, np.zeros(2)]),
                     texts, float_values())


# ---------------------------------------------------------------------------------------------
# Calls

def strategy_for(function, parameter):
    if parameter.endswith("_array") or parameter.startswith("y_"):
        return arrays()
    if parameter.endswith("_label_or_threshold"):
        return label_arguments()
    if parameter in ("baseline", "latest"):
        return metric_maps()
    if parameter in ("metrics", "evaluation_metrics"):
        return name_sequences()
    if parameter in ("threshold", "decision_threshold"):
        return float_values()
    return model_type_texts()


# Calls that are right but for a few details reach the success paths and every late failure.
CHECK_FAMILIES = {
    "data_bias_runtime_check": (DATA_BIAS_KEYS, DATA_BIAS_NAMES),
    "data_bias_partial_check": (DATA_BIAS_KEYS, DATA_BIAS_NAMES),
    "model_bias_runtime_check": (MODEL_BIAS_KEYS, MODEL_BIAS_KEYS),
    "model_bias_partial_check": (MODEL_BIAS_KEYS, MODEL_BIAS_KEYS),
}
MODEL_TYPE_FAMILIES = {"LinearRegression": (REGRESSION_KEYS, REGRESSION_KEYS),
                       "LogisticRegression": (LOGISTIC_KEYS, LOGISTIC_KEYS),
                       "BinaryClassification": (CLASSIFICATION_KEYS, LOGISTIC_KEYS)}
LABEL_POOLS = [[0, 1], [0, 1, 2, 3], [0.0, 0.25, 0.5, 0.75, 1.0], [0.5, 1.5], [1, 1, 1, 0], [-3, 7]]


@st.composite
def coherent_values(draw, function):
    names, _ = SIGNATURES[function]
    values = {}
    if function in ANALYZERS or function in PERFORMANCE:
        length = draw(st.integers(0, 8) if draw(st.integers(0, 9)) == 0 else st.integers(1, 8))
        kind = draw(st.sampled_from(["float64", "float32", "int64", "int32", "int16"]))
        for name in names:
            if name.endswith("_array") or name.startswith("y_"):
                dtype = kind if draw(st.integers(0, 5)) else draw(st.sampled_from(NUMERIC_DTYPES))
                pool = draw(st.sampled_from(LABEL_POOLS))
                items = draw(st.lists(st.sampled_from(pool), min_size=length, max_size=length))
                with np.errstate(all="ignore"):
                    values[name] = np.array(items, dtype=np.float64).astype(dtype)
            elif name.endswith("_label_or_threshold"):
                values[name] = draw(st.sampled_from([0, 1, 2, 0.5, 1.5, 0.25, True]))
            else:
                values[name] = draw(st.floats(0, 1))
        return values
    if function in CHECK_FAMILIES:
        keys, selectable = CHECK_FAMILIES[function]
    else:
        values["model_type"] = draw(st.sampled_from(MODEL_TYPES))
        keys, selectable = MODEL_TYPE_FAMILIES[values["model_type"]]
    baseline = {key: draw(st.floats(-2, 2, width=32)) for key in keys}
    latest = {key: draw(st.sampled_from([value, value * 1.5, -value, 0.0, math.nan, math.inf]))
              for key, value in baseline.items()}
    for report in (baseline, latest):
        if draw(st.integers(0, 5)) == 0:
            report.pop(draw(st.sampled_from(keys)))
    values.update(baseline=baseline, latest=latest, threshold=draw(st.floats(-1, 1)))
    for name in ("metrics", "evaluation_metrics"):
        if name in names:
            chosen = draw(st.lists(st.sampled_from(selectable), max_size=4))
            if draw(st.integers(0, 5)) == 0:
                chosen.append(draw(st.sampled_from(NAME_POOL)))
            values[name] = chosen
    return values


@st.composite
def calls(draw, function):
    names, required = SIGNATURES[function]
    coherent = draw(coherent_values(function)) if draw(st.booleans()) else {}
    defect_rate = draw(st.sampled_from([0, 4, 10]))  # 1 in N values replaced by a hostile one

    def value_for(name):
        if defect_rate and draw(st.integers(1, defect_rate)) == 1:
            return draw(st.one_of(strategy_for(function, name), wild_values()))
        if name in coherent:
            return coherent[name]
        return draw(strategy_for(function, name))

    values = [value_for(name) for name in names]
    present = [index < required or draw(st.booleans()) for index in range(len(names))]
    positional_count = draw(st.integers(0, len(names)))
    args = []
    kwargs = {}
    for index, name in enumerate(names):
        if index < positional_count and all(present[:index + 1]):
            args.append(values[index])
        elif present[index]:
            kwargs[name] = values[index]
    mischief = draw(st.sampled_from(["none"] * 20 + ["extra", "unknown", "duplicate", "drop", "surrogate"]))
    if mischief == "extra":
        args.extend(draw(st.lists(wild_values(), min_size=1, max_size=2)))
    elif mischief == "unknown":
        kwargs[draw(st.sampled_from(["z", "Threshold", "y_pred ", "ßeta"]))] = 1
    elif mischief == "duplicate" and args:
        kwargs[names[draw(st.integers(0, len(args) - 1))]] = values[0]
    elif mischief == "drop" and kwargs:
        kwargs.pop(draw(st.sampled_from(sorted(kwargs))))
    elif mischief == "surrogate":
        kwargs["\ud800"] = 1
    if draw(st.booleans()):
        kwargs = dict(reversed(list(kwargs.items())))
    return args, kwargs


def message_shape(text):
    """A failure message with the parts that vary between calls folded, so that distinct kinds count once."""
    text = re.sub(r"'[^']*'", "'…'", text)
    text = re.sub(r"\d+", "N", text)
    return text[:90]


def classify(function, error):
    """The failure kind of an exception the call raised; fails the test when the module may not raise it."""
    message = str(error)
    if native_fault_name(error):
        assert not isinstance(error, Exception), "the internal fault must not be an Exception"
        # Only a dict changed by its own values is an expected fault; anything else is a broken invariant.
        assert message in EXPECTED_FAULTS, message
        return "NativeFault: " + message
    if isinstance(error, BaseBoom) or isinstance(error, MemoryError):
        return type(error).__name__
    if not isinstance(error, Exception):
        raise error
    if type(error) is SystemError:
        assert message == "Internal error" and function not in ANALYZERS | PERFORMANCE
        return "SystemError: Internal error"
    if type(error) is TypeError:
        binding = message.startswith(function + "() ")
        if function in ANALYZERS:
            return "TypeError: " + message_shape(message)
        assert binding or message.startswith("argument '"), message
        return "TypeError: " + message_shape(message)
    if function in ANALYZERS:
        pytest.fail(f"{function} raised {type(error).__name__}: {message}")
    if type(error) is ValueError:
        if function in PERFORMANCE:
            assert message.startswith(ARRAYS_PREFIX), message
        else:
            assert message in FIXED_VALUE_ERRORS or message.startswith(COMPOSED_VALUE_ERRORS), message
        return "ValueError: " + message_shape(message)
    # Host errors that the converters of dicts, name lists, floats and texts pass through unchanged.
    if isinstance(error, (OverflowError, UnicodeEncodeError, Boom, TypeError, ValueError)):
        assert function not in PERFORMANCE or isinstance(error, (OverflowError, Boom, TypeError, ValueError))
        return type(error).__name__
    pytest.fail(f"{function} raised {type(error).__name__}: {message}")


def check_result(function, result):
    if function in RESULT_KEYS:
        assert type(result) is dict and set(result) == RESULT_KEYS[function]
        assert all(type(value) is float for value in result.values())
        # Every value is a 32-bit float widened exactly.
        assert all(math.isnan(value) or float(np.float32(value)) == value for value in result.values())
    else:
        assert type(result) is str
        document = json.loads(result)
        assert document == {"passed": True} or (
            document["passed"] is False and set(document) == {"passed", "failReport"} and document["failReport"]
            and all(type(key) is str and type(text) is str for key, text in document["failReport"].items()))


STATS = {"calls": 0, "kinds": collections.Counter()}


@pytest.fixture(scope="module", autouse=True)
def report_figures(request):
    yield
    kinds = STATS["kinds"]
    failures = [kind for kind in kinds if kind[1] != "ok"]
    succeeded = {function for function, kind in kinds if kind == "ok"}
    line = (f"fuzz[{PROFILE}]: {STATS['calls']} calls, {len(failures)} distinct failure kinds, "
            f"results from {len(succeeded)} of {len(SIGNATURES)} functions")
    capture = request.config.pluginmanager.get_plugin("capturemanager")
    if capture is not None:
        with capture.global_and_fixture_disabled():
            print("\n" + line)
    path = os.environ.get("QUORVANE_FUZZ_STATS")
    if path:
        with open(path, "w", encoding="utf-8") as stats_file:
            json.dump({"profile": PROFILE, "calls": STATS["calls"],
                       "kinds": sorted([function, kind, count] for (function, kind), count in kinds.items())},
                      stats_file, indent=1, ensure_ascii=True)


@pytest.mark.parametrize("function", list(SIGNATURES))
@settings(settings.get_profile(PROFILE))
@given(data=st.data())
def test_any_call_returns_a_result_or_a_documented_exception(function, data):
    args, kwargs = data.draw(calls(function), label="call")
    STATS["calls"] += 1
    try:
        result = getattr(_quorvane, function)(*args, **kwargs)
    except BaseException as error:  # noqa: B036 - the internal fault is a BaseException by design
        kind = classify(function, error)
    else:
        check_result(function, result)
        kind = "ok"
    STATS["kinds"][(function, kind)] += 1
    assert sys.exc_info() == (None, None, None)


def test_the_module_still_works_after_the_fuzzing():
    baseline = dict.fromkeys(DATA_BIAS_KEYS, 0.5)
    assert _quorvane.data_bias_runtime_check(baseline, dict(baseline)) == '{"passed":true}'
    result = _quorvane.model_performance_regression(np.array([2.5, 0.0, 2.0, 8.0]), np.array([3.0, -0.5, 2.0, 7.0]))
    assert result["MeanSquaredError"] == 0.375


@pytest.mark.parametrize("dtype", ["float64", "int64"])
@pytest.mark.parametrize("array_type", [np.ndarray, PlainSubclass])
def test_float_subclass_argument_whose_conversion_raises_counts_by_its_value(dtype, array_type):
    feature = np.array([0.2, 0.7, 3.0, 5.0]).astype(dtype).view(array_type)
    ground_truth = np.array([1.0, 0.0, 0.0, 1.0])
    # its __float__ is never called, on any interpreter
    assert (_quorvane.data_bias_analyzer(feature, ground_truth, RaisingFloatSubclass(2.5), 1)
            == _quorvane.data_bias_analyzer(feature, ground_truth, 2.5, 1))
