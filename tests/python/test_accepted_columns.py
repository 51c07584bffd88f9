"""Columns of different number kinds, and plain Python sequences, as the package's analyses take
them: the performance analyses and their gathers compare numbers as numbers (one element type for
both columns: float64 beside a float, else int64, booleans as 0/1), sequences become NumPy arrays,
and each result is, bit for bit, what _quorvane gives on the converted arrays. Paths may be str or
any path-like object."""
import os
import pathlib
import sqlite3

import numpy
import pytest

import _quorvane
import quorvane
from quorvane import chunked, history

from quorvane.input_error import InputError

from conftest import assert_same_bits

RNG = numpy.random.default_rng(41)
ROWS = 30
PRED = [int(value) for value in RNG.integers(0, 2, ROWS)]
TRUTH = [int(value) for value in RNG.integers(0, 2, ROWS)]
PROBABILITIES = [float(value) for value in RNG.random(ROWS)]

# (id, y_pred, y_true, the element type the performance analyses compare them as)
PAIRS = [
    ("int-pred-float-truth", numpy.array(PRED), numpy.array(TRUTH, dtype=float), numpy.float64),
    ("float-pred-int-truth", numpy.array(PROBABILITIES), numpy.array(TRUTH), numpy.float64),
    ("float32-float64", numpy.array(PROBABILITIES, dtype=numpy.float32), numpy.array(TRUTH, dtype=float),
     numpy.float64),
    ("int32-int64", numpy.array(PRED, dtype=numpy.int32), numpy.array(TRUTH), numpy.int64),
    ("int8-int16", numpy.array(PRED, dtype=numpy.int8), numpy.array(TRUTH, dtype=numpy.int16), numpy.int64),
    ("uint8-int64", numpy.array(PRED, dtype=numpy.uint8), numpy.array(TRUTH), numpy.int64),
    ("bool-float", numpy.array(PRED, dtype=bool), numpy.array(TRUTH, dtype=float), numpy.float64),
    ("bool-int", numpy.array(PRED, dtype=bool), numpy.array(TRUTH), numpy.int64),
    ("bool-bool", numpy.array(PRED, dtype=bool), numpy.array(TRUTH, dtype=bool), numpy.int64),
    ("list-ints-list-floats", PRED, [float(value) for value in TRUTH], numpy.float64),
    ("list-floats-numpy-int32", PROBABILITIES, numpy.array(TRUTH, dtype=numpy.int32), numpy.float64),
    ("tuple-ints-tuple-ints", tuple(PRED), tuple(TRUTH), numpy.int64),
    ("range-list-ints", range(ROWS), TRUTH, numpy.int64),
    ("list-bools-list-ints", [bool(value) for value in PRED], TRUTH, numpy.int64),
]
PERFORMANCE = ["model_performance_regression", "model_performance_classification",
               "model_performance_logisitic_regression"]


def outcome(call):
    """A call's result, or its exception's type and text."""
    try:
        return call()
    except Exception as error:  # compared as data
        return (type(error), str(error))


def assert_same_outcome(actual, expected):
    if isinstance(expected, dict) and isinstance(actual, dict):
        assert_same_bits(actual, expected)
    else:
        assert actual == expected


@pytest.mark.parametrize("name", PERFORMANCE)
@pytest.mark.parametrize("y_pred, y_true, common", [case[1:] for case in PAIRS], ids=[case[0] for case in PAIRS])
def test_performance_analyses_compare_numbers_of_any_kind(name, y_pred, y_true, common):
    pred, truth = numpy.asarray(y_pred).astype(common), numpy.asarray(y_true).astype(common)
    expected = getattr(_quorvane, name)(pred, truth)
    assert isinstance(expected, dict)
    assert_same_bits(getattr(quorvane, name)(y_pred, y_true), expected)


NUMPY_PAIRS = [case for case in PAIRS if all(isinstance(column, numpy.ndarray) for column in case[1:3])]


@pytest.mark.parametrize("y_pred, y_true", [case[1:3] for case in NUMPY_PAIRS], ids=[case[0] for case in NUMPY_PAIRS])
def test_an_accepted_numpy_pair_gives_what_it_gave(y_pred, y_true):
    """Where _quorvane already takes the NumPy pair as it is, converting changes no bit."""
    for name in PERFORMANCE:
        raw = outcome(lambda: getattr(_quorvane, name)(y_pred, y_true))
        if isinstance(raw, dict):
            assert_same_bits(getattr(quorvane, name)(y_pred, y_true), raw)


