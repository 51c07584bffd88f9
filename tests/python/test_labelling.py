"""Labelling of feature, ground-truth and prediction arrays, observed through the two bias analyzers."""
import math
import unicodedata

import numpy
import pytest

import _quorvane

NAN = float("nan")
INF = float("inf")


def rendered(action):
    """The text the module gives a host exception: qualified type name, ': ', then str()."""
    try:
        action()
    except Exception as error:
        return f"{type(error).__qualname__}: {error}"
    raise AssertionError("the host accepted what it was expected to refuse")


def analyzer_error(call):
    with pytest.raises(TypeError) as caught:
        call()
    assert type(caught.value) is TypeError
    return str(caught.value)


def observed_labels(array, argument, rows=None):
    """The label vector that the prediction slot of model_bias_analyzer gives `array`.

    Row i alone forms facet a (one-hot feature) and every row's truth is 1, so AccuracyDifference
    is label i minus the mean label of the other rows: positive for a 1 and negative for a 0
    whenever the labels are mixed. Uniform labels give 0 on every row; GeneralizedEntropy then
    tells them apart: 0 when every benefit is 1 (all ones), NaN when every benefit is 0 (all zeros).
    """
    rows = len(array) if rows is None else rows  # the items iteration yields
    assert rows >= 2, "facet d needs a row"
    truth = numpy.ones(rows)
    signs = []
    entropy = None
    for row in range(rows):
        feature = numpy.zeros(rows)
        feature[row] = 1.0
        metrics = _quorvane.model_bias_analyzer(feature, truth, array, 1, 1, argument)
        signs.append(metrics["AccuracyDifference"])
        entropy = metrics["GeneralizedEntropy"]
    if any(sign != 0.0 for sign in signs):
        assert all(sign != 0.0 for sign in signs)
        return [1 if sign > 0.0 else 0 for sign in signs]
    if math.isnan(entropy):
        return [0] * rows
    assert entropy == 0.0
    return [1] * rows


def assert_same_metrics(left, right):
    assert left.keys() == right.keys()
    for key in left:
        if math.isnan(left[key]):
            assert math.isnan(right[key]), key
        else:
            assert left[key] == right[key], key


class Sub(numpy.ndarray):
    pass


NFC_E = unicodedata.normalize("NFC", "\u00e9")
NFD_E = unicodedata.normalize("NFD", "\u00e9")

