"""model_performance_regression: the eight metrics in 32-bit arithmetic, how its arrays are read,
and every error with its precedence."""
import ctypes
import ctypes.util
import math
import warnings

import numpy
import pytest

import _quorvane
from conftest import assert_f32_equal, assert_same_bits, f32

regression = _quorvane.model_performance_regression
PREFIX = "Invalid arrays for y_pred and y_true: "
STRING = "Data of type String is not supported"
KEYS = ["RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MaxError",
        "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError"]

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.log10f.restype = ctypes.c_float
_libm.log10f.argtypes = [ctypes.c_float]
F = numpy.float32


def log10f(x):
    return F(_libm.log10f(float(x)))


def reference(y_pred, y_true):
    """The eight metrics computed independently, one float32 operation at a time."""
    P = [F(f32(v)) for v in y_pred]
    T = [F(f32(v)) for v in y_true]
    one, zero = F(1), F(0)
    with numpy.errstate(all="ignore"):
        n = F(len(T))
        inv = one / n
        S = A = sum_t = M = L = Q = zero
        for t, p in zip(T, P):
            d = t - p
            S = S + d * d
            A = A + abs(d)
            sum_t = sum_t + t
            if d > M:
                M = d
            L = L + (log10f(t + one) - log10f(p + one))
            Q = Q + abs(d) / t
        mean = sum_t * inv
        SST = zero
        for t in T:
            c = t - mean
            SST = SST + c * c
        values = [numpy.sqrt(S * inv), S * inv, A * inv, S / SST, M, (L * L) / inv, numpy.sqrt(L * L) / inv,
                  (inv * Q) * F(100)]
    return {key: float(value) for key, value in zip(KEYS, values)}


def rendered(action):
    """The text an error value gets for a host exception: qualified type name, ': ', str()."""
    try:
        action()
    except Exception as error:  # noqa: BLE001 - whichever exception the host raises
        return f"{type(error).__qualname__}: {error}"
    raise AssertionError("the host accepted it")


def item_failure(array):
    """The reading failure of the first item that the float conversion refuses: a NumPy str or bytes
    scalar always; another item where the host's float conversion refuses it (math.fsum converts
    through that same conversion)."""
    for item in array:
        if isinstance(item, (str, bytes)):
            return f"TypeError: must be real number, not numpy.{type(item).__name__}"
        try:
            math.fsum([item])
        except Exception as error:  # noqa: BLE001
            return f"{type(error).__qualname__}: {error}"
    return None


def matrix(rows):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return numpy.matrix(rows)


def fails_with(y_pred, y_true, text):
    with pytest.raises(ValueError) as caught:
        regression(y_pred, y_true)
    assert type(caught.value) is ValueError
    assert str(caught.value) == PREFIX + text


# --- worked examples ----------------------------------------------------------------------------

def test_worked_example_with_a_negative_true_value():
    result = regression(numpy.array([2.5, 0.0, 2.0, 8.0]), numpy.array([3.0, -0.5, 2.0, 7.0]))
    assert sorted(result) == sorted(KEYS)
    assert_f32_equal(result["MeanSquaredError"], 0.375)
    assert_f32_equal(result["RootMeanSquaredError"], 0.61237246)
    assert_f32_equal(result["MeanAbsoluteError"], 0.5)
    assert_f32_equal(result["RSquared"], 0.051391862)
    assert_f32_equal(result["MaxError"], 0.5)
    assert result["MeanSquaredLogError"] == pytest.approx(0.3461923, abs=5e-7)
    assert_f32_equal(result["RootMeanSquaredLogError"], 1.1767622)
    assert_f32_equal(result["MeanAbsolutePercentageError"], -17.261904)
    assert_same_bits(result, reference([2.5, 0.0, 2.0, 8.0], [3.0, -0.5, 2.0, 7.0]))