@pytest.mark.parametrize("y_pred, y_true, common", [case[1:] for case in PAIRS], ids=[case[0] for case in PAIRS])
def test_gathers_compare_numbers_of_any_kind(y_pred, y_true, common):
    pred, truth = numpy.asarray(y_pred).astype(common), numpy.asarray(y_true).astype(common)
    regression = quorvane.RegressionStatistics.gather(y_pred, y_true)
    assert_same_bits(regression.finalise(), _quorvane.model_performance_regression(pred, truth))
    assert_same_bits(regression.standard_errors(), quorvane.RegressionStatistics.gather(pred, truth).standard_errors())
    merged = quorvane.RegressionStatistics.gather(y_pred, y_true)
    spread = merged.gather_spread(y_true)
    assert_same_bits(merged.finalise(spread), quorvane.RegressionStatistics.gather(pred, truth).finalise(
        quorvane.RegressionStatistics.gather(pred, truth).gather_spread(truth)))
    classification = quorvane.ClassificationStatistics.gather(y_pred, y_true)
    assert_same_bits(classification.finalise(), _quorvane.model_performance_classification(pred, truth))
    logistic = quorvane.LogisticRegressionStatistics.gather(y_pred, y_true, 0.5)
    assert_same_bits(logistic.finalise(), _quorvane.model_performance_logisitic_regression(pred, truth, 0.5))


@pytest.mark.parametrize("y_pred, y_true, common", [case[1:] for case in PAIRS], ids=[case[0] for case in PAIRS])
def test_bias_analyses_take_sequences_as_their_numpy_arrays(y_pred, y_true, common):
    """The bias analyses label each column by itself: a sequence becomes its NumPy array, and
    element types are left as _quorvane reads them (a bool array is text there)."""
    feature, truth = numpy.asarray(y_pred), numpy.asarray(y_true)
    assert_same_outcome(outcome(lambda: quorvane.data_bias_analyzer(y_pred, y_true, 1, 1)),
                        outcome(lambda: _quorvane.data_bias_analyzer(feature, truth, 1, 1)))
    assert_same_outcome(outcome(lambda: quorvane.model_bias_analyzer(y_pred, y_true, y_pred, 1, 1, 1)),
                        outcome(lambda: _quorvane.model_bias_analyzer(feature, truth, feature, 1, 1, 1)))
    gathered = outcome(lambda: quorvane.DataBiasStatistics.gather(y_pred, y_true, 1, 1).finalise())
    assert_same_outcome(gathered, outcome(lambda: quorvane.DataBiasStatistics.gather(feature, truth, 1, 1).finalise()))


def test_text_sequences_are_text_columns():
    texts = ["a", "b", "a", "c"]
    assert_same_bits(quorvane.data_bias_analyzer(texts, (0, 1, 1, 0), "a", 1),
                     _quorvane.data_bias_analyzer(numpy.array(texts), numpy.array([0, 1, 1, 0]), "a", 1))


@pytest.mark.parametrize("name", PERFORMANCE)
def test_text_against_numbers_keeps_the_module_refusal(name):
    texts, numbers = numpy.array(["1", "0"]), numpy.array([1.0, 0.0])
    expected = outcome(lambda: getattr(_quorvane, name)(texts, numbers))
    assert expected[0] is ValueError
    assert outcome(lambda: getattr(quorvane, name)(["1", "0"], [1.0, 0.0])) == expected


def test_a_missing_item_of_a_sequence_follows_the_missing_policy():
    with pytest.raises(ValueError, match="y_true"):
        quorvane.model_performance_regression([1, 2, 3], [1.0, None, 3.0])
    assert_same_bits(quorvane.model_performance_regression([1, 2, 3], [1.0, None, 3.0], missing="drop"),
                     _quorvane.model_performance_regression(numpy.array([1.0, 3.0]), numpy.array([1.0, 3.0])))


@pytest.mark.parametrize("call, parameter", [
    (lambda mixed: quorvane.model_performance_classification(mixed, [1, 0, 1]), "y_pred"),
    (lambda mixed: quorvane.model_performance_regression([1.0, 0.0, 1.0], mixed), "y_true"),
    (lambda mixed: quorvane.data_bias_analyzer([1, 0, 1], mixed, 1, 1), "ground_truth_array"),
    (lambda mixed: quorvane.ClassificationStatistics.gather(mixed, [1, 0, 1]), "y_pred"),
], ids=["classification", "regression", "data-bias", "gather"])
@pytest.mark.parametrize("mixed", [[1, "0", 1], ("a", 2.5, "b"), [1.0, b"x", 0.0]], ids=["int-str", "str-float", "bytes"])
def test_a_sequence_mixing_kinds_is_refused_naming_its_parameter(call, parameter, mixed):
    with pytest.raises(TypeError) as refused:
        call(mixed)
    assert parameter in str(refused.value) and "numbers only or of texts only" in str(refused.value)


