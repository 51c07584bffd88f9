"""Plain numpy.ndarray arguments are read straight from memory; anything else, such as a plain
subclass, is read item by item through iteration. Both readings must give the same results, bit for
bit, from every analysis: for each numeric element type, for contiguous, strided, reversed,
unaligned and broadcast views, for empty arrays and for edge values."""
import itertools
import math
import struct

import numpy
import pytest

import _quorvane

SIZE = 48
DTYPES = [numpy.float64, numpy.float32, numpy.int16, numpy.int32, numpy.int64]


class Sub(numpy.ndarray):
    """Not exactly numpy.ndarray, so the module reads it through iteration."""


def edge_values(dtype):
    """Values that a reading could get wrong, as far as the element type holds them."""
    if numpy.dtype(dtype).kind == "f":
        info = numpy.finfo(dtype)
        return [math.nan, -math.nan, math.inf, -math.inf, -0.0, 0.0, 1.0, float(info.smallest_subnormal),
                -float(info.smallest_subnormal), float(info.max), 2.0**24 + 1, 0.1, 0.5, -1.0, 1.0 + 2.0**-23]
    info = numpy.iinfo(dtype)
    # 2**60 + 2**36 + 1 rounds twice on its way to 32 bits (through the 64-bit float first).
    return [info.min, info.max, 0, 1, -1, min(info.max, 2**24 + 1), min(info.max, 2**32), info.min + 1,
            min(info.max, 2**60 + 2**36 + 1)]


def column(dtype, style, seed):
    """SIZE values of one element type: 'binary' holds two values (label mode), 'mixed' many
    values with the edge values among them (threshold mode), 'probability' values in [0, 1]."""
    rng = numpy.random.default_rng(seed)
    if style == "binary":
        values = rng.integers(0, 2, SIZE)
    elif style == "probability":
        values = rng.random(SIZE) if numpy.dtype(dtype).kind == "f" else rng.integers(0, 2, SIZE)
    else:
        values = rng.integers(-5, 60, SIZE).astype(numpy.float64)
        if numpy.dtype(dtype).kind == "f":
            values += rng.random(SIZE)
        edges = edge_values(dtype)
        values = list(values)
        for position, edge in zip(rng.choice(SIZE, len(edges), replace=False), edges):
            values[position] = edge
    with numpy.errstate(all="ignore"):
        return numpy.array(values, dtype=object).astype(dtype)


def contiguous(values):
    return values.copy()


def strided(values):
    wide = numpy.zeros(2 * len(values), dtype=values.dtype)
    wide[::2] = values
    return wide[::2]


def reversed_view(values):
    return values[::-1].copy()[::-1]


def unaligned(values):
    buffer = bytearray(values.nbytes + 1)
    view = numpy.frombuffer(buffer, dtype=values.dtype, count=len(values), offset=1)
    view[...] = values
    return view


def broadcast(values):
    return numpy.broadcast_to(values[:1], values.shape)


def empty(values):
    return values[:0]


VIEWS = [contiguous, strided, reversed_view, unaligned, broadcast, empty]


def outcome(function, *args):
    try:
        return ("result", function(*args))
    except Exception as error:  # noqa: BLE001 - the exception itself is compared
        return ("error", type(error), str(error))


