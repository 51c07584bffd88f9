"""One call for each success path and each failure path of the eleven functions. Each path builds fresh
arguments and names the outcome it must reach: "ok" or the exception's type name. Shared by the
reference-count and soak tests."""

import math
from collections import OrderedDict

import numpy as np

from hostile_values import (
    CLASSIFICATION_KEYS, DATA_BIAS_KEYS, LOGISTIC_KEYS, MODEL_BIAS_KEYS, REGRESSION_KEYS, BaseBoom, Boom,
    BrokenSequence, DictMutator, NonFloatFloat, OddDict, PlainSubclass, RaisingFloat, Reentrant, TextSubclass,
    iterating_array)


class Path:
    def __init__(self, label, function, build, outcome, mutates=False, text_scalars=False):
        self.label = label
        self.function = function
        self.build = build          # () -> (args, kwargs), fresh objects each time
        self.outcome = outcome      # "ok" or the exception type's name
        self.mutates = mutates      # the call changes its own arguments, so they cannot be reused
        # Iterating a str array makes NumPy str scalars, which PyPy 7.3 with NumPy 1.26 never frees
        # (a plain `for item in array` loop shows the same growth). Plain one-dimensional str arrays,
        # of either byte order, are read from memory and make none; a path that has the module
        # iterate one sets this.
        self.text_scalars = text_scalars


def floats(*values):
    return np.array(values, dtype=np.float64)


def report(keys, value=0.5, **changes):
    result = {key: float(value) for key in keys}
    result.update(changes)
    return result


def without(keys, missing, value=0.5):
    return {key: float(value) for key in keys if key != missing}


def growing(keys):
    result = report(keys)
    result[keys[0]] = DictMutator(result, "grow")
    return result


def rekeyed(keys):
    result = report(keys)
    result[keys[0]] = DictMutator(result, "rekey")
    return result


# -- analyzers -------------------------------------------------------------------------------------
def feature():
    return floats(1, 0, 1, 0, 1, 0)


def truth():
    return floats(1, 1, 0, 0, 1, 0)


def predictions():
    return floats(1, 0, 0, 1, 1, 0)


