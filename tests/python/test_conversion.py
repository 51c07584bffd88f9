"""Argument converters (array check, metric map, text vector, 32-bit float, text) and the result
converters, observed through the exported functions."""
import collections
import math

import numpy
import pytest

import _quorvane
from conftest import assert_f32_equal, assert_same_bits, f32
from hostile_values import IndexOnly, iterating_array

DATA_BIAS_KEYS = ["ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence", "LpNorm",
                  "TotalVarationDistance", "KolmorogvSmirnov"]
REGRESSION_KEYS = ["RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MaxError",
                   "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError"]
PASSED = '{"passed":true}'
X = numpy.array([1.0, 2.0])


def report(**values):
    complete = dict.fromkeys(DATA_BIAS_KEYS, 0.25)
    complete.update(values)
    return complete


def argument_error(call):
    with pytest.raises(TypeError) as caught:
        call()
    assert type(caught.value) is TypeError
    return str(caught.value)


class Outer:
    class Inner:
        pass


class QualnameRaises(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return type.__getattribute__(cls, name)


class QualnameNotText(type):
    def __getattribute__(cls, name):
        return 5 if name == "__qualname__" else type.__getattribute__(cls, name)


class Anonymous(metaclass=QualnameRaises):
    pass


class Numbered(metaclass=QualnameNotText):
    pass


class LooksLikeArray:
    def __array__(self, dtype=None):
        return numpy.array([1.0, 2.0])


# --- array check --------------------------------------------------------------------------------

@pytest.mark.parametrize("value, type_name", [
    ([1.0, 2.0], "list"),
    ((1.0,), "tuple"),
    (None, "NoneType"),
    (1.5, "float"),
    (numpy.float64(1.5), "float64"),
    (memoryview(b"ab"), "memoryview"),
    (LooksLikeArray(), "LooksLikeArray"),
    (Outer.Inner(), "Outer.Inner"),
    (Anonymous(), "<failed to extract type name>"),
    (Numbered(), "<failed to extract type name>"),
])
def test_non_array_is_refused_with_the_array_label(value, type_name):
    expected = f"'{type_name}' object cannot be converted to 'numpy.ndarray'"
    assert argument_error(lambda: _quorvane.model_performance_regression(value, X)) == \
        "argument 'y_pred': " + expected
    assert argument_error(lambda: _quorvane.model_performance_classification(X, y_true=value)) == \
        "argument 'y_true': " + expected
    assert argument_error(lambda: _quorvane.data_bias_analyzer(value, X, 1, 1)) == \
        "argument 'feature_array': " + expected


@pytest.mark.filterwarnings("ignore::DeprecationWarning", "ignore::PendingDeprecationWarning")
def test_array_subclasses_pass_the_check():
    class Plain(numpy.ndarray):
        pass

    for array in [numpy.matrix([[1.0], [2.0]]), numpy.ma.array([1.0, 2.0]), X.view(Plain),
                  numpy.array(["a", "b"]), numpy.array([[1.0, 2.0]]), numpy.array(1.0)]:
        try:
            _quorvane.model_performance_regression(array, X)
        except ValueError as error:  # the operation ran: the check let the array through
            assert str(error).startswith("Invalid arrays for y_pred and y_true: ")


# --- metric map ---------------------------------------------------------------------------------

@pytest.mark.parametrize("value, type_name", [
    ([("LpNorm", 1.0)], "list"),
    (None, "NoneType"),
    (collections.Counter().items(), "dict_items"),
    ("LpNorm", "str"),
])
def test_non_dict_is_refused_with_the_dict_label(value, type_name):
    assert argument_error(lambda: _quorvane.data_bias_runtime_check(value, report())) == \
        f"argument 'baseline': '{type_name}' object cannot be converted to 'dict'"
    assert argument_error(lambda: _quorvane.model_bias_runtime_check(report(), value)) == \
        f"argument 'latest': '{type_name}' object cannot be converted to 'dict'"


@pytest.mark.parametrize("key, type_name", [(1, "int"), (b"LpNorm", "bytes"), (None, "NoneType"),
                                            (("a",), "tuple")])
def test_dict_key_that_is_not_str_is_refused_with_the_text_label(key, type_name):
    assert argument_error(lambda: _quorvane.data_bias_runtime_check({key: 0.5}, report())) == \
        f"argument 'baseline': '{type_name}' object cannot be converted to 'str'"


def test_dict_value_without_float_conversion_carries_the_host_message():
    message = argument_error(lambda: _quorvane.data_bias_runtime_check(report(LpNorm="0.3"), report()))
    assert message.startswith("argument 'baseline': ") and "str" in message
    message = argument_error(lambda: _quorvane.data_bias_runtime_check(report(), report(LpNorm=None)))
    assert message.startswith("argument 'latest': ") and "NoneType" in message


def test_converter_type_error_text_comes_through_whole():
    class Refuses:
        def __float__(self):
            raise TypeError("bad\x00value \ud800")

    assert argument_error(lambda: _quorvane.data_bias_runtime_check({"x": Refuses()}, {})) == \
        "argument 'baseline': bad\x00value \ud800"


@pytest.mark.parametrize("value, expected", [
    (True, 1.0), (False, 0.0), (3, 3.0), (numpy.float32(0.1), f32(0.1)), (numpy.int64(2**24 + 1), 2.0**24),
    (0.1, f32(0.1)), (1e40, math.inf), (-1e40, -math.inf), (math.nan, math.nan), (-0.0, -0.0),
])
def test_dict_values_become_float32(value, expected):
    # A latest KlDivergence above its zero baseline fails with the value itself as the number.
    outcome = _quorvane.data_bias_partial_check(report(KlDivergence=0.0), report(KlDivergence=value),
                                                ["KlDivergence"])
    if math.isnan(expected) or expected <= 0.0:
        assert outcome == PASSED
    else:
        number = outcome.split("Execeed baseline by: ")[1].split('"')[0]
        assert_f32_equal(f32(float(number)), expected)  # the number text reads back as the value


def test_dict_subtypes_are_accepted():
    ordered = collections.OrderedDict(reversed(list(report().items())))
    defaulting = collections.defaultdict(float, report())

    class Custom(dict):
        def items(self):  # the walk reads the dict's own entries, not an override
            raise AssertionError("not called")

    for baseline in [ordered, defaulting, Custom(report())]:
        assert _quorvane.data_bias_runtime_check(baseline, report()) == PASSED


def test_later_of_two_equal_keys_wins():
    class Same(str):
        def __hash__(self):
            return id(self)

        def __eq__(self, other):
            return self is other

    latest = report()
    latest[Same("LpNorm")] = 5.0  # a second key with the same text, inserted later
    outcome = _quorvane.data_bias_partial_check(report(), latest, ["LpNorm"])
    assert outcome == '{"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 4.75"}}'


class Mutates:
    """A value whose float conversion changes the dict that holds it."""

    def __init__(self, change):
        self.change = change

    def __float__(self):
        self.change()
        return 0.25


def dict_changing(change_for):
    d = report()
    d["ClassImbalance"] = Mutates(lambda: change_for(d))
    return d


@pytest.mark.parametrize("change, text", [
    (lambda d: d.__setitem__("Added", 1.0), "dictionary changed size during iteration"),
    (lambda d: d.pop("LpNorm"), "dictionary changed size during iteration"),
    (lambda d: (d.pop("LpNorm"), d.__setitem__("Added", 1.0)), "dictionary keys changed during iteration"),
    (lambda d: (d.pop("ClassImbalance"), d.__setitem__("Added", 1.0)), "dictionary keys changed during iteration"),
])
def test_dict_changed_by_its_own_value_is_an_internal_fault(change, text):
    with pytest.raises(BaseException) as caught:
        _quorvane.data_bias_runtime_check(dict_changing(change), report())
    assert not isinstance(caught.value, Exception)
    assert type(caught.value).__module__ == "_quorvane"
    assert str(caught.value) == text
    assert _quorvane.data_bias_runtime_check(report(), report()) == PASSED  # the module stays usable


def test_value_rewritten_in_place_is_no_fault():
    latest = report()
    latest["ClassImbalance"] = Mutates(lambda: latest.__setitem__("KlDivergence", 9.0))
    # KlDivergence comes after ClassImbalance in the dict: its new value is the one read.
    assert _quorvane.data_bias_partial_check(report(), latest, ["KlDivergence"]) == \
        '{"passed":false,"failReport":{"KlDivergence":"Execeed baseline by: 8.75"}}'


# --- vector of texts ----------------------------------------------------------------------------

def test_str_is_refused_as_a_sequence_of_texts():
    message = argument_error(lambda: _quorvane.data_bias_partial_check(report(), report(), "ClassImbalance"))
    assert message.startswith("argument 'metrics': ")
    assert "cannot be converted" not in message

    class Name(str):
        pass

    assert argument_error(lambda: _quorvane.model_performance_runtime_entry_partial(
        "LinearRegression", {}, {}, Name("RSquared"))).startswith("argument 'evaluation_metrics': ")


@pytest.mark.parametrize("value, type_name", [(5, "int"), (None, "NoneType"), ({"LpNorm": 1}, "dict"),
                                              ({"LpNorm"}, "set"),
                                              (iter(["LpNorm"]), type(iter([])).__qualname__)])
def test_non_sequence_is_refused_with_the_sequence_label(value, type_name):
    assert argument_error(lambda: _quorvane.data_bias_partial_check(report(), report(), value)) == \
        f"argument 'metrics': '{type_name}' object cannot be converted to 'Sequence'"


@pytest.mark.parametrize("item, type_name", [(5, "int"), (b"LpNorm", "bytes"), (None, "NoneType")])
def test_sequence_item_that_is_not_str_is_refused_with_the_text_label(item, type_name):
    assert argument_error(lambda: _quorvane.data_bias_partial_check(report(), report(), ["LpNorm", item])) == \
        f"argument 'metrics': '{type_name}' object cannot be converted to 'str'"


class LengthRaises:
    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, index):
        if index < 2:
            return "LpNorm"
        raise IndexError(index)