# (values, dtype, argument, labels)
LABELLING_CASES = {
    # floating kind: exactly two distinct truncated values is label mode, anything else threshold
    "float_two_values_label_mode": ([0.0, 1.0, 1.0, 0.0], numpy.float64, 1, [0, 1, 1, 0]),
    "float_one_truncation_threshold_mode": ([0.2, 0.7, 0.9], numpy.float64, 0.5, [0, 1, 1]),
    "float_two_truncations_label_is_equality": ([0.5, 1.5], numpy.float64, 0.5, [1, 0]),
    "float_three_values_threshold_mode": ([1.0, 2.0, 3.0], numpy.float64, 2, [0, 1, 1]),
    "float_label_mode_compares_floats_not_truncations": ([0.5, 0.7, 1.5], numpy.float64, 0.7, [0, 1, 0]),
    "float_truncation_is_toward_zero": ([-0.5, 0.5], numpy.float64, 0.0, [0, 1]),
    "float_truncation_clamps_above_int32": ([3e9, 4e9], numpy.float64, 3.5e9, [0, 1]),
    "float_truncation_clamps_below_int32": ([-3e9, -4e9], numpy.float64, -3.5e9, [1, 0]),
    "float_beyond_int64_threshold": ([1e300, 2e300], numpy.float64, 1.5e300, [0, 1]),
    "float_infinities_clamp_to_both_limits": ([INF, -INF, 0.0], numpy.float64, 0.0, [1, 0, 1]),
    "float_nan_counts_as_zero": ([NAN, 0.0, 1.0], numpy.float64, 0.0, [0, 1, 0]),
    "float_nan_never_reaches_threshold": ([NAN, 0.2, 0.7], numpy.float64, 0.5, [0, 0, 1]),
    "float_nan_value_with_zero_threshold": ([NAN, 0.0], numpy.float64, 0.0, [0, 1]),
    "float_nan_label_matches_nothing": ([NAN, 5.0], numpy.float64, NAN, [0, 0]),
    "float_nan_threshold_labels_nothing": ([0.2, 0.7, 0.9], numpy.float64, NAN, [0, 0, 0]),
    "float_int_argument_rounds_to_nearest_double": ([2.0**62, 0.0], numpy.float64, 2**62 + 1, [1, 0]),
    "float_true_is_one": ([0.0, 1.0], numpy.float64, True, [0, 1]),
    "float_false_is_zero": ([0.0, 1.0], numpy.float64, False, [1, 0]),
    "float_float_subclass_argument": ([0.2, 0.7, 0.9], numpy.float64, numpy.float64(0.5), [0, 1, 1]),
    "float32_items_widen_exactly": ([0.1, 1.1], numpy.float32, 0.1, [0, 0]),
    "float32_label_equal_to_widened_item": ([0.1, 1.1], numpy.float32, float(numpy.float32(0.1)), [1, 0]),
    # integer kind: the distinct count looks at the low 32 bits only
    "int_two_values_label_mode": ([3, 7], numpy.int64, 5, [0, 0]),
    "int_label_mode_matches": ([3, 7, 3], numpy.int64, 7, [0, 1, 0]),
    "int_low_32_bits_collapse_two_values": ([0, 4294967296, 5], numpy.int64, 1, [0, 0, 0]),
    "int_label_compares_all_64_bits": ([0, 4294967296, 5], numpy.int64, 4294967296, [0, 1, 0]),
    "int_low_32_bits_of_large_values": ([1, 4294967297, 2], numpy.int64, 1, [1, 0, 0]),
    "int_three_values_threshold_mode": ([1, 2, 3], numpy.int64, 2, [0, 1, 1]),
    "int_extremes_are_two_values": ([-(2**63), 2**63 - 1], numpy.int64, 2**63 - 1, [0, 1]),
    "int_threshold_at_int64_minimum": ([1, 2, 3], numpy.int64, -(2**63), [1, 1, 1]),
    "int_float_argument_truncated": ([1, 2, 3], numpy.int64, 2.9, [0, 1, 1]),
    "int_negative_float_argument_toward_zero": ([-1, 0, 1], numpy.int64, -0.9, [0, 1, 1]),
    "int_float_argument_as_label": ([3, 7], numpy.int64, 7.5, [0, 1]),
    "int_float_argument_clamped_high": ([1, 2, 3], numpy.int64, 1e300, [0, 0, 0]),
    "int_float_argument_clamped_low": ([1, 2, 3], numpy.int64, -1e300, [1, 1, 1]),
    "int_float_argument_clamps_to_int64_max": ([2**63 - 1, 0], numpy.int64, 2.0**63, [1, 0]),
    "int_float_argument_clamps_to_int64_min": ([-(2**63), 5], numpy.int64, -1e30, [1, 0]),
    "int_infinite_argument_clamped": ([1, 2, 3], numpy.int64, INF, [0, 0, 0]),
    "int_nan_argument_is_zero": ([0, 5], numpy.int64, NAN, [1, 0]),
    "int_true_is_one": ([0, 1], numpy.int64, True, [0, 1]),
    "int16_threshold_mode": ([1, 2, 3], numpy.int16, 2, [0, 1, 1]),
    "int32_label_mode": ([-4, 9, -4], numpy.int32, -4, [1, 0, 1]),
    "longlong_is_integer_kind": ([0, 4294967296, 5], numpy.longlong, 1, [0, 0, 0]),
    # text kind: byte-for-byte equality, never a threshold
    "text_byte_for_byte": (["yes", "no", "Yes"], None, "yes", [1, 0, 0]),
    "text_no_trimming": (["yes ", "yes"], None, "yes", [0, 1]),
    "text_no_normalisation": ([NFC_E, NFD_E], None, NFC_E, [1, 0]),
    "text_no_threshold_for_many_values": (["b", "a", "c"], None, "b", [1, 0, 0]),
    "text_empty_string": (["", "a"], None, "", [1, 0]),
    "text_str_subclass_argument": (["yes", "no"], None, numpy.str_("no"), [0, 1]),
    "text_object_array_of_str": (["x", "y"], object, "y", [0, 1]),
}


def plain(values, dtype):
    return numpy.array(values, dtype=dtype)


def as_subclass(values, dtype):
    return plain(values, dtype).view(Sub)


def strided(values, dtype):
    return numpy.repeat(plain(values, dtype), 3)[1::3]


def reversed_twice(values, dtype):
    # negative stride over a reversed copy gives the items back in their original order
    return plain(values, dtype)[::-1].copy()[::-1]