class OwnPath:
    """A path-like object that is neither str nor pathlib.Path."""

    def __init__(self, path):
        self._path = str(path)

    def __fspath__(self):
        return self._path


@pytest.mark.parametrize("spell", [str, pathlib.Path, OwnPath], ids=["str", "pathlib", "own-pathlike"])
def test_paths_may_be_str_or_path_like(spell, tmp_path):
    empty = tmp_path / "triage.sqlite"
    sqlite3.connect(empty).close()
    stored = history.read_history(spell(empty))
    assert stored.windows == [] and stored.path == empty
    with pytest.raises(InputError, match="absent"):
        history.read_history(spell(tmp_path / "absent.sqlite"))
    values = numpy.array([1.5, 2.5, 3.5])
    numpy.save(tmp_path / "values.npy", values)
    column = chunked.open_npy(spell(tmp_path / "values.npy"))
    assert column.path == os.fspath(tmp_path / "values.npy") and column.shape == (3,)


# (id, makes y_pred, makes y_true, the type compared as): Arrow-read columns beside other kinds.
ARROW_PAIRS = [
    ("pandas-bool-numpy-float", lambda pd, pa: pd.Series(PRED, dtype=bool),
     lambda pd, pa: numpy.array(TRUTH, dtype=float), numpy.float64),
    ("pandas-Int64-pandas-Float64", lambda pd, pa: pd.Series(PRED, dtype="Int64"),
     lambda pd, pa: pd.Series(TRUTH, dtype="Float64"), numpy.float64),
    ("pyarrow-int-numpy-int32", lambda pd, pa: pa.array(PRED),
     lambda pd, pa: numpy.array(TRUTH, dtype=numpy.int32), numpy.int64),
    ("pyarrow-float32-pyarrow-bool", lambda pd, pa: pa.array(PROBABILITIES, pa.float32()),
     lambda pd, pa: pa.array([bool(value) for value in TRUTH]), numpy.float64),
    ("pandas-int8-list-floats", lambda pd, pa: pd.Series(PRED, dtype="int8"),
     lambda pd, pa: [float(value) for value in TRUTH], numpy.float64),
]


@pytest.mark.parametrize("name", PERFORMANCE)
@pytest.mark.parametrize("make_pred, make_true, common", [case[1:] for case in ARROW_PAIRS],
                         ids=[case[0] for case in ARROW_PAIRS])
def test_arrow_columns_beside_other_number_kinds(name, make_pred, make_true, common):
    pd, pa = pytest.importorskip("pandas"), pytest.importorskip("pyarrow")
    y_pred, y_true = make_pred(pd, pa), make_true(pd, pa)
    pred, truth = (numpy.asarray(pa.array(column).to_numpy(zero_copy_only=False)).astype(common)
                   for column in (y_pred, y_true))
    assert_same_bits(getattr(quorvane, name)(y_pred, y_true), getattr(_quorvane, name)(pred, truth))
    gathered = {"model_performance_regression": quorvane.RegressionStatistics,
                "model_performance_classification": quorvane.ClassificationStatistics,
                "model_performance_logisitic_regression": quorvane.LogisticRegressionStatistics}[name]
    assert_same_bits(gathered.gather(y_pred, y_true).finalise(), getattr(_quorvane, name)(pred, truth))


def test_arrow_nulls_beside_another_number_kind_follow_the_missing_policy():
    pd = pytest.importorskip("pandas")
    y_pred = pd.Series([1, None, 0, 1], dtype="Int64")
    with pytest.raises(ValueError, match="y_pred"):
        quorvane.model_performance_classification(y_pred, numpy.array([1.0, 0.0, 0.0, 1.0]))
    assert_same_bits(quorvane.model_performance_classification(y_pred, numpy.array([1.0, 0.0, 0.0, 1.0]),
                                                               missing="drop"),
                     _quorvane.model_performance_classification(numpy.array([1.0, 0.0, 1.0]),
                                                                numpy.array([1.0, 0.0, 1.0])))