def same_float(a, b):
    """Bit-identical, except that any NaN matches any NaN (payloads aside)."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return struct.pack("<d", a) == struct.pack("<d", b)


def assert_same_outcome(direct, iterated):
    assert direct[0] == iterated[0], f"{direct!r} != {iterated!r}"
    if direct[0] == "error":
        assert direct == iterated
        return
    assert list(direct[1]) == list(iterated[1])
    for key, value in direct[1].items():
        assert same_float(value, iterated[1][key]), f"{key}: {value!r} != {iterated[1][key]!r}"


def check_both_paths(function, arrays, extra=()):
    direct = outcome(function, *arrays, *extra)
    assert all(type(array) is numpy.ndarray for array in arrays)
    iterated = outcome(function, *(array.view(Sub) for array in arrays), *extra)
    assert_same_outcome(direct, iterated)
    return direct


def test_the_subclass_takes_the_iteration_path():
    # An item whose float conversion fails shows which path read it: memory never raises.
    class Refusing(numpy.ndarray):
        def __iter__(self):
            raise ValueError("iterated")

    array = numpy.arange(4.0)
    with pytest.raises(ValueError, match="iterated"):
        _quorvane.model_performance_regression(array.view(Refusing), array)
    assert _quorvane.model_performance_regression(array, array)["MeanSquaredError"] == 0.0


PAIRS = list(itertools.product(DTYPES, DTYPES))
VIEW_IDS = [view.__name__ for view in VIEWS]


def pair_id(pair):
    return "-".join(numpy.dtype(dtype).name for dtype in pair)


@pytest.mark.parametrize("view", VIEWS, ids=VIEW_IDS)
@pytest.mark.parametrize("pred_type, true_type", PAIRS, ids=[pair_id(p) for p in PAIRS])
def test_regression_is_the_same_on_both_paths(pred_type, true_type, view):
    pred = view(column(pred_type, "mixed", 1))
    true = view(column(true_type, "mixed", 2))
    check_both_paths(_quorvane.model_performance_regression, (pred, true))
    check_both_paths(_quorvane.model_performance_regression, (true, pred))


@pytest.mark.parametrize("view", VIEWS, ids=VIEW_IDS)
@pytest.mark.parametrize("pred_type, true_type", PAIRS, ids=[pair_id(p) for p in PAIRS])
@pytest.mark.parametrize("style", ["binary", "mixed"])
def test_classification_is_the_same_on_both_paths(pred_type, true_type, view, style):
    pred = view(column(pred_type, style, 3))
    true = view(column(true_type, "binary", 4))
    check_both_paths(_quorvane.model_performance_classification, (pred, true))


@pytest.mark.parametrize("view", VIEWS, ids=VIEW_IDS)
@pytest.mark.parametrize("pred_type, true_type", PAIRS, ids=[pair_id(p) for p in PAIRS])
@pytest.mark.parametrize("style", ["probability", "mixed"])
def test_logistic_regression_is_the_same_on_both_paths(pred_type, true_type, view, style):
    pred = view(column(pred_type, style, 5))
    true = view(column(true_type, "binary", 6))
    for threshold in ((), (0.25,), (math.nan,)):
        check_both_paths(_quorvane.model_performance_logisitic_regression, (pred, true), threshold)


# Label-or-threshold arguments: an int label, a float threshold, a bool, a float that truncates.
ARGUMENTS = [(1, 1), (0.5, 30), (True, 2.9), (-0.0, 1)]


@pytest.mark.parametrize("view", VIEWS, ids=VIEW_IDS)
@pytest.mark.parametrize("feature_type, truth_type", PAIRS, ids=[pair_id(p) for p in PAIRS])
def test_data_bias_is_the_same_on_both_paths(feature_type, truth_type, view):
    for feature_style, truth_style in (("mixed", "binary"), ("binary", "mixed")):
        feature = view(column(feature_type, feature_style, 7))
        truth = view(column(truth_type, truth_style, 8))
        for feature_argument, truth_argument in ARGUMENTS:
            check_both_paths(_quorvane.data_bias_analyzer, (feature, truth), (feature_argument, truth_argument))


@pytest.mark.parametrize("view", VIEWS, ids=VIEW_IDS)
@pytest.mark.parametrize("feature_type, truth_type", PAIRS, ids=[pair_id(p) for p in PAIRS])
def test_model_bias_is_the_same_on_both_paths(feature_type, truth_type, view):
    # The prediction column's type cycles with the pair, so every type takes each position.
    prediction_type = DTYPES[(DTYPES.index(feature_type) + DTYPES.index(truth_type)) % len(DTYPES)]
    for feature_style, other_style in (("mixed", "binary"), ("binary", "mixed")):
        feature = view(column(feature_type, feature_style, 9))
        truth = view(column(truth_type, other_style, 10))
        prediction = view(column(prediction_type, "binary", 11))
        for (feature_argument, truth_argument), prediction_argument in zip(ARGUMENTS, (1, 0.5, 0, True)):
            check_both_paths(_quorvane.model_bias_analyzer, (feature, truth, prediction),
                             (feature_argument, truth_argument, prediction_argument))


@pytest.mark.parametrize("dtype", DTYPES, ids=[numpy.dtype(d).name for d in DTYPES])
def test_edge_values_read_alike_on_both_paths(dtype):
    # Every edge value on its own row, against itself and against zeros: each one must reach the
    # metrics with the same 32-bit value on both paths.
    values = numpy.array(edge_values(dtype), dtype=dtype)
    zeros = numpy.zeros(len(values), dtype=dtype)
    for index in range(len(values)):
        single = values[index:index + 1]
        check_both_paths(_quorvane.model_performance_regression, (single, zeros[:1]))
        check_both_paths(_quorvane.model_performance_regression, (zeros[:1], single))
    check_both_paths(_quorvane.model_performance_regression, (values, zeros))
    check_both_paths(_quorvane.model_performance_classification, (values, zeros))
    check_both_paths(_quorvane.model_performance_logisitic_regression, (values, zeros))
    for argument in (values[0].item(), values[-1].item(), 0, 0.5):
        check_both_paths(_quorvane.data_bias_analyzer, (values, values[::-1].copy()), (argument, 1))
        check_both_paths(_quorvane.model_bias_analyzer, (values, values, values[::-1].copy()), (argument, 0, 1))


@pytest.mark.parametrize("first, second", [(numpy.float64, numpy.int64), (numpy.int16, numpy.float32)])
def test_mixed_plain_and_subclass_arguments_agree(first, second):
    # One array read in place beside one read by iteration.
    a, b = column(first, "mixed", 12), column(second, "binary", 13)
    expected = outcome(_quorvane.model_performance_regression, a, b)
    assert_same_outcome(outcome(_quorvane.model_performance_regression, a.view(Sub), b), expected)
    assert_same_outcome(outcome(_quorvane.model_performance_regression, a, b.view(Sub)), expected)
    expected = outcome(_quorvane.data_bias_analyzer, a, b, 20, 1)
    assert_same_outcome(outcome(_quorvane.data_bias_analyzer, a.view(Sub), b, 20, 1), expected)


@pytest.mark.parametrize("dtype", [numpy.float64, numpy.float32], ids=["float64", "float32"])
def test_count_keys_near_the_limits_decide_the_mode_alike(dtype):
    # Two values whose truncated 32-bit keys may or may not coincide (clamping, NaN as 0,
    # truncation toward zero) decide label or threshold mode: both paths must decide alike.
    boundaries = [2147483647.0, 2147483648.0, 2147483646.5, -2147483648.0, -2147483649.0, -2147483647.5,
                  math.nan, 0.0, -0.0, 0.9, -0.9, 1e300, -1e300, math.inf, -math.inf]
    truth = numpy.array([1, 0] * 4, dtype=numpy.int64)
    for first, second in itertools.combinations(boundaries, 2):
        with numpy.errstate(over="ignore"):
            feature = numpy.array([first, second] * 4, dtype=dtype)
        for argument in (first if not math.isnan(first) else 0.0, second if not math.isnan(second) else 0.0):
            check_both_paths(_quorvane.data_bias_analyzer, (feature, truth), (argument, 1))
            check_both_paths(_quorvane.data_bias_analyzer, (truth, feature), (1, argument))