ANALYZER_PATHS = []
ARRAY_PARAMETERS = ("feature_array", "ground_truth_array", "prediction_array")
LABEL_PARAMETERS = ("feature_label_or_threshold", "ground_truth_label_or_threshold", "prediction_label_or_threshold")
for name, arrays, labels in (("data_bias_analyzer", lambda f: (f, truth()), (1, 1)),
                             ("model_bias_analyzer", lambda f: (f, truth(), predictions()), (1, 1, 1))):
    def add(label, build, outcome, text_scalars=False, name=name):
        ANALYZER_PATHS.append(Path(f"{name}: {label}", name, build, outcome, text_scalars=text_scalars))

    add("direct arrays", lambda arrays=arrays, labels=labels: (arrays(feature()) + labels, {}), "ok")
    add("subclass arrays by keyword", lambda arrays=arrays, labels=labels: ((), dict(
        zip(ARRAY_PARAMETERS, [a.view(PlainSubclass) for a in arrays(feature())]),
        **dict(zip(LABEL_PARAMETERS, labels)))), "ok")
    add("integer arrays, float threshold", lambda arrays=arrays, labels=labels: (
        tuple(a.astype(np.int32) for a in arrays(feature())) + (0.5,) * len(labels), {}), "ok")
    add("text arrays", lambda arrays=arrays, labels=labels: (
        tuple(np.where(a > 0, "yes", "no") for a in arrays(feature())) + ("yes",) * len(labels), {}), "ok")
    add("text arrays, strided and reversed views", lambda arrays=arrays, labels=labels: (
        tuple(np.repeat(np.where(a > 0, "f\u00e9male", "male"), 2)[::-2] for a in arrays(feature()))
        + ("f\u00e9male",) * len(labels), {}), "ok")
    add("byte-swapped text arrays, strided and reversed views", lambda arrays=arrays, labels=labels: (
        tuple(np.repeat(np.where(a > 0, "f\u00e9male", "male"), 2).astype(">U7")[::-2] for a in arrays(feature()))
        + ("f\u00e9male",) * len(labels), {}), "ok")
    add("text subclass views", lambda arrays=arrays, labels=labels: (
        tuple(np.where(a > 0, "yes", "no").view(PlainSubclass) for a in arrays(feature())) + ("yes",) * len(labels),
        {}), "ok")
    add("byte-swapped text subclass views, strided and reversed", lambda arrays=arrays, labels=labels: (
        tuple(np.repeat(np.where(a > 0, "f\u00e9male", "male"), 2).astype(">U7")[::-2].view(PlainSubclass)
              for a in arrays(feature())) + ("f\u00e9male",) * len(labels), {}), "ok")
    add("text array read through its own iteration", lambda arrays=arrays, labels=labels: (
        tuple(iterating_array(np.where(a > 0, "yes", "no"), script=["yes" if v > 0 else "no" for v in a])
              for a in arrays(feature())) + ("yes",) * len(labels), {}), "ok")
    add("object arrays of str", lambda arrays=arrays, labels=labels: (
        tuple(np.where(a > 0, "yes", "no").astype(object) for a in arrays(feature())) + ("yes",) * len(labels), {}),
        "ok")
    add("bytes arrays", lambda arrays=arrays, labels=labels: (
        tuple(np.where(a > 0, b"yes", b"no") for a in arrays(feature())) + ("yes",) * len(labels), {}), "TypeError")
    add("object array holding None", lambda arrays=arrays, labels=labels: (
        tuple(np.where(a > 0, "yes", None) for a in arrays(feature())) + ("yes",) * len(labels), {}), "TypeError")
    add("text array with a number argument", lambda arrays=arrays, labels=labels: (
        tuple(np.where(a > 0, "yes", "no") for a in arrays(feature())) + (1,) * len(labels), {}), "TypeError")
    add("numeric array with a str argument", lambda arrays=arrays, labels=labels: (
        arrays(feature()) + ("1",) * len(labels), {}), "TypeError")
    add("argument beyond 64 bits", lambda arrays=arrays, labels=labels: (
        arrays(feature()) + (2 ** 70,) * len(labels), {}), "TypeError")
    add("item that cannot convert", lambda arrays=arrays, labels=labels: (
        arrays(iterating_array(feature(), script=[1.0, RaisingFloat(), 1.0])) + labels, {}), "TypeError")
    add("iteration that raises part-way", lambda arrays=arrays, labels=labels: (
        arrays(iterating_array(feature(), fail_after=2)) + labels, {}), "TypeError")
    add("iteration that raises a BaseException", lambda arrays=arrays, labels=labels: (
        arrays(iterating_array(feature(), fail_after=1, error=BaseBoom)) + labels, {}), "BaseBoom")
    add("zero-dimensional array", lambda arrays=arrays, labels=labels: (
        arrays(np.array(1.0)) + labels, {}), "TypeError")
    add("broadcast view of a huge virtual shape", lambda arrays=arrays, labels=labels: (
        arrays(np.broadcast_to(np.int64(1), (3, 2 ** 50))) + labels, {}), "TypeError")
    add("lone surrogate in a text array", lambda arrays=arrays, labels=labels: (
        arrays(np.array(["a\ud800", "b"])) + ("b",) * len(labels), {}), "TypeError")
    add("lone surrogate in a byte-swapped text array", lambda arrays=arrays, labels=labels: (
        arrays(np.array(["a", "b", "a", "b", "a", "a\ud800"], dtype=">U2")) + ("b",) * len(labels), {}), "TypeError")
    add("no deviation", lambda arrays=arrays, labels=labels: (arrays(floats(1, 1, 1, 1, 1, 1)) + labels, {}),
        "TypeError")
    add("different lengths", lambda arrays=arrays, labels=labels: (arrays(feature()[:4]) + labels, {}),
        "TypeError")
    add("list instead of an array", lambda arrays=arrays, labels=labels: (
        ([1.0, 0.0],) + arrays(feature())[1:] + labels, {}), "TypeError")
    add("missing arguments", lambda arrays=arrays: (arrays(feature()), {}), "TypeError")
    add("too many arguments", lambda arrays=arrays, labels=labels: (arrays(feature()) + labels + (1, 2), {}),
        "TypeError")


# -- performance metrics ---------------------------------------------------------------------------
def regression_pair():
    return floats(2.5, 0, 2, 8), floats(3, -0.5, 2, 7)


def binary_pair():
    return floats(1, 0, 1, 1), floats(1, 1, 0, 1)


