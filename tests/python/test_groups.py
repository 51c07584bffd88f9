"""Every group of a feature in one pass: each group's dict is the one-call analyzer's on that group's
indicator column, bit for bit, for every kind of feature column, intersections, chunks and the
statistics records."""
import math
import pickle

import numpy
import pytest

import _quorvane
import quorvane
import quorvane.chunked
from quorvane.files.csv_files import TextColumn

from conftest import assert_same_bits

ROWS = 600


def _text(rng, n):
    return rng.choice(numpy.array(["north", "south", "east", "west", "centre"]), n)


def _integer(rng, n):
    return rng.integers(-3, 4, n)


def _floating(rng, n):
    # Missing cells are no group: tests/python/test_missing_values.py refuses and drops them.
    return rng.choice(numpy.array([0.5, 1.25, -2.0, -0.0]), n)


def _categorical(rng, n):
    return TextColumn(rng.integers(0, 3, n).astype(numpy.int32), ("low", "mid", "high"))


FEATURES = {"text": _text, "integer": _integer, "floating": _floating, "categorical": _categorical}


def _values(column):
    """The column as an array whose items compare to the group values."""
    return column.array() if isinstance(column, TextColumn) else column


def _indicator(column, value):
    values = _values(column)
    if isinstance(value, float) and math.isnan(value):
        return numpy.isnan(values)
    return values == value


def _expected(analyzer, features, value, *rest):
    """The one-call analyzer on the group's indicator (int64: int8 and bool read as text), or
    its error text."""
    columns = features if isinstance(features, list) else [features]
    values = value if isinstance(features, list) else (value,)
    indicator = numpy.ones(len(rest[0]), dtype=bool)
    for column, part in zip(columns, values):
        indicator &= _indicator(column, part)
    try:
        return analyzer(indicator.astype(numpy.int64), *rest)
    except TypeError as failure:
        return str(failure)


def _assert_same_result(got, expected, skip=()):
    if isinstance(expected, str):
        assert got == expected
        return
    assert not isinstance(got, str), got
    assert_same_bits({k: v for k, v in got.items() if k not in skip}, {k: v for k, v in expected.items() if k not in skip})


@pytest.fixture
def data():
    rng = numpy.random.default_rng(21)
    return {
        "features": {name: make(rng, ROWS) for name, make in FEATURES.items()},
        "second": _integer(rng, ROWS) % 2,
        "truth": rng.integers(0, 2, ROWS),
        "prediction": rng.integers(0, 2, ROWS),
    }


def _cases(data, kind, columns):
    feature = data["features"][kind]
    return feature if columns == 1 else [feature, data["second"]]


def _distinct(features):
    columns = features if isinstance(features, list) else [features]
    rows = list(zip(*(_values(column).tolist() for column in columns)))
    canonical = {tuple(math.nan if isinstance(v, float) and math.isnan(v) else v for v in row) for row in rows}
    return canonical if isinstance(features, list) else {row[0] for row in canonical}


@pytest.mark.parametrize("kind", sorted(FEATURES))
@pytest.mark.parametrize("columns", [1, 2])
def test_every_group_is_the_one_call_analyzer_on_its_indicator(data, kind, columns):
    features = _cases(data, kind, columns)
    truth, prediction = data["truth"], data["prediction"]
    pre = quorvane.data_bias_by_group(features, truth, 1)
    post = quorvane.model_bias_by_group(features, truth, prediction, 1, 1)
    assert set(pre) == _distinct(features) and list(pre) == list(post)
    for value in pre:
        _assert_same_result(pre[value], _expected(_quorvane.data_bias_analyzer, features, value, truth, 1, 1))
        _assert_same_result(
            post[value], _expected(_quorvane.model_bias_analyzer, features, value, truth, prediction, 1, 1, 1)
        )


