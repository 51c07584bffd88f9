"""The five analyses as gathers over row ranges with quorvane.statistics, merged in row order and
finalised: the reference for every chunked path (quorvane.statistics, quorvane.chunked,
quorvane.dask). `cuts` are the range boundaries, from 0 to the number of rows."""
import math

import numpy
import pytest

import quorvane
from conftest import bits64


def cut_points(rows, generator, pieces):
    """Uneven cuts with empty and one-row ranges among them."""
    cuts = sorted(generator.randrange(rows + 1) for _ in range(pieces - 1))
    cuts = [0, 0, min(1, rows)] + cuts + [rows, rows]
    return sorted(cuts)


def ranges(rows, cuts):
    return [(a, b) for a, b in zip(cuts, cuts[1:])]


def merged(statistics):
    total = statistics[0]
    for later in statistics[1:]:
        total = total.merge(later)
    return total


# --- every analysis as a gather over ranges -------------------------------------------------


def gather_data_bias(columns, arguments, cuts):
    feature, truth = columns
    profiles = [merged([quorvane.ColumnProfile.gather(c[a:b]) for a, b in ranges(len(c), cuts)]) for c in columns]
    parts = [
        quorvane.DataBiasStatistics.gather(
            feature[a:b], truth[a:b], *arguments, feature_profile=profiles[0], ground_truth_profile=profiles[1]
        )
        for a, b in ranges(len(feature), cuts)
    ]
    return merged(parts).finalise()


def gather_model_bias(columns, arguments, cuts):
    profiles = [merged([quorvane.ColumnProfile.gather(c[a:b]) for a, b in ranges(len(c), cuts)]) for c in columns]
    parts = [
        quorvane.ModelBiasStatistics.gather(
            *(c[a:b] for c in columns),
            *arguments,
            feature_profile=profiles[0],
            ground_truth_profile=profiles[1],
            prediction_profile=profiles[2],
        )
        for a, b in ranges(len(columns[0]), cuts)
    ]
    return merged(parts).finalise()


def gather_regression(y_pred, y_true, cuts):
    total = merged([quorvane.RegressionStatistics.gather(y_pred[a:b], y_true[a:b]) for a, b in ranges(len(y_true), cuts)])
    spread = merged([total.gather_spread(y_true[a:b]) for a, b in ranges(len(y_true), cuts)])
    return total.finalise(spread)


def gather_classification(y_pred, y_true, cuts):
    return merged(
        [quorvane.ClassificationStatistics.gather(y_pred[a:b], y_true[a:b]) for a, b in ranges(len(y_true), cuts)]
    ).finalise()


def gather_logistic(y_pred, y_true, cuts, threshold=0.5):
    return merged(
        [
            quorvane.LogisticRegressionStatistics.gather(y_pred[a:b], y_true[a:b], threshold)
            for a, b in ranges(len(y_true), cuts)
        ]
    ).finalise()


def merged_reference(name, arrays, arguments, cuts):
    """The analysis `name` (a _quorvane function name) gathered over the ranges and merged."""
    if name == "data_bias_analyzer":
        return gather_data_bias(arrays, arguments, cuts)
    if name == "model_bias_analyzer":
        return gather_model_bias(arrays, arguments, cuts)
    if name == "model_performance_regression":
        return gather_regression(*arrays, cuts)
    if name == "model_performance_classification":
        return gather_classification(*arrays, cuts)
    return gather_logistic(*arrays, cuts, *arguments)


# --- columns and calls shared by the tests of the chunked paths --------------------------------


def analysis_columns(rows, seed):
    values = numpy.random.default_rng(seed)
    truth = values.random(rows) * 4
    return {
        "facet": values.choice(["female", "male", "other", ""], rows),
        # Two values over the column, so labelled by equality; a short chunk may hold only one.
        "feature": values.choice([3, 9], rows).astype(numpy.int64),
        "truth": truth,
        "prediction": numpy.abs(truth + values.normal(0.0, 0.5, rows)),
        "binary": values.choice([0.0, 1.0], rows).astype(numpy.float32),
        "labels": values.integers(0, 2, rows).astype(numpy.int32),
        "classes": values.integers(0, 2, rows).astype(numpy.int32),
        "probabilities": values.random(rows).astype(numpy.float32),
    }