def unaligned(values, dtype):
    array = plain(values, dtype)
    if array.dtype.hasobject:
        return array  # object arrays cannot live in a byte buffer
    return numpy.frombuffer(b"\0" + array.tobytes(), dtype=array.dtype, offset=1)


VIEWS = [plain, as_subclass, strided, reversed_twice, unaligned]


@pytest.mark.parametrize("view", VIEWS, ids=lambda view: view.__name__)
@pytest.mark.parametrize("case", LABELLING_CASES.values(), ids=LABELLING_CASES.keys())
def test_labels_by_label_or_threshold(case, view):
    values, dtype, argument, labels = case
    assert observed_labels(view(values, dtype), argument) == labels


def test_one_dimensional_broadcast_view_reads_its_repeated_item():
    view = numpy.broadcast_to(numpy.float64(0.7), (4,))
    assert observed_labels(view, 0.5) == [1, 1, 1, 1]
    assert observed_labels(view, 0.8) == [0, 0, 0, 0]


class Yields(numpy.ndarray):
    """An array subclass whose iteration, not its memory or shape, decides the items."""

    def __iter__(self):
        return iter([0.2, 0.9, 0.7])


def test_subclass_items_come_from_iteration_not_from_memory():
    stored = numpy.array([5.0, 5.0]).view(Yields)
    assert observed_labels(stored, 0.5, rows=3) == [0, 1, 1]


def test_huge_shape_with_few_items_reads_them_all():
    # the shape asks for 10**12 items; only the reservation could trip on it
    huge = numpy.broadcast_to(numpy.float64(1), (10**12,)).view(Yields)
    assert observed_labels(huge, 0.5, rows=3) == [0, 1, 1]


class FailsMidway(numpy.ndarray):
    def __iter__(self):
        yield 1.0
        raise ValueError("iteration broke")


class InterruptedMidway(numpy.ndarray):
    def __iter__(self):
        yield 1.0
        raise KeyboardInterrupt("stop")


class ExitingItem:
    def __float__(self):
        raise SystemExit(3)


class YieldsExitingItem(numpy.ndarray):
    def __iter__(self):
        return iter([1.0, ExitingItem()])


def test_iteration_failure_is_rendered():
    broken = numpy.array([1.0, 0.0]).view(FailsMidway)
    pair = numpy.array([1.0, 0.0])
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, broken, 1, 1)) == "ValueError: iteration broke"


@pytest.mark.parametrize("cls, exception", [(InterruptedMidway, KeyboardInterrupt), (YieldsExitingItem, SystemExit)])
def test_exceptions_outside_exception_propagate_unchanged(cls, exception):
    array = numpy.array([1.0, 0.0]).view(cls)
    pair = numpy.array([1.0, 0.0])
    with pytest.raises(exception):
        _quorvane.data_bias_analyzer(pair, array, 1, 1)
    with pytest.raises(exception):
        _quorvane.model_bias_analyzer(pair, pair, array, 1, 1, 1)


def test_text_without_utf8_form_is_the_rendered_encoding_error():
    pair = numpy.array([1.0, 0.0])
    expected = rendered(lambda: "\ud800".encode("utf-8"))
    assert expected.startswith("UnicodeEncodeError: ")
    item = numpy.array(["\ud800", "a"])
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, item, 1, "a")) == expected
    argument = numpy.array(["b", "a"])
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, argument, 1, "\ud800")) == expected


def test_int_argument_beyond_64_bits_is_overflow_error():
    for array in (numpy.array([0.0, 1.0]), numpy.array([0, 1])):
        for argument in (2**63, -(2**63) - 1, 2**70):
            message = analyzer_error(lambda: _quorvane.data_bias_analyzer(array, array, 1, argument))
            assert message.startswith("OverflowError: ")


@pytest.mark.parametrize(
    "array, argument, message",
    [
        (numpy.array(["a", "b"]), 1, "string"),
        (numpy.array(["a", "b"]), None, "string"),
        (numpy.array(["a", "b"]), b"a", "string"),
        (numpy.array(["a", "b"], dtype=object), 1.0, "string"),
        (numpy.array([0.0, 1.0]), "1", "float"),
        (numpy.array([0.0, 1.0]), None, "float"),
        (numpy.array([0.0, 1.0]), numpy.int64(1), "float"),
        (numpy.array([0, 1]), "1", "float"),
        (numpy.array([0, 1]), numpy.float32(1.0), "float"),
        (numpy.array([0, 1]), [1], "float"),
    ],
    ids=["text-int", "text-none", "text-bytes", "object-float", "float-str", "float-none",
         "float-numpy-int", "int-str", "int-numpy-float32", "int-list"],
)
def test_argument_of_wrong_form(array, argument, message):
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(array, array, 1, argument)) == message