@pytest.mark.parametrize("kind", ["text", "integer", "floating"])
@pytest.mark.parametrize("columns", [1, 2])
@pytest.mark.parametrize("chunk_rows", [ROWS, 97])
def test_uneven_chunks_give_the_one_call_counts_and_merged_entropy(data, kind, columns, chunk_rows):
    features = _cases(data, kind, columns)
    truth, prediction = data["truth"], data["prediction"]
    one_call = quorvane.model_bias_by_group(features, truth, prediction, 1, 1)
    chunked = quorvane.chunked.model_bias_by_group(features, truth, prediction, 1, 1, chunk_rows=chunk_rows)
    assert list(chunked) == list(one_call)
    # One chunk is one gather: every metric bit for bit. Merged chunks take the entropy index from
    # exact sums, which differ from the float walk by its rounding.
    merged = ("GeneralizedEntropy",) if chunk_rows < ROWS else ()
    for value, expected in one_call.items():
        _assert_same_result(chunked[value], expected, skip=merged)
        if merged and not isinstance(expected, str):
            assert chunked[value]["GeneralizedEntropy"] == pytest.approx(expected["GeneralizedEntropy"], rel=1e-5)
    data_chunked = quorvane.chunked.data_bias_by_group(features, truth, 1, chunk_rows=chunk_rows)
    for value, expected in quorvane.data_bias_by_group(features, truth, 1).items():
        _assert_same_result(data_chunked[value], expected)


def test_standard_errors_do_not_depend_on_the_chunks(data):
    feature, truth, prediction = data["features"]["text"], data["truth"], data["prediction"]
    whole = quorvane.ModelBiasByGroupStatistics.gather(feature, truth, prediction, 1, 1)
    chunked = quorvane.chunked.gather_model_bias_by_group_statistics(feature, truth, prediction, 1, 1, chunk_rows=71)
    errors = chunked.standard_errors()
    assert list(errors) == whole.groups
    for value, expected in whole.standard_errors().items():
        assert_same_bits(errors[value], expected)
        assert all(error > 0 for error in errors[value].values() if not math.isnan(error))


def test_groups_restrict_and_order_and_name_absent_ones(data):
    feature, truth = data["features"]["integer"], data["truth"]
    chosen = quorvane.data_bias_by_group(feature, truth, 1, groups=[3, 99, -3])
    assert list(chosen) == [3, 99, -3]
    everything = quorvane.data_bias_by_group(feature, truth, 1)
    _assert_same_result(chosen[3], everything[3])
    _assert_same_result(chosen[-3], everything[-3])
    assert chosen[99] == _expected(_quorvane.data_bias_analyzer, feature, 99, truth, 1, 1) == "No deviation"
    statistics = quorvane.DataBiasByGroupStatistics.gather(feature, truth, 1)
    assert statistics.finalise(groups=[99]) == {99: "No deviation"}


@pytest.mark.parametrize(
    "feature, expected",
    [
        (numpy.full(40, 7), {7}),  # a single group: facet d is empty
        (numpy.zeros(0, dtype=numpy.int64), set()),  # no rows: no groups
    ],
)
def test_a_single_group_or_no_rows(feature, expected):
    truth = numpy.arange(len(feature)) % 2
    pre = quorvane.data_bias_by_group(feature, truth, 1)
    post = quorvane.model_bias_by_group(feature, truth, truth, 1, 1)
    assert set(pre) == set(post) == expected
    for value in expected:
        assert pre[value] == _expected(_quorvane.data_bias_analyzer, feature, value, truth, 1, 1) == "No deviation"
        assert post[value] == _expected(_quorvane.model_bias_analyzer, feature, value, truth, truth, 1, 1, 1)


def test_nan_is_no_group(data):
    feature, truth = data["features"]["floating"].copy(), data["truth"]
    feature[::7] = math.nan
    with pytest.raises(quorvane.MissingValueError, match="column 'features': 86 missing values, the first at row 0"):
        quorvane.data_bias_by_group(feature, truth, 1)
    results = quorvane.data_bias_by_group(feature, truth, 1, missing="drop")
    assert not any(isinstance(value, float) and math.isnan(value) for value in results)
    kept = ~numpy.isnan(feature)
    assert list(results) == list(quorvane.data_bias_by_group(feature[kept], truth[kept], 1))
    # Asked for, NaN is a group without rows.
    assert quorvane.data_bias_by_group(feature, truth, 1, groups=[math.nan], missing="drop") == {
        math.nan: "No deviation"}