class IterationRaises:
    def __len__(self):
        return 3

    def __getitem__(self, index):
        if index == 0:
            return "LpNorm"
        raise KeyError("broken")


@pytest.mark.parametrize("metrics, selects", [
    (("LpNorm",), True), (["LpNorm", "LpNorm"], True), ([], False), (numpy.array(["LpNorm"]), True),
    (collections.deque(["LpNorm"]), True), (LengthRaises(), True),
], ids=["tuple", "repeats", "empty", "str array", "deque", "length raises"])
def test_sequences_of_str_are_accepted(metrics, selects):
    outcome = _quorvane.data_bias_partial_check(report(LpNorm=1.0), report(LpNorm=2.0), metrics)
    assert outcome == ('{"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 1"}}' if selects else PASSED)


def test_iteration_failure_of_the_sequence_passes_unchanged():
    with pytest.raises(KeyError, match="broken"):
        _quorvane.data_bias_partial_check(report(), report(), IterationRaises())


# --- 32-bit float and text ----------------------------------------------------------------------

def test_model_type_must_be_str():
    for value, type_name in [(5, "int"), (b"LinearRegression", "bytes"), (None, "NoneType")]:
        assert argument_error(lambda: _quorvane.model_performance_runtime_entry_full(value, {}, {})) == \
            f"argument 'model_type': '{type_name}' object cannot be converted to 'str'"

    class Name(str):
        pass

    with pytest.raises(ValueError, match="^Invalid baseline report: Invalid regression report$"):
        _quorvane.model_performance_runtime_entry_full(Name("LinearRegression"), {}, {})