PERFORMANCE_PATHS = []
for name, pair in (("model_performance_regression", regression_pair),
                   ("model_performance_classification", binary_pair),
                   ("model_performance_logisitic_regression", lambda: (floats(0.9, 0.2, 0.6, 0.7),
                                                                       floats(1, 0, 0, 1)))):
    def add(label, build, outcome, name=name):
        PERFORMANCE_PATHS.append(Path(f"{name}: {label}", name, build, outcome))

    add("direct arrays", lambda pair=pair: (pair(), {}), "ok")
    add("keywords, subclass and strided views", lambda pair=pair: ((), {
        "y_true": np.repeat(pair()[1], 2)[::2], "y_pred": pair()[0].view(PlainSubclass)}), "ok")
    add("int32 arrays", lambda pair=pair: (tuple(a.astype(np.int32) for a in pair()), {}), "ok")
    add("iterated items", lambda pair=pair: ((iterating_array(pair()[0]), pair()[1]), {}), "ok")
    add("different lengths", lambda pair=pair: ((pair()[0][:2], pair()[1]), {}), "ValueError")
    add("empty arrays", lambda: ((floats(), floats()), {}), "ValueError")
    add("bool array", lambda pair=pair: ((pair()[0] > 0, pair()[1] > 0), {}), "ValueError")
    add("rows that cannot convert", lambda: ((np.ones((2, 2)), np.ones((2, 2))), {}), "ValueError")
    add("iteration that raises part-way", lambda pair=pair: ((iterating_array(pair()[0], fail_after=2),
                                                              iterating_array(pair()[1], fail_after=2)), {}),
        "ValueError")
    add("iteration that raises a BaseException", lambda pair=pair: (
        (iterating_array(pair()[0], fail_after=1, error=BaseBoom),
         iterating_array(pair()[1], fail_after=1, error=BaseBoom)), {}), "BaseBoom")
    add("broadcast view of a huge virtual shape", lambda: ((np.broadcast_to(np.float64(1), (2 ** 40, 2)),) * 2, {}),
        "ValueError")
    add("str array beside numbers", lambda pair=pair: ((pair()[0], np.array(["1", "0", "1", "1"])), {}), "ValueError")
    add("byte-swapped str array beside numbers", lambda pair=pair: (
        (pair()[0], np.array(["1", "0", "1", "1"], dtype=">U1")), {}), "ValueError")
    add("str subclass view beside numbers", lambda pair=pair: (
        (pair()[0], np.array(["1", "0", "1", "1"]).view(PlainSubclass)), {}), "ValueError")
    add("bytes array beside numbers", lambda pair=pair: ((pair()[0], np.array([b"1", b"0", b"1", b"1"])), {}),
        "ValueError")
    add("object array beside numbers", lambda pair=pair: (
        (pair()[0], np.array([1.0, 0, np.float32(1), "1"], dtype=object)), {}), "ValueError")
    add("list instead of an array", lambda pair=pair: (([1.0], pair()[1]), {}), "TypeError")
    add("duplicate argument", lambda pair=pair: (pair(), {"y_pred": pair()[0]}), "TypeError")
PERFORMANCE_PATHS += [
    Path("model_performance_classification: kinds differ", "model_performance_classification",
         lambda: ((floats(1, 0), np.array([1, 0])), {}), "ValueError"),
    Path("model_performance_logisitic_regression: threshold that cannot convert",
         "model_performance_logisitic_regression", lambda: ((floats(1), floats(1), "0.5"), {}), "TypeError"),
    Path("model_performance_logisitic_regression: threshold whose conversion raises",
         "model_performance_logisitic_regression", lambda: ((floats(1), floats(1), RaisingFloat()), {}), "Boom"),
]


