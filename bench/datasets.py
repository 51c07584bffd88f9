"""The benchmark's data: one set of arrays per row count, written once as raw native-endian files so
that PyPy, CPython and the C++ limit loop all read the very same values.

Runs under PyPy and CPython alike (only NumPy is needed).
"""
import os

import numpy

SIZES = (10**4, 10**6, 10**7)

# name -> element type, as a model-monitoring job would hand them over: float32 model outputs,
# float64 targets, int64 classes and an int64 protected attribute; the age facet also as a text
# column and as the int64 codes of the same values, so the two can be timed against each other.
ARRAYS = {
    "reg_true": numpy.float64,   # regression target, e.g. a price in thousands
    "reg_pred": numpy.float32,   # regression model output
    "cls_true": numpy.int64,     # ground-truth class, 0/1
    "cls_pred": numpy.int64,     # predicted class, 0/1
    "proba": numpy.float32,      # predicted probability of class 1
    "age": numpy.int64,          # protected attribute, facet a is age >= 40
    "facet_code": numpy.int64,   # 1 where age >= 40, else 0
    "facet_text": numpy.dtype("<U1"),  # "a" where age >= 40, else "b": the same pattern as text
    # The columns as users usually hold them: a pandas int64 feature of three values (an age band),
    # float64 0/1 truth and prediction, float64 regression outputs.
    "age_band": numpy.int64,     # 0 below 40, 1 from 40, 2 from 65: facet a is age_band >= 1
    "cls_true64": numpy.float64,  # cls_true as float64
    "cls_pred64": numpy.float64,  # cls_pred as float64
    "reg_pred64": numpy.float64,  # reg_pred as float64
}

# Label-or-threshold arguments of the bias analyzers: age is a threshold (many distinct values),
# the classes are labels (exactly two distinct values).
AGE_THRESHOLD = 40
POSITIVE_LABEL = 1
DECISION_THRESHOLD = 0.5
FACET_CODE_LABEL = 1
FACET_TEXT_LABEL = "a"
AGE_BAND_THRESHOLD = 1

DATA_VERSION = "3"


def _generate(rows, seed=20240611):
    rng = numpy.random.default_rng(seed + rows)
    age = rng.integers(18, 91, rows, dtype=numpy.int64)
    # The older facet has a somewhat higher base rate, so the bias metrics are not all zero.
    base_rate = numpy.where(age >= AGE_THRESHOLD, 0.35, 0.25)
    cls_true = (rng.random(rows) < base_rate).astype(numpy.int64)
    score = 2.2 * (cls_true - 0.5) + rng.normal(0.0, 1.0, rows) + 0.004 * (age - 50)
    proba = (1.0 / (1.0 + numpy.exp(-score))).astype(numpy.float32)
    cls_pred = (proba >= numpy.float32(DECISION_THRESHOLD)).astype(numpy.int64)
    reg_true = rng.gamma(3.0, 60.0, rows) + 20.0
    reg_pred = (reg_true * numpy.exp(rng.normal(0.0, 0.15, rows))).astype(numpy.float32)
    older = age >= AGE_THRESHOLD
    return {"reg_true": reg_true, "reg_pred": reg_pred, "cls_true": cls_true, "cls_pred": cls_pred,
            "proba": proba, "age": age, "facet_code": older.astype(numpy.int64),
            "facet_text": numpy.where(older, FACET_TEXT_LABEL, "b").astype(ARRAYS["facet_text"]),
            "age_band": older.astype(numpy.int64) + (age >= 65), "cls_true64": cls_true.astype(numpy.float64),
            "cls_pred64": cls_pred.astype(numpy.float64), "reg_pred64": reg_pred.astype(numpy.float64)}


def directory(root, rows):
    return os.path.join(root, "n%d" % rows)