@pytest.mark.parametrize("call", [
    lambda: _quorvane.model_performance_runtime_entry_full("Linear\ud800", {}, {}),
    lambda: _quorvane.data_bias_runtime_check({"\udcff": 1.0}, {}),
    lambda: _quorvane.data_bias_partial_check(report(), report(), ["LpNorm", "\ud800"]),
])
def test_str_without_utf8_form_raises_the_encoding_error_unchanged(call):
    with pytest.raises(UnicodeEncodeError) as caught:
        call()
    assert not str(caught.value).startswith("argument")


# --- results ------------------------------------------------------------------------------------

def test_metric_map_comes_back_as_dict_of_exact_float32_values():
    result = _quorvane.model_performance_regression(numpy.array([0.0]), numpy.array([0.1]))
    assert type(result) is dict
    assert sorted(result) == sorted(REGRESSION_KEYS)
    assert all(type(k) is str and type(v) is float for k, v in result.items())
    assert result["MeanAbsoluteError"] == 0.10000000149011612


def test_document_comes_back_as_str():
    outcome = _quorvane.data_bias_runtime_check(report(), report())
    assert type(outcome) is str and outcome == PASSED


# ---------------------------------------------------------------- one float conversion on every interpreter
# Each case below once gave different answers on PyPy and CPython; both legs now expect the same.


class FloatOfItsOwn(float):
    """A float whose __float__ tells another value: its own value is what counts."""

    def __float__(self):
        return 99.0


class TextWithFloat(str):
    def __float__(self):
        return 1.5


class BytesWithFloat(bytes):
    def __float__(self):
        return 1.5


def regression_error(y_true):
    with pytest.raises(ValueError) as caught:
        _quorvane.model_performance_regression(numpy.array([1.0, 2.0]), y_true)
    return str(caught.value)


@pytest.mark.parametrize("y_true, type_name", [
    (numpy.array(["1.5", "2"]), "numpy.str_"),
    (numpy.array(["a", "b"]), "numpy.str_"),
    (numpy.array([b"1.5", b"2"]), "numpy.bytes_"),
    (numpy.array(["1.5", 2.0], dtype=object), "str"),
    (numpy.array([b"1.5", 2.0], dtype=object), "bytes"),
    (numpy.array([TextWithFloat("1.5"), 2.0], dtype=object), "TextWithFloat"),
    (numpy.array([BytesWithFloat(b"1.5"), 2.0], dtype=object), "BytesWithFloat"),
], ids=["str-numbers", "str-letters", "bytes", "object-str", "object-bytes", "str-subclass-with-float",
        "bytes-subclass-with-float"])