# -- drift checks ----------------------------------------------------------------------------------
CHECK_PATHS = []
for name, keys, names in (("data_bias_runtime_check", DATA_BIAS_KEYS, None),
                          ("data_bias_partial_check", DATA_BIAS_KEYS, ["LpNorm", "TotalVariationDistance"]),
                          ("model_bias_runtime_check", MODEL_BIAS_KEYS, None),
                          ("model_bias_partial_check", MODEL_BIAS_KEYS, ["DisparateImpact", "TreatmentEquity"])):
    def add(label, build, outcome, mutates=False, name=name):
        CHECK_PATHS.append(Path(f"{name}: {label}", name, build, outcome, mutates))

    def call(baseline, latest, *rest, names=names):
        return ((baseline, latest) + ((list(names),) if names is not None else ()) + rest, {})

    add("passed", lambda keys=keys, call=call: call(report(keys), report(keys)), "ok")
    add("failed", lambda keys=keys, call=call: call(report(keys, 0.25), report(keys, 2.0), 0.5), "ok")
    def keyword_call(baseline, latest, threshold, names=names):
        kwargs = {"latest": latest, "baseline": baseline, "threshold": threshold}
        if names is not None:
            kwargs["metrics"] = list(names)
        return ((), kwargs)

    add("dict subclasses by keyword", lambda keys=keys, keyword_call=keyword_call: keyword_call(
        OrderedDict(report(keys)), OddDict(report(keys)), True), "ok")
    add("NaN and infinite values", lambda keys=keys, call=call: call(report(keys, math.inf),
                                                                     report(keys, math.nan), -0.5), "ok")
    add("value that calls back into the module", lambda keys=keys, call=call: call(
        report(keys), report(keys, **{keys[0]: Reentrant(0.5)})), "ok", mutates=True)  # keeps its nested results
    add("latest lacks a key", lambda keys=keys, call=call: call(report(keys), without(keys, keys[-1])),
        "ValueError")
    add("baseline lacks a key", lambda keys=keys, call=call: call(without(keys, keys[0]), report(keys)),
        "ValueError")
    add("not a dict", lambda keys=keys, call=call: call(list(report(keys).items()), report(keys)), "TypeError")
    add("key that is not a str", lambda keys=keys, call=call: call(report(keys), {1: 0.5}), "TypeError")
    add("key with a lone surrogate", lambda keys=keys, call=call: call(report(keys), {"\udc80": 0.5}),
        "UnicodeEncodeError")
    add("str value", lambda keys=keys, call=call: call(report(keys, **{keys[1]: "0.3"}), report(keys)),
        "TypeError")
    add("value whose conversion returns no float", lambda keys=keys, call=call: call(
        report(keys, **{keys[1]: NonFloatFloat()}), report(keys)), "TypeError")
    add("value whose conversion raises", lambda keys=keys, call=call: call(
        report(keys, **{keys[1]: RaisingFloat()}), report(keys)), "Boom")
    add("value whose conversion raises a BaseException", lambda keys=keys, call=call: call(
        report(keys), report(keys, **{keys[1]: RaisingFloat(BaseBoom)})), "BaseBoom")
    add("int value beyond float range", lambda keys=keys, call=call: call(report(keys, **{keys[0]: 10 ** 400}),
                                                                           report(keys)), "OverflowError")
    add("dict that grows while converted", lambda keys=keys, call=call: call(growing(keys), report(keys)),
        "NativeFault", mutates=True)
    add("dict whose keys change while converted", lambda keys=keys, call=call: call(report(keys), rekeyed(keys)),
        "NativeFault", mutates=True)
    add("threshold None", lambda keys=keys, call=call: call(report(keys), report(keys), None), "TypeError")
    add("threshold beyond float range", lambda keys=keys, call=call: call(report(keys), report(keys), 10 ** 400),
        "OverflowError")
    add("missing argument", lambda keys=keys: ((report(keys),), {}), "TypeError")
    add("unknown keyword", lambda keys=keys, call=call: (call(report(keys), report(keys))[0], {"z": 1}),
        "TypeError")
    if names is not None:
        add("invalid metric name", lambda keys=keys, call=call: ((report(keys), report(keys), ["LpNorm ", "x"]),
                                                                 {}), "ValueError")
        add("metrics given as a str", lambda keys=keys: ((report(keys), report(keys), "LpNorm"), {}), "TypeError")
        add("metrics not a sequence", lambda keys=keys: ((report(keys), report(keys), 5.5), {}), "TypeError")
        add("metric name not a str", lambda keys=keys: ((report(keys), report(keys), ["LpNorm", 3.5]), {}),
            "TypeError")
        add("metrics iteration raises part-way", lambda keys=keys, names=names: (
            (report(keys), report(keys), BrokenSequence(names, 1, length=None)), {}), "Boom")
        add("metrics as a tuple of str subclasses, repeated", lambda keys=keys, names=names: (
            (report(keys), report(keys, 3.0), tuple(TextSubclass(n) for n in names + names)), {}), "ok")


