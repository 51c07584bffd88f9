"""Plain numpy.ndarray arguments are read straight from memory (numeric and text arrays) or through
their item pointers (object arrays); anything else, such as a subclass with its own iteration, is
read item by item through iteration. Both readings must give the same results, bit for bit, and the same errors,
message for message, from every analysis: for each element type, for contiguous, strided, reversed,
unaligned and broadcast views, for empty arrays and for edge values."""
import itertools
import math
import struct

import numpy
import pytest

import _quorvane
import quorvane
from hostile_values import Boom, RaisingFloat, TextSubclass

SIZE = 48
DTYPES = [numpy.float64, numpy.float32, numpy.int16, numpy.int32, numpy.int64]


class Sub(numpy.ndarray):
    """Iterates by a method of its own (which gives ndarray's items), so the module reads it through iteration."""

    def __iter__(self):
        return numpy.ndarray.__iter__(self)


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
    if direct[0] == "error" or not isinstance(direct[1], dict):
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


def non_native_order(values):
    return values.astype(values.dtype.newbyteorder())


# Small integers every element type holds exactly: a three-valued feature (threshold mode), 0/1
# truth and prediction (label mode), and y values for the performance analyses. Equal values must
# give equal results whatever the element type and layout. An array in the other byte order is of
# none of the numeric element types (the kind is the descriptor's), so it is never read as numbers.
SMALL_VALUES = numpy.random.default_rng(12).integers(0, 6, (4, 300))
EQUAL_VALUE_CALLS = {
    "data_bias": (_quorvane.data_bias_analyzer, (SMALL_VALUES[0] % 3, SMALL_VALUES[1] % 2), (1, 1)),
    "model_bias": (_quorvane.model_bias_analyzer,
                   (SMALL_VALUES[0] % 3, SMALL_VALUES[1] % 2, SMALL_VALUES[2] % 2), (1, 1, 1)),
    "regression": (_quorvane.model_performance_regression, (SMALL_VALUES[2], SMALL_VALUES[3] + 1), ()),
    "classification": (_quorvane.model_performance_classification, (SMALL_VALUES[2] % 2, SMALL_VALUES[1] % 2), ()),
    "logistic_regression": (_quorvane.model_performance_logisitic_regression,
                            (SMALL_VALUES[2] % 2, SMALL_VALUES[1] % 2), (0.5,)),
}
LAYOUTS = [contiguous, strided, reversed_view]


@pytest.mark.parametrize("layout", LAYOUTS, ids=[layout.__name__ for layout in LAYOUTS])
@pytest.mark.parametrize("dtype", DTYPES, ids=[numpy.dtype(d).name for d in DTYPES])
@pytest.mark.parametrize("analysis", list(EQUAL_VALUE_CALLS))
def test_equal_values_give_equal_results_in_every_element_type_and_layout(analysis, dtype, layout):
    function, columns, extra = EQUAL_VALUE_CALLS[analysis]
    expected = function(*(values.astype(numpy.int64) for values in columns), *extra)
    actual = outcome(function, *(layout(values.astype(dtype)) for values in columns), *extra)
    assert_same_outcome(actual, ("result", expected))


@pytest.mark.parametrize("dtype", DTYPES, ids=[numpy.dtype(d).name for d in DTYPES])
@pytest.mark.parametrize("analysis", list(EQUAL_VALUE_CALLS))
def test_the_other_byte_order_is_never_read_as_numbers(analysis, dtype):
    function, columns, extra = EQUAL_VALUE_CALLS[analysis]
    swapped = check_both_paths(function, tuple(non_native_order(values.astype(dtype)) for values in columns), extra)
    assert swapped[0] == "error"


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


# --- text and object columns ------------------------------------------------------------------
# Texts as NumPy stores them: trailing NULs are padding (dropped when an item is read), embedded
# NULs stay.
TEXTS = ["female", "male", "", "fe\x00male", "female\x00", "\x00", "f\u00e9male", "\U0001F600", "FEMALE",
         "\u4e2d\u6587", " male", "male\x00\x00"]