def test_worked_example_with_every_prediction_too_high():
    result = regression(numpy.array([2.0, 3.0, 4.0, 5.0]), numpy.array([1.0, 2.0, 3.0, 4.0]))
    for key, value in [("MaxError", 0.0), ("MeanSquaredError", 1.0), ("RootMeanSquaredError", 1.0),
                       ("MeanAbsoluteError", 1.0), ("RSquared", 0.8), ("MeanAbsolutePercentageError", 52.083336)]:
        assert_f32_equal(result[key], value)
    assert_same_bits(result, reference([2, 3, 4, 5], [1, 2, 3, 4]))


def test_perfect_predictions_give_zeros():
    result = regression(numpy.array([1.0, 2.0, 3.0]), numpy.array([1.0, 2.0, 3.0]))
    assert_same_bits(result, dict.fromkeys(KEYS, 0.0))


def test_single_row():
    result = regression(numpy.array([1.0]), numpy.array([2.0]))
    assert result["RSquared"] == math.inf
    assert_f32_equal(result["MaxError"], 1.0)
    assert_f32_equal(result["MeanAbsolutePercentageError"], 50.0)
    assert_same_bits(result, reference([1.0], [2.0]))


@pytest.mark.parametrize("y_pred, y_true", [
    ([1.0, 2.0], [0.0, 2.0]),                  # true 0: percentage error infinite
    ([1.0, 2.0], [-0.0, 2.0]),                 # true -0: minus infinity
    ([0.0, 2.0], [0.0, 2.0]),                  # 0 / 0 in Q
    ([0.5, 2.0], [-1.0, 2.0]),                 # log10(0) = -inf
    ([-1.0, 2.0], [-1.0, 2.0]),                # -inf - -inf in L
    ([0.5, -1.0], [-1.0, 2.0]),                # -inf and +inf in one sum
    ([-3.0, 1.0], [-2.0, 1.0]),                # log of a negative
    ([math.nan, 1.0, 5.0], [1.0, 2.0, 3.0]),   # NaN prediction: MaxError ignores that row
    ([1.0, 2.0], [1.0, 2.0 + 2**-20]),         # differences below float32 precision of the inputs
    ([1e30, -1e30], [-1e30, 1e30]),            # squares overflow
    ([1.0, 1.0, 1.0], [1.0, 1.0, 1.0]),        # SST 0 and S 0: RSquared NaN
])
def test_edge_values_follow_ieee_float32(y_pred, y_true):
    assert_same_bits(regression(numpy.array(y_pred), numpy.array(y_true)), reference(y_pred, y_true))


def test_nan_prediction_leaves_max_error_alone():
    result = regression(numpy.array([math.nan, 1.0, 5.0]), numpy.array([1.0, 2.0, 3.0]))
    assert result["MaxError"] == 1.0
    assert all(math.isnan(v) for k, v in result.items() if k != "MaxError")


@pytest.mark.parametrize("seed", range(6))
def test_random_data_matches_float32_reference(seed):
    rng = numpy.random.default_rng(seed)
    rows = int(rng.integers(1, 60))
    y_true = rng.normal(3.0, 4.0, rows)
    y_pred = y_true + rng.normal(0.0, 1.5, rows)
    assert_same_bits(regression(y_pred, y_true), reference(y_pred, y_true))


# --- reading ------------------------------------------------------------------------------------

@pytest.mark.parametrize("array, values", [
    (numpy.array([1.5, 2.25]), [1.5, 2.25]),
    (numpy.array([0.1]), [0.1]),
    (numpy.array([16777217], dtype=numpy.int64), [16777216.0]),
    (numpy.array([2**60 + 2**36 + 1], dtype=numpy.int64), [2.0**60]),  # rounds through float64 first
    (numpy.array([1e39]), [math.inf]),
    (numpy.array([math.nan, -0.0]), [math.nan, -0.0]),
    (numpy.array([-32768, 32767], dtype=numpy.int16), [-32768.0, 32767.0]),
    (numpy.array([-2**31, 2**31 - 1], dtype=numpy.int32), [-2.0**31, 2.0**31]),
    (numpy.array([-2**63, 2**63 - 1], dtype=numpy.int64), [-2.0**63, 2.0**63]),
    (numpy.array([2**24 + 1], dtype=numpy.longlong), [2.0**24]),
    (numpy.array([0.1, 3.4e38], dtype=numpy.float32), [0.1, 3.4e38]),
    (numpy.arange(10.0)[::3], [0.0, 3.0, 6.0, 9.0]),
    (numpy.arange(5.0)[::-1], [4.0, 3.0, 2.0, 1.0, 0.0]),
])
def test_numeric_arrays_read_as_nearest_float32(array, values):
    # The array once as truth, once as prediction, each beside a plain float64 array of zeros.
    zeros = numpy.zeros(len(values))
    assert_same_bits(regression(zeros, array), reference([0.0] * len(values), values))
    assert_same_bits(regression(array, zeros), reference(values, [0.0] * len(values)))