# -- performance drift checks ----------------------------------------------------------------------
PERFORMANCE_CHECK_PATHS = []
for model_type, keys in (("LinearRegression", REGRESSION_KEYS), ("LogisticRegression", LOGISTIC_KEYS),
                         ("BinaryClassification", CLASSIFICATION_KEYS)):
    for name in ("model_performance_runtime_entry_full", "model_performance_runtime_entry_partial"):
        def add(label, build, outcome, name=name, model_type=model_type):
            PERFORMANCE_CHECK_PATHS.append(Path(f"{name} {model_type}: {label}", name, build, outcome))

        def call(baseline, latest, *rest, name=name, model_type=model_type, keys=keys):
            names = (list(keys[:3]),) if name.endswith("partial") else ()
            return ((model_type, baseline, latest) + names + rest, {})

        add("passed", lambda keys=keys, call=call: call(report(keys), report(keys)), "ok")
        add("failed", lambda keys=keys, call=call: call(report(keys, 1.0), report(keys, 0.25), 0.25), "ok")
        add("baseline lacks a key", lambda keys=keys, call=call: call(without(keys, keys[-1]), report(keys)),
            "ValueError")
        add("latest lacks a key", lambda keys=keys, call=call: call(report(keys), without(keys, keys[0])),
            "ValueError")
        add("value whose conversion raises", lambda keys=keys, call=call: call(
            report(keys), report(keys, **{keys[2]: RaisingFloat()})), "Boom")
        add("threshold str", lambda keys=keys, call=call: call(report(keys), report(keys), "0.1"), "TypeError")
    partial = "model_performance_runtime_entry_partial"
    PERFORMANCE_CHECK_PATHS += [
        Path(f"{partial} {model_type}: invalid metric name", partial,
             lambda keys=keys, model_type=model_type: ((model_type, report(keys), report(keys), ["Accuracy ", "x"]),
                                                       {}), "ValueError"),
        Path(f"{partial} {model_type}: empty metric list by keyword", partial,
             lambda keys=keys, model_type=model_type: ((), {"evaluation_metrics": (), "latest": report(keys),
                                                            "baseline": report(keys), "model_type": model_type}),
             "ok"),
    ]
PERFORMANCE_CHECK_PATHS += [
    Path("model_performance_runtime_entry_partial: LogLoss for binary classification",
         "model_performance_runtime_entry_partial",
         lambda: (("BinaryClassification", report(LOGISTIC_KEYS), report(LOGISTIC_KEYS), ["LogLoss"]), {}),
         "ValueError"),
    Path("model_performance_runtime_entry_full: invalid model type", "model_performance_runtime_entry_full",
         lambda: (("binaryclassification", report(CLASSIFICATION_KEYS), report(CLASSIFICATION_KEYS)), {}),
         "ValueError"),
    Path("model_performance_runtime_entry_full: model type not a str", "model_performance_runtime_entry_full",
         lambda: ((b"LinearRegression", report(REGRESSION_KEYS), report(REGRESSION_KEYS)), {}), "TypeError"),
    Path("model_performance_runtime_entry_full: model type with a lone surrogate",
         "model_performance_runtime_entry_full",
         lambda: (("Linear\ud800", report(REGRESSION_KEYS), report(REGRESSION_KEYS)), {}), "UnicodeEncodeError"),
    Path("model_performance_runtime_entry_full: model type a str subclass", "model_performance_runtime_entry_full",
         lambda: ((TextSubclass("LinearRegression"), report(REGRESSION_KEYS), report(REGRESSION_KEYS)), {}), "ok"),
    Path("model_performance_runtime_entry_partial: too many arguments", "model_performance_runtime_entry_partial",
         lambda: (("LinearRegression", {}, {}, [], 0.1, 0.2), {}), "TypeError"),
]

ALL_PATHS = ANALYZER_PATHS + PERFORMANCE_PATHS + CHECK_PATHS + PERFORMANCE_CHECK_PATHS


def outcome_of(function, args, kwargs):
    """Calls and returns the outcome's name; the result or exception is dropped before returning."""
    try:
        function(*args, **kwargs)
    except BaseException as error:  # noqa: B036 - the internal fault and BaseBoom are BaseExceptions
        return type(error).__name__
    return "ok"