# Label arguments: hits, misses, the empty text, NULs (an argument ending in one never matches),
# non-ASCII, longer than any item, a str subclass, and arguments of the wrong type or without UTF-8.
TEXT_ARGUMENTS = ["female", "male", "", "\x00", "female\x00", "fe\x00male", "fe\x00", "f\u00e9male",
                  "\U0001F600", "\u4e2d\u6587", "femalefemale", TextSubclass("male"), numpy.str_("female"), 1,
                  b"male", None, "\ud800"]


def texts(seed, dtype="U8"):
    rng = numpy.random.default_rng(seed)
    return numpy.array([TEXTS[i] for i in rng.integers(0, len(TEXTS), SIZE)], dtype=dtype)


def binary(seed):
    return numpy.random.default_rng(seed).integers(0, 2, SIZE).astype(numpy.float64)


def swapped(values):
    """The other byte order: numbers are read by iteration, texts in place with their units swapped."""
    return values.astype(values.dtype.newbyteorder())


def swapped_strided_reversed(values):
    return strided(swapped(values))[::-1]


def as_bytes_record(gather):
    return lambda *args: gather(*args).to_bytes()


GATHER_DATA_BIAS = as_bytes_record(quorvane.DataBiasStatistics.gather)
GATHER_MODEL_BIAS = as_bytes_record(quorvane.ModelBiasStatistics.gather)
GATHER_PROFILE = as_bytes_record(quorvane.ColumnProfile.gather)
GATHER_REGRESSION = as_bytes_record(quorvane.RegressionStatistics.gather)


def labelled_readings(column, numbers, argument):
    """Every call that labels `column` under `argument`: each labelled position of both analyzers,
    one-call and gathered."""
    return [
        (_quorvane.data_bias_analyzer, (column, numbers), (argument, 1)),
        (_quorvane.data_bias_analyzer, (numbers, column), (1, argument)),
        (_quorvane.model_bias_analyzer, (column, numbers, numbers[::-1]), (argument, 1, 1)),
        (_quorvane.model_bias_analyzer, (numbers, column, numbers[::-1]), (1, argument, 1)),
        (_quorvane.model_bias_analyzer, (numbers, numbers[::-1], column), (1, 1, argument)),
        (GATHER_DATA_BIAS, (column, numbers), (argument, 1)),
        (GATHER_MODEL_BIAS, (numbers, numbers[::-1], column), (1, 1, argument)),
    ]


def performance_readings(column, numbers):
    """Every call that reads `column` as a number or refuses it: the regression reads each array
    under the other's element kind, so a text column beside a numeric one is read item by item."""
    return [
        (GATHER_PROFILE, (column,), ()),
        (_quorvane.model_performance_regression, (numbers, column), ()),
        (_quorvane.model_performance_regression, (column, numbers), ()),
        (_quorvane.model_performance_regression, (column, column), ()),
        (_quorvane.model_performance_classification, (column, column), ()),
        (_quorvane.model_performance_classification, (numbers, column), ()),
        (_quorvane.model_performance_logisitic_regression, (numbers, column), ()),
        (GATHER_REGRESSION, (numbers, column), ()),
    ]


def check_every_reading(column, numbers, arguments):
    outcomes = []
    for argument in arguments:
        for function, arrays, extra in labelled_readings(column, numbers, argument):
            outcomes.append(check_both_paths(function, arrays, extra))
    for function, arrays, extra in performance_readings(column, numbers):
        outcomes.append(check_both_paths(function, arrays, extra))
    return outcomes


TEXT_VIEWS = VIEWS + [swapped, swapped_strided_reversed]


@pytest.mark.parametrize("view", TEXT_VIEWS, ids=[view.__name__ for view in TEXT_VIEWS])
@pytest.mark.parametrize("dtype", ["U8", "U3", "U1"])
def test_str_columns_read_alike_on_both_paths(dtype, view):
    column = view(texts(20, dtype))
    numbers = view(binary(21))
    outcomes = check_every_reading(column, numbers, TEXT_ARGUMENTS)
    if view not in (empty, broadcast) and dtype == "U8":
        assert any(outcome[0] == "result" for outcome in outcomes)  # labels that hit, not only errors