# (function, column keys, label/threshold arguments)
ANALYSES = [
    ("data_bias_analyzer", ("facet", "truth"), ("female", 1.5)),
    ("data_bias_analyzer", ("feature", "labels"), (9, 1)),
    ("model_bias_analyzer", ("facet", "truth", "prediction"), ("male", 1.5, 2.0)),
    ("model_bias_analyzer", ("feature", "labels", "binary"), (9, 1, 1.0)),
    ("model_performance_regression", ("prediction", "truth"), ()),
    ("model_performance_classification", ("classes", "labels"), ()),
    ("model_performance_logisitic_regression", ("probabilities", "labels"), (0.4,)),
]
ANALYSIS_IDS = [f"{name}-{keys[0]}" for name, keys, _ in ANALYSES]

# Metrics from float totals; every other metric comes from counts (or a maximum).
FLOAT_TOTALS = {
    "GeneralizedEntropy", "LogLoss", "RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared",
    "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError",
}


def assert_counts_match(result, one_call, rows):
    """Metrics from counts bit for bit; float totals (exact sums rounded once, against the one-call
    float32 walk) within that walk's rounding."""
    assert result.keys() == one_call.keys()
    for key, value in result.items():
        if key in FLOAT_TOTALS:
            assert math.isclose(value, one_call[key], rel_tol=rows * 2**-22, abs_tol=1e-6), key
        else:
            assert bits64(value) == bits64(one_call[key]), key


TEXT, FLOATS, FLOATS2, INTS, ONES = (
    numpy.array(["a", "b", "c"]), numpy.array([0.5, 2.0, 1.0]), numpy.array([0.5, 2.0]),
    numpy.array([1, 0, 1]), numpy.ones(3),
)
EMPTY = numpy.array([], dtype=numpy.float64)
OBJECTS = numpy.array(["a", "b", 5], dtype=object)

# (function, arguments, case): inputs the one-call functions refuse; arrays first.
BAD_INPUTS = [
    ("model_performance_regression", (TEXT, FLOATS), "text-predictions"),
    ("model_performance_regression", (FLOATS, TEXT), "text-truth-read-first"),
    ("model_performance_regression", (FLOATS, FLOATS2), "lengths"),
    ("model_performance_regression", (EMPTY, EMPTY), "empty"),
    # Numbers of different kinds are compared as numbers; text beside numbers stays refused.
    ("model_performance_classification", (FLOATS, TEXT), "kinds"),
    ("model_performance_classification", (EMPTY, EMPTY), "no-data"),
    ("model_performance_logisitic_regression", (FLOATS, FLOATS2), "lengths"),
    ("model_performance_logisitic_regression", (FLOATS, FLOATS, "x"), "threshold"),
    ("data_bias_analyzer", (TEXT, FLOATS, 1.0, 1.0), "text-feature-float-label"),
    ("data_bias_analyzer", (FLOATS, FLOATS, "a", 1.0), "float-feature-text-label"),
    ("data_bias_analyzer", (FLOATS, OBJECTS, 1.0, "a"), "unreadable-item"),
    ("data_bias_analyzer", (FLOATS, FLOATS2, 1.0, 1.0), "lengths"),
    ("data_bias_analyzer", (ONES, FLOATS, 1.0, 1.0), "empty-facet"),
    ("model_bias_analyzer", (ONES, ONES, ONES, 1, 1, 1), "empty-facet"),
    ("model_bias_analyzer", (INTS, INTS, FLOATS, 1, 1, "x"), "prediction-label"),
    ("model_bias_analyzer", (INTS, INTS[:2], INTS, 1, 1, 1), "lengths"),
    # Object items convert one by one: the one-call function's column order decides which failure
    # comes first (ground truth before the feature), not the row order of the chunks.
    ("data_bias_analyzer", (numpy.array(["a", 5, "a", "b"], dtype=object),
                            numpy.array(["y", "n", "y", 2.5], dtype=object), "a", "y"), "later-column-failure-first"),
    ("data_bias_analyzer", (numpy.array(["a", 5, "a"], dtype=object), numpy.array(["y", "n", "y", "n"]), "a", "y"),
     "item-failure-before-lengths"),
    ("model_performance_regression", (numpy.array([1.0, 2.0, 3.0]), numpy.array(["1", 2.0, 3.0, 4.0], dtype=object)),
     "object-item-before-lengths"),
]
BAD_INPUT_IDS = [f"{name}-{case}" for name, _, case in BAD_INPUTS]


def split_arguments(arguments):
    arrays = [a for a in arguments if isinstance(a, numpy.ndarray)]
    return arrays, arguments[len(arrays):]


def failure(call):
    """(type, text) of the exception the call raises."""
    with pytest.raises(Exception) as caught:
        call()
    return type(caught.value), str(caught.value)
