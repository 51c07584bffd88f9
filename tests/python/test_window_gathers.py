"""Windows gathered at once on a pool of threads, or every window of an analysis in one native call,
give what one window after another gives: the same statistics of every analysis of every window, in
window order, and the first window's error in that order; and their standard errors, taken at once,
each window's own."""
import functools
import gc
import threading

import numpy
import pytest

from quorvane.analyses.statistics import RegressionStatistics
from quorvane.command import cli, gathering
from quorvane.command import run as run_module
from quorvane.input_error import InputError

DAY = 86_400
MONITOR = '''output = "out"
history = "history.sqlite"
[baseline]
first = 2
[data]
path = "visits.npz"
time = "t"
every = "1d"
[columns]
feature = "sex"
ground_truth = "y"
prediction = "p"
probability = "prob"
[analyses.data-bias]
facet = 2
ground_truth_label = 1
[analyses.model-bias]
facet = 2
ground_truth_label = 1
prediction_label = 1
[analyses.regression]
[analyses.classification]
[analyses.logistic]
[analyses.features]
columns = ["age", "bmi"]
'''


@pytest.fixture
def monitor(tmp_path):
    """Six daily windows of visits in random order; one window (the fourth) of a single row."""
    random = numpy.random.default_rng(3)
    rows = 6_000
    days = random.integers(0, 6, rows)
    days[days == 3] = 4
    days[17] = 3
    numpy.savez(tmp_path / "visits.npz", t=days * DAY + random.integers(0, DAY, rows), sex=random.integers(1, 3, rows),
                y=random.integers(0, 2, rows).astype(float), p=random.integers(0, 2, rows).astype(float),
                prob=random.random(rows), age=random.normal(50, 10, rows), bmi=random.normal(25, 4, rows))
    path = tmp_path / "monitor.toml"
    path.write_text(MONITOR)
    return path


def measured_by(monitor, monkeypatch, threads):
    """Every analysis of every window as the run gathered it on so many threads."""
    monkeypatch.setattr(gathering._native, "thread_count", lambda: threads)  # a pool (or none) on any machine
    kept = []

    def keeping(*arguments):
        kept.append(original(*arguments))
        return kept[-1]

    original = run_module.gather_windows
    monkeypatch.setattr(run_module, "gather_windows", keeping)
    for stale in monitor.parent.glob("history.sqlite*"):
        stale.unlink()
    assert cli.main(["run", str(monitor), "--create"]) in (0, 1)
    [windows] = kept
    return windows


def gathered_by(monitor, monkeypatch, threads):
    """Each one's statistics record and summary."""
    return [{kind: (measured.statistics.to_bytes(), measured.summary) for kind, measured in window.items()}
            for window in measured_by(monitor, monkeypatch, threads)]


def test_windows_gathered_at_once_equal_one_after_another(monitor, monkeypatch, capsys):
    at_once = gathered_by(monitor, monkeypatch, 4)
    one_by_one = gathered_by(monitor, monkeypatch, 1)
    assert len(at_once) == 6
    assert at_once == one_by_one


@pytest.mark.parametrize("columns", [
    {},  # every column float64 or int64 (sex): each analysis of one facet in one call
    {"p": "float32"},  # performance columns of two types: converted window by window
    {"sex": "int16", "prob": "float32", "y": "int64"},
])
def test_every_window_in_one_call_equals_window_by_window(monitor, monkeypatch, capsys, columns):
    data = dict(numpy.load(monitor.parent / "visits.npz"))
    numpy.savez(monitor.parent / "visits.npz", **{name: values.astype(columns.get(name, values.dtype))
                                                  for name, values in data.items()})
    alone = []
    original = gathering._gather
    monkeypatch.setattr(gathering, "_gather", lambda *arguments: alone.append(arguments[2]) or original(*arguments))
    in_one_call = gathered_by(monitor, monkeypatch, 4)
    if not columns:
        assert len(alone) == 6  # the features analysis' windows; the others' none, even the window of one row
    monkeypatch.setattr(gathering, "_at_once", lambda *arguments: None)
    assert gathered_by(monitor, monkeypatch, 4) == in_one_call


def test_each_window_of_one_call_is_its_own_gather_even_an_empty_one():
    values = numpy.arange(10.0)
    starts, stops = numpy.array([0, 4, 4], dtype=numpy.int64), numpy.array([4, 4, 10], dtype=numpy.int64)
    records = gathering._native.gather_regression_windows(values, values * 2, starts, stops)
    assert records == [gathering._native.gather_regression(values[start:stop], values[start:stop] * 2, 0)
                       for start, stop in zip(starts, stops)]
    texts = numpy.array(["a", "b"] * 5)  # not numbers in place: the caller gathers window by window
    assert gathering._native.gather_data_bias_windows(texts, values, "a", 3.0, None, None, starts, stops) is None