@pytest.mark.parametrize(
    "array",
    [
        numpy.array([True, False]),
        numpy.array([1, 0], dtype=numpy.uint8),
        numpy.array([1, 0], dtype=numpy.int8),
        numpy.array([1, 0], dtype=numpy.uint64),
        numpy.array([1.0, 0.0], dtype=numpy.float16),
        numpy.array([b"a", b"b"]),
        numpy.array([1.0, 0.0], dtype=object),
        numpy.array(["a", None], dtype=object),
        # not equivalent to the native float64 type, so of the text kind
        numpy.array([1.0, 0.0], dtype=numpy.dtype(numpy.float64).newbyteorder()),
    ],
    ids=["bool", "uint8", "int8", "uint64", "float16", "bytes", "object-floats", "object-none", "swapped-float64"],
)
def test_text_kind_items_that_are_not_str_fail_before_the_argument_is_examined(array):
    # an int argument would fail with "string": a bad item is reported first
    message = analyzer_error(lambda: _quorvane.data_bias_analyzer(numpy.array([0.0, 1.0]), array, 1, 1))
    assert message.startswith("TypeError: '")
    assert "cannot be converted to" in message


def test_numeric_item_error_wins_over_argument_error():
    rows = numpy.array([[1.0, 2.0], [3.0, 4.0]])
    expected = rendered(lambda: float(rows[0]))
    message = analyzer_error(lambda: _quorvane.data_bias_analyzer(numpy.array([0.0, 1.0]), rows, 1, "bad"))
    assert message == expected


@pytest.mark.parametrize("value", [1.0, 1, "a"], ids=["float", "int", "text"])
def test_zero_dimensional_array_fails_with_the_host_iteration_error(value):
    scalar = numpy.array(value)
    expected = rendered(lambda: iter(scalar))
    pair = numpy.array([0.0, 1.0])
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, scalar, 1, value)) == expected
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(scalar, pair, value, 1)) == expected
    assert analyzer_error(lambda: _quorvane.model_bias_analyzer(pair, pair, scalar, 1, 1, value)) == expected


def test_huge_broadcast_view_fails_with_the_item_conversion_error():
    view = numpy.broadcast_to(numpy.float64(1), (3, 10**12))
    expected = rendered(lambda: float(view[0]))
    pair = numpy.array([0.0, 1.0])
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, view, 1, 1)) == expected
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(view, pair, 1, 1)) == expected
    assert analyzer_error(lambda: _quorvane.model_bias_analyzer(pair, pair, view, 1, 1, 1)) == expected


@pytest.mark.filterwarnings("ignore:Conversion of an array with ndim > 0:DeprecationWarning")
def test_two_dimensional_rows_of_one_item_are_read_as_items():
    pair = numpy.array([1.0, 0.0, 1.0])
    column = numpy.array([[0.2], [0.9], [0.7]])
    try:
        float(column[0])
    except TypeError as error:  # NumPy 2 releases that no longer convert a one-item row to a float
        assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, column, 1, 0.5)) == f"TypeError: {error}"
        return
    assert_same_metrics(
        _quorvane.data_bias_analyzer(pair, numpy.array([[0.2], [0.9], [0.7]]), 1, 0.5),
        _quorvane.data_bias_analyzer(pair, numpy.array([0.2, 0.9, 0.7]), 1, 0.5),
    )


@pytest.mark.parametrize("dtype", [numpy.float64, numpy.int64, numpy.str_])
def test_empty_arrays_leave_a_facet_empty(dtype):
    empty = numpy.array([], dtype=dtype)
    argument = "a" if dtype is numpy.str_ else 1
    pair = numpy.array([0.0, 1.0])
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(empty, empty, argument, argument)) == "No deviation"
    assert (
        analyzer_error(lambda: _quorvane.model_bias_analyzer(empty, empty, empty, argument, argument, argument))
        == "no deviaton"
    )
    # beside a longer array the lengths are reported instead
    different = "Arrays have different lengths"
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(empty, pair, argument, 1)) == different
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(pair, empty, 1, argument)) == different
    assert analyzer_error(lambda: _quorvane.model_bias_analyzer(pair, pair, empty, 1, 1, argument)) == different


TEXT_ARRAY = numpy.array(["a", "b"])  # fails with "string" under an int argument
FLOAT_ARRAY = numpy.array([0.0, 1.0])  # fails with "float" under a str argument
INT_ARRAY = numpy.array([0, 1])