@pytest.mark.parametrize("y_pred, y_true", [
    (numpy.array([1.0, 2.0, 3.0]), numpy.array([1, 3, 2], dtype=numpy.int64)),
    (numpy.array([1, 3, 2], dtype=numpy.int64), numpy.array([1.5, 2.5, 3.5], dtype=numpy.float32)),
    (numpy.array([1, 3, 2], dtype=numpy.int16), numpy.array([1, 2, 3], dtype=numpy.int32)),
    (numpy.array([0.25, 0.5], dtype=numpy.float32), numpy.array([1.0, 2.0])),
])
def test_each_array_may_be_of_either_numeric_kind(y_pred, y_true):
    assert_same_bits(regression(y_pred, y_true), reference(list(y_pred), list(y_true)))


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.filterwarnings("ignore:Warning. converting a masked element to nan")
@pytest.mark.parametrize("odd, plain", [
    (numpy.array([[1.0], [2.0], [4.0]]), [1.0, 2.0, 4.0]),        # one row, one item
    (matrix([[1.0], [2.0], [4.0]]), [1.0, 2.0, 4.0]),
    (numpy.ma.array([1.0, 2.0, 4.0]), [1.0, 2.0, 4.0]),
    (numpy.ma.array([1.0, 2.0, 4.0], mask=[0, 1, 0]), [1.0, math.nan, 4.0]),  # a masked item reads as NaN
    (numpy.arange(12.0).reshape(3, 4)[:, 1], [1.0, 5.0, 9.0]),
    (numpy.broadcast_to(numpy.array([2.5]), (3,)), [2.5, 2.5, 2.5]),
], ids=["column", "matrix column", "masked, no mask", "masked", "column view", "broadcast"])
def test_array_shapes_and_subclasses_read_item_by_item(odd, plain):
    other = numpy.array([0.5, 1.5, 3.0])
    refused = item_failure(odd)  # NumPy 2 no longer converts a one-item row to a float
    if refused:
        fails_with(other, odd, refused)
        fails_with(odd, other, refused)
    else:
        assert_same_bits(regression(odd, other), reference(plain, [0.5, 1.5, 3.0]))
        assert_same_bits(regression(other, odd), reference([0.5, 1.5, 3.0], plain))


def test_item_conversion_warning_raised_as_error_is_a_reading_failure():
    column = numpy.array([[1.0], [2.0]])
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        expected = item_failure(column)
        if expected is None:
            pytest.skip("this NumPy converts a one-item row without a warning")
        fails_with(numpy.array([1.0, 2.0]), column, expected)


# --- the direct path and the iteration path give the same bits ----------------------------------

class Sub(numpy.ndarray):
    pass


def unaligned(values, dtype):
    raw = numpy.zeros(len(values) * numpy.dtype(dtype).itemsize + 1, dtype=numpy.uint8)
    view = raw[1:].view(dtype)
    view[:] = values
    assert not view.flags.aligned
    return view


def signalling_nan32():
    return numpy.array([0x7F800001, 0xFFC12345], dtype=numpy.uint32).view(numpy.float32)


EXTREMES64 = [-2**63, 2**63 - 1, 2**24 + 1, -(2**24 + 1), 2**53 + 1, 2**60 + 2**36 + 1, 0, -1, 7]