def test_a_window_without_a_record_from_one_call_is_gathered_alone(monitor, monkeypatch, capsys):
    expected = gathered_by(monitor, monkeypatch, 4)
    original = RegressionStatistics._gather_windows
    alone = []

    def third_failed(cls, *arguments, **keywords):
        return [None if index == 2 else statistics for index, statistics in enumerate(original(*arguments, **keywords))]

    monkeypatch.setattr(RegressionStatistics, "_gather_windows", classmethod(third_failed))
    gather = gathering._gather
    monkeypatch.setattr(gathering, "_gather", lambda *arguments: alone.append(arguments[0].kind) or gather(*arguments))
    assert gathered_by(monitor, monkeypatch, 4) == expected
    assert alone.count("regression") == 1


@pytest.mark.parametrize("starts, stops", [
    ([0, 5], [5]),  # unequal lengths
    ([0], [11]),  # past the rows
    ([-1], [3]),
    ([4], [3]),
    ([0.0], [3.0]),  # not int64
])
def test_windows_outside_the_columns_are_refused(starts, stops):
    values = numpy.arange(10.0)
    with pytest.raises((TypeError, ValueError), match="starts and stops|not within the rows"):
        gathering._native.gather_regression_windows(values, values, numpy.array(starts), numpy.array(stops))


def test_the_errors_taken_at_once_are_each_windows_own(monitor, monkeypatch, capsys):
    taken = 0
    for window in measured_by(monitor, monkeypatch, 4):
        for measured in window.values():
            result = measured.result(measured.keys[0])
            if measured.keys == [gathering.ONE_FACET] and result.report is not None:
                assert result.known_errors is not None
                one_at_a_time = result.statistics.standard_errors()
                assert list(result.errors) == list(one_at_a_time)
                assert numpy.array_equal(list(result.errors.values()), list(one_at_a_time.values()), equal_nan=True)
                taken += 1
    assert taken >= 5 * 4  # the four one-facet analyses of the five windows of more than one row


def test_errors_at_once_raise_the_first_damaged_records_error():
    gathered = [gathering._native.gather_regression(numpy.arange(9.0), numpy.arange(9.0) * 2, 0) for _ in range(3)]
    damaged = gathered[1][:-1] + bytes([gathered[1][-1] ^ 1])
    with pytest.raises(ValueError, match="damaged|checksum|not a statistics record"):
        gathering._native.standard_errors_of([gathered[0], damaged, b"other"])
    with pytest.raises(ValueError):
        gathering._native.standard_errors_of([gathered[0], "text"])


def test_the_first_failing_window_in_window_order_raises(monkeypatch):
    """The third window fails only once the fifth has failed: its error is the one raised (the
    windows of one analysis here; the windows of the next analysis follow in the same list)."""
    fifth_failed = threading.Event()

    def failing(analysis, data, start, stop, profiles):
        if start == 4:
            fifth_failed.set()
            raise InputError("the fifth window")
        if start == 2:
            assert fifth_failed.wait(60)  # a guard against a hang, not a measure
            raise InputError("the third window")
        return start

    monkeypatch.setattr(gathering, "_gather", failing)
    calls = [(None, start, start + 1, {}) for start in range(8)]
    with gathering.concurrent.futures.ThreadPoolExecutor(4) as pool:
        with pytest.raises(InputError, match="the third window"):
            gathering._in_order(pool, {}, calls)
        assert gathering._in_order(pool, {}, calls[5:]) == [5, 6, 7]


def test_many_records_merged_at_once_equal_one_merge_after_another(monitor, monkeypatch, capsys):
    windows = measured_by(monitor, monkeypatch, 4)
    for kind in ("data-bias", "model-bias", "regression", "classification", "logistic"):
        statistics = [window[kind].statistics for window in windows] * 7  # past one task's run of records
        in_turn = functools.reduce(lambda first, second: first.merge(second), statistics)
        assert type(in_turn).merged(statistics) == in_turn
        assert type(in_turn).merged(statistics[:1]) == statistics[0]
    records = [statistics.to_bytes() for statistics in statistics]
    damaged = records[20][:-1] + bytes([records[20][-1] ^ 1])
    with pytest.raises(ValueError, match="damaged|checksum"):
        gathering._native.merged_records(records[:20] + [damaged] + records[21:])
    with pytest.raises(ValueError):
        gathering._native.merged_records([])
    with pytest.raises(TypeError):
        type(in_turn).merged([in_turn, windows[0]["regression"].statistics])


@pytest.mark.parametrize("fails", [False, True])
def test_full_collections_wait_for_the_checks_and_resume_after_the_run(monitor, monkeypatch, capsys, fails):
    during = []
    original = run_module.check_windows

    def checking(*arguments):
        during.append(gc.isenabled())
        if fails:
            raise InputError("a check that cannot be made")
        return original(*arguments)

    monkeypatch.setattr(run_module, "check_windows", checking)
    assert gc.isenabled()
    status = cli.main(["run", str(monitor), "--create"])
    assert status == 2 if fails else status in (0, 1)
    assert during == [False]
    assert gc.isenabled()