def test_str_labels_follow_the_item_texts():
    # The padding rules themselves, on the in-place path: trailing NULs are no part of an item's
    # text, embedded ones are.
    feature = numpy.array(["ab", "ab\x00", "a\x00b", "", "a", "ab"], dtype="U4")
    truth = numpy.array([1, 1, 0, 0, 1, 0], dtype=numpy.int64)
    expected = {"ab": [1, 1, 0, 0, 0, 1], "a\x00b": [0, 0, 1, 0, 0, 0], "": [0, 0, 0, 1, 0, 0]}
    for argument, labels in expected.items():
        reference = outcome(_quorvane.data_bias_analyzer, numpy.array(labels, dtype=numpy.int64), truth, 1, 1)
        assert_same_outcome(outcome(_quorvane.data_bias_analyzer, feature, truth, argument, 1), reference)
    for argument in ("ab\x00", "a\x00", "\x00", "abcde"):
        with pytest.raises(TypeError, match="^No deviation$"):
            _quorvane.data_bias_analyzer(feature, truth, argument, 1)


def code_points(rows, width=None):
    """A str array built from raw code points, so it can hold what no str literal can."""
    width = width or max(1, max(len(row) for row in rows))
    units = numpy.zeros((len(rows), width), dtype=numpy.uint32)
    for index, row in enumerate(rows):
        units[index, :len(row)] = row
    return units.view(f"U{width}").reshape(len(rows))


A, B = ord("a"), ord("b")
# Items without a UTF-8 text, at the front, in the middle and at the end: lone surrogates (the
# interpreter's own encoding error, whose wording differs between interpreters for some runs of
# them) and code points beyond U+10FFFF (which the interpreter cannot even make an item of).
UNREADABLE_TEXTS = {
    "lone surrogate first": [[0xD800]] + [[A]] * 7,
    "lone surrogate inside an item": [[A], [B], [A, 0xDFFF, B], [A], [B], [A], [B], [A]],
    "surrogate pair": [[A], [B], [0xD800, 0xDC00], [A], [B], [A], [B], [A]],
    "reversed surrogate pair": [[A], [B], [0xDC00, 0xD800], [A], [B], [A], [B], [A]],
    "two surrogates apart": [[A], [0xDBFF, B, 0xDFFF], [A], [B], [A], [B], [A], [A]],
    "surrogate last": [[A], [B]] * 3 + [[A], [B, 0xDFFF]],
    "beyond U+10FFFF first": [[0x110000]] + [[A], [B]] * 3 + [[A]],
    "beyond U+10FFFF inside": [[A], [B], [A], [B, 0xFFFFFFFF], [A], [B], [A], [B]],
    "largest code point": [[A], [B], [0x10FFFF], [A], [B], [A], [B], [A]],
}