PATH_CASES = [
    numpy.array([0.1, -2.5, 1e39, -1e-45, 5e-324, math.inf, -math.inf, math.nan, -0.0, 3.0]),
    numpy.array([0.1, -2.5, 1e-45, math.inf, math.nan, -0.0, 3.0, 2.0], dtype=numpy.float32),
    signalling_nan32(),
    numpy.array(EXTREMES64, dtype=numpy.int64),
    numpy.array(EXTREMES64, dtype=numpy.longlong),
    numpy.array([-2**31, 2**31 - 1, 2**24 + 1, 0, 5], dtype=numpy.int32),
    numpy.array([-32768, 32767, 0, 9], dtype=numpy.int16),
    numpy.arange(20.0)[::2],
    numpy.arange(20, dtype=numpy.int64)[::-1],
    numpy.arange(20, dtype=numpy.int32)[15:2:-3],
    numpy.broadcast_to(numpy.array([2**24 + 1], dtype=numpy.int64), (4,)),
    unaligned([1.5, -2.25, 2**24 + 1.0, 0.1], numpy.float64),
    unaligned([2**60 + 2**36 + 1, -7, 2**63 - 1], numpy.int64),
    numpy.array([], dtype=numpy.float64),
]


def outcome(call):
    try:
        return call()
    except ValueError as error:
        return str(error)


@pytest.mark.parametrize("array", PATH_CASES, ids=lambda a: f"{a.dtype}-{a.strides}")
def test_plain_arrays_and_subclass_views_read_the_same_bits(array):
    partner = numpy.linspace(-3.0, 5.0, len(array))
    for y_pred, y_true in [(partner, array), (array, partner), (array, array[::-1].copy())]:
        direct = outcome(lambda: regression(y_pred, y_true))
        through_iteration = outcome(lambda: regression(y_pred.view(Sub), y_true.view(Sub)))
        if isinstance(direct, str):
            assert direct == through_iteration == PREFIX + "Arrays are emtpy"
        else:
            assert_same_bits(direct, through_iteration)


@pytest.mark.parametrize("array", PATH_CASES[:-1], ids=lambda a: f"{a.dtype}-{a.strides}")
def test_each_item_reads_as_its_own_float_conversion(array):
    # One row at a time, so that every metric shows that one value.
    for index in range(len(array)):
        expected = reference([0.0], [float(array[index])])
        assert_same_bits(regression(numpy.zeros(1), array[index:index + 1]), expected)
        assert_same_bits(regression(numpy.zeros(1), array.view(Sub)[index:index + 1]), expected)


# --- errors and their precedence ----------------------------------------------------------------

ZERO_D = numpy.array(1.0)
FLOATS = numpy.array([1.0, 2.0])
ITERATION_0D = rendered(lambda: iter(ZERO_D))


@pytest.mark.parametrize("y_pred, y_true, text", [
    # y_pred of the text kind comes first, even when y_true cannot be read at all
    (numpy.array([True, False]), FLOATS, STRING),
    (numpy.array(["a"]), ZERO_D, STRING),
    (numpy.array([True]), numpy.array(["x"]), STRING),
    # then y_true's own reading under y_pred's kind
    (FLOATS, ZERO_D, ITERATION_0D),
    (ZERO_D, ZERO_D, ITERATION_0D),
    (FLOATS, numpy.array(["a", "b"]), "TypeError: must be real number, not numpy.str_"),
    (numpy.array([], dtype=float), numpy.array(["a"]), "TypeError: must be real number, not numpy.str_"),
    # then y_true of the text kind, even when y_pred cannot be read
    (FLOATS, numpy.array([True, False]), STRING),
    (ZERO_D, numpy.array([True]), STRING),
    # str items are never read as numbers, even when their text is one
    (FLOATS, numpy.array(["1.5", "2"]), "TypeError: must be real number, not numpy.str_"),
    (FLOATS, numpy.array([b"1.5", b"2"]), "TypeError: must be real number, not numpy.bytes_"),
    (FLOATS, numpy.array([1.0, 2.0], dtype=object), STRING),
    # then y_pred's reading
    (ZERO_D, FLOATS, ITERATION_0D),
    (numpy.array([[1.0, 2.0], [3.0, 4.0]]), FLOATS, rendered(lambda: float(numpy.array([1.0, 2.0])))),
    # lengths before emptiness
    (FLOATS, numpy.array([1.0]), "Arrays have different lengths"),
    (numpy.array([], dtype=float), numpy.array([1.0]), "Arrays have different lengths"),
    (numpy.array([1], dtype=numpy.int32), numpy.array([], dtype=numpy.int64), "Arrays have different lengths"),
    (numpy.array([], dtype=float), numpy.array([], dtype=float), "Arrays are emtpy"),
    (numpy.zeros((0, 3)), numpy.array([], dtype=numpy.int16), "Arrays are emtpy"),
])
def test_error_texts_and_precedence(y_pred, y_true, text):
    fails_with(y_pred, y_true, text)