def test_a_group_in_one_chunk_only_counts_the_other_chunks_as_its_rest(data):
    truth, prediction = data["truth"], data["prediction"]
    feature = numpy.where(numpy.arange(ROWS) >= ROWS - 50, "late", "early")
    chunks = [(0, 200), (200, 200), (200, ROWS)]  # an empty chunk too
    total = None
    for start, stop in chunks:
        part = quorvane.ModelBiasByGroupStatistics.gather(
            feature[start:stop], truth[start:stop], prediction[start:stop], 1, 1, first_row=start
        )
        total = part if total is None else total.merge(part)
    assert total.rows == ROWS and total.groups == ["early", "late"]
    one_call = quorvane.model_bias_by_group(feature, truth, prediction, 1, 1)
    for value, metrics in total.finalise().items():
        _assert_same_result(metrics, one_call[value], skip=("GeneralizedEntropy",))


def test_records_round_trip_and_pickle(data):
    features = [data["features"]["floating"], data["features"]["text"]]
    statistics = quorvane.DataBiasByGroupStatistics.gather(features, data["truth"], 1)
    again = quorvane.DataBiasByGroupStatistics.from_bytes(statistics.to_bytes())
    assert again == statistics == pickle.loads(pickle.dumps(statistics))
    assert again.groups == statistics.groups and {value[0] for value in again.groups} == {0.5, 1.25, -2.0, 0.0}
    with pytest.raises(ValueError, match="not a record"):
        quorvane.ModelBiasByGroupStatistics.from_bytes(statistics.to_bytes())
    with pytest.raises(ValueError, match="not a record"):
        quorvane.DataBiasByGroupStatistics.from_bytes(statistics.to_bytes()[:-3])


def test_a_million_distinct_values():
    """Each group costs a fixed number of bytes; asked about a few groups, the others are one
    group, the rest of every chosen one."""
    rows = 1_000_000
    feature = numpy.arange(rows, dtype=numpy.int64)[::-1].copy()
    truth = (numpy.arange(rows) % 3 == 0).astype(numpy.int64)
    chosen = quorvane.data_bias_by_group(feature, truth, 1, groups=[5, 999_999])
    for value, metrics in chosen.items():
        _assert_same_result(metrics, _expected(_quorvane.data_bias_analyzer, feature, value, truth, 1, 1))
    # Records grow by the same bytes per group, whatever the rows.
    sizes = {k: len(quorvane.DataBiasByGroupStatistics.gather(feature[:k] % 100, truth[:k], 1).to_bytes()) for k in (1000, 10_000)}
    assert sizes[1000] == sizes[10_000]
    per_group = len(quorvane.DataBiasByGroupStatistics.gather(feature[:200], truth[:200], 1).to_bytes()) / 200
    assert per_group < 2048


def test_dask_gives_what_the_chunked_engine_gives(data):
    da = pytest.importorskip("dask.array")
    import quorvane.dask

    features = [data["features"]["integer"], data["second"]]
    truth, prediction = data["truth"], data["prediction"]
    as_dask = [da.from_array(column, chunks=(97,)) for column in (*features, truth, prediction)]
    got = quorvane.dask.gather_model_bias_by_group_statistics(
        as_dask[:2], as_dask[2], as_dask[3], 1, 1, scheduler="sync"
    )
    expected = quorvane.chunked.gather_model_bias_by_group_statistics(features, truth, prediction, 1, 1, chunk_rows=97)
    assert got == expected
    assert list(quorvane.dask.data_bias_by_group(as_dask[:2], as_dask[2], 1, scheduler="sync")) == expected.groups