@pytest.mark.parametrize("view", TEXT_VIEWS, ids=[view.__name__ for view in TEXT_VIEWS])
@pytest.mark.parametrize("rows", list(UNREADABLE_TEXTS.values()), ids=list(UNREADABLE_TEXTS))
def test_str_items_without_utf8_fail_alike_on_both_paths(rows, view):
    column = view(code_points(rows))
    numbers = view(numpy.array([1.0, 0.0] * (len(rows) // 2)))
    check_every_reading(column, numbers, ["a", 1])


BYTES_COLUMNS = {
    "texts": [b"female", b"male", b"", b"fe\x00male", b"male\x00"] * 2,
    "invalid UTF-8": [b"\xff", b"male", b"\xc3", b"\xed\xa0\x80", b"a"] * 2,
    "all empty": [b""] * 10,
}


@pytest.mark.parametrize("view", TEXT_VIEWS, ids=[view.__name__ for view in TEXT_VIEWS])
@pytest.mark.parametrize("items", list(BYTES_COLUMNS.values()), ids=list(BYTES_COLUMNS))
def test_bytes_columns_read_alike_on_both_paths(items, view):
    # Their items are numpy.bytes_, which no reading takes: the text reading refuses the first,
    # and so does the number reading.
    column = view(numpy.array(items))
    numbers = view(numpy.array([1.0, 0.0] * (len(items) // 2)))
    check_every_reading(column, numbers, ["male", b"male", 1])


OBJECT_COLUMNS = {
    "texts": lambda: list(texts(22, "U8")),
    "str items": lambda: [str(text) for text in texts(23, "U8")],
    "str subclass items": lambda: [TextSubclass(text) for text in texts(24, "U8")],
    "None among texts": lambda: ["female", "male"] * 3 + [None] + ["male"] * 3,
    "int among texts": lambda: ["female", "male", 3] + ["male"] * 5,
    "bytes among texts": lambda: ["female", b"male"] + ["male"] * 6,
    "lone surrogate": lambda: ["female", "male", "a\ud800b"] + ["male"] * 5,
    "numbers": lambda: [0.5, 1, numpy.float32(0.25), numpy.float64(2.0), numpy.int64(4), True, 3.0, -1.5],
    "number that refuses": lambda: [0.5, 1.0, RaisingFloat(), 2.0] * 2,
    "text among numbers": lambda: [0.5, 1.0, "2.0", 3.0] * 2,
    "all None": lambda: [None] * 8,
}
OBJECT_VIEWS = [contiguous, strided, reversed_view, broadcast, empty]


def object_column(items):
    column = numpy.empty(len(items), dtype=object)
    column[:] = items
    return column


@pytest.mark.parametrize("view", OBJECT_VIEWS, ids=[view.__name__ for view in OBJECT_VIEWS])
@pytest.mark.parametrize("items", list(OBJECT_COLUMNS.values()), ids=list(OBJECT_COLUMNS))
def test_object_columns_read_alike_on_both_paths(items, view):
    values = items()
    column = view(object_column(values))
    numbers = view(binary(25)[:len(values)])
    check_every_reading(column, numbers, ["female", "male", "", 1])


class ChangingFloat:
    """A number whose own conversion changes the array being read (held in `target[0]`)."""

    def __init__(self, target, change, value=1.0):
        self.target = target
        self.change = change
        self.value = value

    def __float__(self):
        self.change(self.target[0])
        return self.value


def replace_later_item(array):
    array[-1] = 7.5


def replace_later_item_with_text(array):
    array[-1] = "seven"


def reshape_to_rows(array):
    array.shape = (len(array) // 2, 2)


def shrink(array):
    array.resize(3, refcheck=False)


def grow(array):
    array.resize(10, refcheck=False)


@pytest.mark.parametrize("change", [replace_later_item, replace_later_item_with_text, reshape_to_rows, shrink, grow])
def test_object_arrays_changed_while_read_read_alike_on_both_paths(change):
    # Each item is taken from the array as it stands when its turn comes, as iteration takes it.
    # (Beside a number column the reading ends in "Data of type String is not supported" for the
    # other array, unless an item of this one fails first.)
    def run(subclass):
        target = []
        column = (Sub if subclass else numpy.ndarray)((6,), dtype=object)  # owns its items, so it can resize
        column[:] = [0.5, ChangingFloat(target, change), 2.0, 3.0, 4.0, 5.0]
        target.append(column)
        numbers = numpy.arange(6.0)
        return outcome(_quorvane.model_performance_regression, numbers, column)

    assert_same_outcome(run(False), run(True))


def test_str_arrays_beside_numbers_are_refused_as_numbers():
    # The text of a str item refused as a number, the same on both interpreters.
    numbers = numpy.array([1.0, 2.0])
    for column, name in ((numpy.array(["1.5", "2"]), "numpy.str_"), (numpy.array([b"1.5", b"2"]), "numpy.bytes_"),
                         (object_column(["1.5", 2.0]), "str")):
        with pytest.raises(ValueError) as error:
            _quorvane.model_performance_regression(numbers, column)
        assert str(error.value) == f"Invalid arrays for y_pred and y_true: TypeError: must be real number, not {name}"


@pytest.mark.parametrize("raising", [Boom, KeyboardInterrupt])
def test_an_object_item_that_raises_ends_the_reading_alike(raising):
    column = object_column([0.5, RaisingFloat(raising), 2.0])
    numbers = numpy.arange(3.0)
    if raising is KeyboardInterrupt:
        for array in (column, column.view(Sub)):
            with pytest.raises(KeyboardInterrupt):
                _quorvane.model_performance_regression(numbers, array)
    else:
        check_both_paths(_quorvane.model_performance_regression, (numbers, column))