def test_host_error_text_is_carried_whole():
    class Refuses:
        def __float__(self):
            raise ValueError("bad\x00value")

    fails_with(FLOATS, numpy.array([1.0, Refuses()], dtype=object), "ValueError: bad\x00value")


TEXT_KIND_DTYPES = [
    numpy.bool_, numpy.int8, numpy.uint8, numpy.uint16, numpy.uint32, numpy.uint64, numpy.float16,
    numpy.longdouble, numpy.complex64, numpy.complex128, "U3", "S3", object, "datetime64[D]",
    "timedelta64[s]", "V8", [("a", "f8"), ("b", "i4")], ">f8", ">i4",
]


@pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning")
@pytest.mark.parametrize("dtype", TEXT_KIND_DTYPES, ids=str)
def test_every_other_element_type_is_refused(dtype):
    odd = numpy.zeros(2, dtype=dtype)
    fails_with(odd, FLOATS, STRING)
    # As truth it is first read under the prediction's kind; an item the host refuses wins.
    fails_with(FLOATS, odd, item_failure(odd) or STRING)
    fails_with(odd, odd, STRING)


@pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::PendingDeprecationWarning")
@pytest.mark.parametrize("bad", [
    [1.0, 2.0], (1.0, 2.0), None, 1.0, numpy.float64(1.0), "12", {"a": 1}, range(2),
])
def test_non_arrays_are_argument_errors_not_value_errors(bad):
    for call, parameter in [(lambda: regression(bad, FLOATS), "y_pred"), (lambda: regression(FLOATS, bad), "y_true"),
                            (lambda: regression(bad, bad), "y_pred")]:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == \
            f"argument '{parameter}': '{type(bad).__qualname__}' object cannot be converted to 'numpy.ndarray'"


@pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::UserWarning")
@pytest.mark.parametrize("odd", [
    numpy.array(2.0), numpy.zeros((2, 2)), numpy.zeros((2, 1, 1)), numpy.zeros((3, 0)), numpy.zeros((0, 0)),
    matrix([[1.0, 2.0]]), matrix([[1.0], [2.0]]), numpy.ma.masked_all(2), numpy.ma.array([1.0, 2.0]),
    numpy.arange(8.0).reshape(2, 4)[:, ::2], numpy.arange(4.0)[::-2], numpy.zeros(2, dtype=object),
    numpy.array([None, None]), numpy.array([1.5, 2.5], dtype=object),
], ids=lambda a: f"{type(a).__name__}-{a.dtype}-{a.shape}")
def test_odd_arrays_give_a_result_or_the_value_error(odd):
    for y_pred, y_true in [(odd, FLOATS), (FLOATS, odd), (odd, odd)]:
        try:
            result = regression(y_pred, y_true)
        except ValueError as error:
            assert str(error).startswith(PREFIX)
        else:
            assert sorted(result) == sorted(KEYS)


def test_arrays_are_left_unchanged():
    y_pred, y_true = numpy.array([2.5, 0.0, 2.0, 8.0]), numpy.array([3, -1, 2, 7], dtype=numpy.int64)
    before = (y_pred.copy(), y_true.copy())
    regression(y_pred, y_true)
    assert numpy.array_equal(y_pred, before[0]) and numpy.array_equal(y_true, before[1])
    assert y_pred.dtype == numpy.float64 and y_true.dtype == numpy.int64