def ensure(root, sizes=SIZES):
    """Writes each size's files unless a complete set of this data version is already there."""
    for rows in sizes:
        folder = directory(root, rows)
        stamp = os.path.join(folder, "complete")
        if os.path.exists(stamp) and open(stamp).read() == DATA_VERSION:
            continue
        os.makedirs(folder, exist_ok=True)
        arrays = _generate(rows)
        for name, dtype in ARRAYS.items():
            values = arrays[name]
            assert values.dtype == dtype and values.shape == (rows,)
            values.tofile(os.path.join(folder, name + ".bin"))
        with open(stamp, "w") as handle:
            handle.write(DATA_VERSION)


def load(root, rows):
    folder = directory(root, rows)
    return {name: numpy.fromfile(os.path.join(folder, name + ".bin"), dtype=dtype)
            for name, dtype in ARRAYS.items()}


def input_bytes(arrays, names):
    return sum(arrays[name].nbytes for name in names)


# The five analyses: which arrays each takes, in call order, and the extra arguments.
ANALYSES = {
    "model_performance_regression": (("reg_pred", "reg_true"), ()),
    "model_performance_classification": (("cls_pred", "cls_true"), ()),
    "model_performance_logisitic_regression": (("proba", "cls_true"), (DECISION_THRESHOLD,)),
    "data_bias_analyzer": (("age", "cls_true"), (AGE_THRESHOLD, POSITIVE_LABEL)),
    "model_bias_analyzer": (("age", "cls_true", "cls_pred"), (AGE_THRESHOLD, POSITIVE_LABEL, POSITIVE_LABEL)),
}

# data_bias_analyzer again on a two-valued facet (label mode): the int64 codes against the text
# column of the same pattern. Row label -> (function, arrays, extra arguments).
FACET_INT64 = "data_bias_analyzer (int64 0/1 facet)"
FACET_TEXT = "data_bias_analyzer (U1 a/b facet)"
FACET_VARIANTS = {
    FACET_INT64: ("data_bias_analyzer", ("facet_code", "cls_true"), (FACET_CODE_LABEL, POSITIVE_LABEL)),
    FACET_TEXT: ("data_bias_analyzer", ("facet_text", "cls_true"), (FACET_TEXT_LABEL, POSITIVE_LABEL)),
}

# The analyses on the shapes users hold: a three-valued int64 feature (threshold mode), float64 0/1
# classes, float64 regression outputs. The float64 truth is timed against the int64 one on the same
# feature. Row label -> (function, arrays, extra arguments).
BAND_INT64 = "data_bias_analyzer (3-valued int64 feature, int64 truth)"
BAND_FLOAT64 = "data_bias_analyzer (3-valued int64 feature, float64 0/1 truth)"
USER_SHAPES = {
    BAND_INT64: ("data_bias_analyzer", ("age_band", "cls_true"), (AGE_BAND_THRESHOLD, POSITIVE_LABEL)),
    BAND_FLOAT64: ("data_bias_analyzer", ("age_band", "cls_true64"), (AGE_BAND_THRESHOLD, POSITIVE_LABEL)),
    "model_bias_analyzer (3-valued int64 feature, float64 0/1 truth and prediction)": (
        "model_bias_analyzer", ("age_band", "cls_true64", "cls_pred64"),
        (AGE_BAND_THRESHOLD, POSITIVE_LABEL, POSITIVE_LABEL)),
    "model_performance_regression (float64 prediction)": (
        "model_performance_regression", ("reg_pred64", "reg_true"), ()),
    "model_performance_classification (float64 0/1)": (
        "model_performance_classification", ("cls_pred64", "cls_true64"), ()),
    "model_performance_logisitic_regression (float64 0/1 truth)": (
        "model_performance_logisitic_regression", ("proba", "cls_true64"), (DECISION_THRESHOLD,)),
}

# Every measured row: label -> (function, arrays, extra arguments); the five analyses first.
MEASURED = {name: (name, names, extra) for name, (names, extra) in ANALYSES.items()}
MEASURED.update(FACET_VARIANTS)
MEASURED.update(USER_SHAPES)