def test_data_bias_labels_ground_truth_before_feature():
    # both fail: the ground truth's error
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(TEXT_ARRAY, FLOAT_ARRAY, 1, "x")) == "float"
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(FLOAT_ARRAY, TEXT_ARRAY, "x", 1)) == "string"
    # only the feature fails
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(TEXT_ARRAY, FLOAT_ARRAY, 1, 1)) == "string"
    assert analyzer_error(lambda: _quorvane.data_bias_analyzer(INT_ARRAY, FLOAT_ARRAY, "x", 1)) == "float"


def test_model_bias_labels_predictions_then_ground_truth_then_feature():
    # each slot is (array, argument); the call takes three arrays, then three arguments
    def analyze(feature, truth, prediction):
        return analyzer_error(
            lambda: _quorvane.model_bias_analyzer(
                feature[0], truth[0], prediction[0], feature[1], truth[1], prediction[1]
            )
        )

    string_failure = (TEXT_ARRAY, 1)
    float_failure = (FLOAT_ARRAY, "x")
    overflow = (INT_ARRAY, 2**64)
    fine = (FLOAT_ARRAY, 1)
    assert analyze(feature=overflow, truth=float_failure, prediction=string_failure) == "string"
    assert analyze(feature=string_failure, truth=overflow, prediction=float_failure) == "float"
    assert analyze(feature=float_failure, truth=string_failure, prediction=fine) == "string"
    assert analyze(feature=string_failure, truth=fine, prediction=fine) == "string"
    assert analyze(feature=overflow, truth=fine, prediction=fine).startswith("OverflowError: ")


def random_arrays(seed):
    generator = numpy.random.default_rng(seed)
    return {
        "float64": generator.normal(size=257),
        "float32": generator.normal(size=257).astype(numpy.float32),
        "binary": generator.integers(0, 2, size=257).astype(numpy.float64),
        "int64": generator.integers(-5, 5, size=257) * 4294967296 + generator.integers(0, 2, size=257),
        "int16": generator.integers(-3, 4, size=257).astype(numpy.int16),
        "with_nan": numpy.where(generator.random(257) < 0.1, numpy.nan, generator.normal(size=257)),
    }


ARGUMENTS = {"float64": 0.0, "float32": 0.25, "binary": 1, "int64": 1, "int16": 1, "with_nan": -0.5}


@pytest.mark.parametrize("truth_name", ARGUMENTS.keys())
@pytest.mark.parametrize("feature_name", ["binary", "float64", "int16"])
def test_direct_and_iteration_paths_give_identical_results(feature_name, truth_name):
    arrays = random_arrays(7)
    feature, truth = arrays[feature_name], arrays[truth_name]
    prediction = arrays["float32"]
    args = (ARGUMENTS[feature_name], ARGUMENTS[truth_name])
    assert_same_metrics(
        _quorvane.data_bias_analyzer(feature, truth, *args),
        _quorvane.data_bias_analyzer(feature.view(Sub), truth.view(Sub), *args),
    )
    assert_same_metrics(
        _quorvane.model_bias_analyzer(feature, truth, prediction, *args, 0.25),
        _quorvane.model_bias_analyzer(feature.view(Sub), truth.view(Sub), prediction.view(Sub), *args, 0.25),
    )


def test_every_slot_labels_alike():
    arrays = random_arrays(11)
    feature, truth, prediction = arrays["float64"], arrays["int64"], arrays["with_nan"]

    # labels written out by the rules, then fed back as 0/1 arrays, which argument 1 labels
    # identically in either mode
    feature_labels = (feature >= 0.0).astype(numpy.float64)
    # two values in the low 32 bits: label mode, comparing all 64 bits
    truth_labels = (truth == 1).astype(numpy.float64)
    prediction_labels = (numpy.nan_to_num(prediction, nan=-numpy.inf) >= -0.5).astype(numpy.float64)
    assert len(set(truth & 0xFFFFFFFF)) == 2
    assert_same_metrics(
        _quorvane.data_bias_analyzer(feature, truth, 0.0, 1),
        _quorvane.data_bias_analyzer(feature_labels, truth_labels, 1, 1),
    )
    assert_same_metrics(
        _quorvane.model_bias_analyzer(feature, truth, prediction, 0.0, 1, -0.5),
        _quorvane.model_bias_analyzer(feature_labels, truth_labels, prediction_labels, 1, 1, 1),
    )