def test_text_items_are_never_read_as_numbers(y_true, type_name):
    # y_true is read under the floating kind of y_pred, item by item
    assert regression_error(y_true) == (
        f"Invalid arrays for y_pred and y_true: TypeError: must be real number, not {type_name}")


def test_text_items_are_refused_in_labelling_too():
    feature = iterating_array([0.0, 1.0, 2.0], script=[0.0, "1", 2.0])
    with pytest.raises(TypeError) as caught:
        _quorvane.data_bias_analyzer(feature, numpy.array([1.0, 0.0, 1.0]), 1.0, 1)
    assert str(caught.value) == "TypeError: must be real number, not str"


@pytest.mark.parametrize("value, type_name", [
    (numpy.str_("0.1"), "numpy.str_"), (numpy.bytes_(b"0.1"), "numpy.bytes_"), (TextWithFloat("0.1"), "TextWithFloat"),
    (type("N" * 60, (), {})(), "N" * 50),
])
def test_text_threshold_is_refused_with_the_type_name(value, type_name):
    assert argument_error(lambda: _quorvane.data_bias_runtime_check(report(), report(), value)) == (
        f"argument 'threshold': must be real number, not {type_name}")
    assert argument_error(lambda: _quorvane.data_bias_runtime_check(report(LpNorm=value), report())) == (
        f"argument 'baseline': must be real number, not {type_name}")


@pytest.mark.parametrize("dtype", [numpy.float64, numpy.int64])
@pytest.mark.parametrize("iterate", [False, True], ids=["in-memory", "iterated"])
def test_float_subclass_label_counts_by_its_own_value(dtype, iterate):
    feature = numpy.array([0.0, 99.0, 3.0, 0.0]).astype(dtype)
    if iterate:
        feature = iterating_array(feature)
    truth = numpy.array([1.0, 0.0, 1.0, 0.0])
    # threshold 1.5 (1 for integers): facet a is rows 1 and 2; its __float__, 99, would leave row 1 alone
    expected = _quorvane.data_bias_analyzer(feature, truth, 1.5, 1)
    assert expected["ClassImbalance"] == 0.0
    assert_same_bits(_quorvane.data_bias_analyzer(feature, truth, FloatOfItsOwn(1.5), 1), expected)


def test_float_subclass_threshold_and_value_count_by_their_own_value():
    y_pred, y_true = numpy.array([0.3, 0.9]), numpy.array([1.0, 0.0])
    assert_same_bits(_quorvane.model_performance_logisitic_regression(y_pred, y_true, FloatOfItsOwn(0.2)),
                     _quorvane.model_performance_logisitic_regression(y_pred, y_true, 0.2))
    assert _quorvane.data_bias_partial_check(report(KlDivergence=FloatOfItsOwn(1.0)), report(KlDivergence=1.0),
                                             ["KlDivergence"]) == PASSED


@pytest.mark.parametrize("index, expected", [(3, 3.0), (-2, -2.0), (0, 0.0), (2 ** 24 + 1, 2.0 ** 24),
                                             (2 ** 200, math.inf)])
def test_object_with_only_index_is_a_number(index, expected):
    # as a metric value: a latest KlDivergence above its zero baseline fails with its own value
    outcome = _quorvane.data_bias_partial_check(report(KlDivergence=0.0), report(KlDivergence=IndexOnly(index)),
                                                ["KlDivergence"])
    if expected <= 0.0:
        assert outcome == PASSED
    else:
        number = outcome.split("Execeed baseline by: ")[1].split('"')[0]
        assert_f32_equal(f32(float(number)), expected)
    # as a threshold, and as an array item
    assert (_quorvane.data_bias_runtime_check(report(LpNorm=1.0), report(LpNorm=3.5), IndexOnly(index))
            == _quorvane.data_bias_runtime_check(report(LpNorm=1.0), report(LpNorm=3.5), index))
    feature = iterating_array([0.0, 1.0, 2.0], script=[0.0, IndexOnly(1), 2.0])
    truth = numpy.array([1.0, 0.0, 1.0])
    assert_same_bits(_quorvane.data_bias_analyzer(feature, truth, 1.0, 1),
                     _quorvane.data_bias_analyzer(numpy.array([0.0, 1.0, 2.0]), truth, 1.0, 1))


def test_object_with_only_index_keeps_the_index_errors():
    with pytest.raises(OverflowError) as caught:
        _quorvane.data_bias_runtime_check(report(), report(), IndexOnly(10 ** 400))
    assert str(caught.value) == "int too large to convert to float"
    assert argument_error(lambda: _quorvane.data_bias_runtime_check(report(), report(), IndexOnly(1.5))) == (
        "argument 'threshold': __index__ returned non-int (type float)")
