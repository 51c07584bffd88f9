"""Rows cut into windows: the native cut (each row's key, the windows' keys and slices, the
stable order and its inverse) equals NumPy's floor division and stable sort, rows in order or
not, and NumPy's own cut takes over where the windows are too far apart; the columns moved into
window order, in place or copied."""
import datetime
import pathlib
import zoneinfo

import numpy
import pytest

from quorvane import _native
from quorvane.analyses.missing_values import MissingCells
from quorvane.command import windows
from quorvane.files.data_files import DataColumns

DAY = 86_400
RANDOM = numpy.random.default_rng(5)


def spread(rows, lowest, width):
    return RANDOM.integers(lowest, lowest + width, rows, dtype=numpy.int64)


CASES = {
    "in order": (numpy.sort(spread(400_000, 1_700_000_000, 100 * DAY)), 0, DAY),
    "reversed": (numpy.sort(spread(400_000, 1_700_000_000, 100 * DAY))[::-1], 0, DAY),
    "random": (spread(900_000, 1_700_000_000, 100 * DAY), 0, DAY),
    "one window": (spread(1_000, 10 * DAY, DAY), 0, DAY),
    "equal keys, one row each side": (numpy.array([5, 5, 5, 4, 5, 6], dtype=numpy.int64), 0, 1),
    "across 0 with an origin": (spread(900_000, -50 * DAY, 100 * DAY), 3_600, DAY),
    "negative, one row": (numpy.array([-1], dtype=numpy.int64), 0, 7),
    "weeks from Monday before the year one": (spread(50_000, windows.EARLIEST_SECOND - 30 * DAY, 900 * DAY),
                                              windows.MONDAY, 7 * DAY),
    "a window per row": (numpy.arange(-300_000, 300_000, dtype=numpy.int64), 0, 1),
    "wide span, in order": (numpy.array([windows.EARLIEST_SECOND, 0, windows.LATEST_SECOND]), 0, 1),
    "wide span, out of order: NumPy's cut": (numpy.array([windows.LATEST_SECOND, 0, 5, windows.EARLIEST_SECOND, 0]),
                                             0, 1),
    "empty": (numpy.zeros(0, dtype=numpy.int64), 0, DAY),
}


@pytest.mark.parametrize("seconds, origin, every", CASES.values(), ids=CASES.keys())
def test_the_cut_is_numpys_stable_sort_by_floor_division(seconds, origin, every):
    keys = (seconds - origin) // every
    cut = windows._cut(seconds, origin, every)
    order = numpy.argsort(keys, kind="stable")
    ordered = keys[order]
    stops = numpy.append(numpy.flatnonzero(ordered[1:] != ordered[:-1]) + 1, len(ordered)) if len(keys) else ordered
    assert cut.keys.dtype == numpy.int64 and cut.stops.dtype == numpy.intp
    assert cut.keys.tolist() == ordered[stops - 1].tolist()
    assert cut.stops.tolist() == stops.tolist()
    in_order = bool(numpy.all(keys[1:] >= keys[:-1]))
    assert (cut.order is None) == in_order == (cut.positions is None)
    if not in_order:
        assert cut.order.dtype == cut.positions.dtype == numpy.intp
        assert cut.order.tolist() == order.tolist()
        assert cut.positions.tolist() == numpy.argsort(order, kind="stable").tolist()


def test_calendar_days_cut_as_their_keys_sort():
    """Berlin's days of 2024, rows at random: the calendar's keys cut as NumPy sorts them."""
    layout = windows.layout_of("t", DAY, "1d", None, "Europe/Berlin")
    start = int(datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    seconds = spread(300_000, start, 366 * DAY)
    cut = windows.split(layout, seconds, len(seconds), None, lambda row: f"row {row}")
    keys, bounds_of = windows._calendar_keys(seconds, DAY, layout.origin, zoneinfo.ZoneInfo("Europe/Berlin"))
    order = numpy.argsort(keys, kind="stable")
    assert cut.order.tolist() == order.tolist()
    starts = [bounds_of(key)[0] for key in numpy.unique(keys).tolist()]
    assert [start for start, _ in cut.bounds] == starts
    assert [stop - begin for begin, stop in cut.slices] == numpy.unique(keys, return_counts=True)[1].tolist()


@pytest.mark.parametrize("seconds, origin, every, error", [
    (numpy.array([1.0, 2.0]), 0, 1, TypeError),
    (numpy.arange(10, dtype=numpy.int64)[::2], 0, 1, TypeError),
    (numpy.arange(3, dtype=numpy.int64), 0, 0, TypeError),
    (numpy.arange(3, dtype=numpy.int64), 2**63, 1, TypeError),
    (numpy.arange(3, dtype=numpy.int64), 0, 1.0, TypeError),
])
def test_the_native_cut_refuses_what_it_cannot_read(seconds, origin, every, error):
    with pytest.raises(error):
        _native.cut_windows(seconds, origin, every)


COLUMN_KINDS = {
    "float64": RANDOM.random(300_017),
    "float32": RANDOM.random(300_017).astype(numpy.float32),
    "bool": RANDOM.random(300_017) < 0.3,
    "int32 codes": RANDOM.integers(0, 9, 300_017, dtype=numpy.int32),
    "datetime64": RANDOM.integers(0, 10**9, 300_017).astype("datetime64[s]"),
    "text": RANDOM.choice(["a", "bb", "ccccccc"], 300_017),
}


def test_columns_move_in_place_to_their_positions():
    positions = RANDOM.permutation(300_017).astype(numpy.intp)
    columns = [values.copy() for values in COLUMN_KINDS.values()]
    expected = []
    for values in columns:
        expected.append(numpy.empty_like(values))
        expected[-1][positions] = values
    _native.move_rows_in_place(columns, positions)
    for name, values, wanted in zip(COLUMN_KINDS, columns, expected):
        assert values.dtype == wanted.dtype and numpy.array_equal(values, wanted), name


def read_only(values):
    values = values.copy()
    values.flags.writeable = False
    return values


@pytest.mark.parametrize("arrays, positions", [
    ([numpy.array([1, None, 3], dtype=object)], numpy.arange(3, dtype=numpy.intp)),
    ([numpy.arange(6.0)[::2]], numpy.arange(3, dtype=numpy.intp)),
    ([read_only(numpy.arange(3.0))], numpy.arange(3, dtype=numpy.intp)),
    ([numpy.arange(4.0)], numpy.arange(3, dtype=numpy.intp)),
    ([numpy.arange(3.0)], numpy.array([0, 3, 1], dtype=numpy.intp)),
    ([numpy.arange(3.0)], numpy.array([0, -1, 1], dtype=numpy.intp)),
    ([numpy.arange(3.0)], numpy.arange(3, dtype=numpy.int32)),
    ((numpy.arange(3.0),), numpy.arange(3, dtype=numpy.intp)),
], ids=["objects", "a view with a stride", "read-only", "other length", "past the end", "negative",
        "int32 positions", "a tuple"])
def test_the_move_refuses_what_it_cannot_move_safely(arrays, positions):
    before = [numpy.array(values, copy=True) for values in arrays]
    with pytest.raises(TypeError):
        _native.move_rows_in_place(arrays, positions)
    assert all(numpy.array_equal(values, kept) for values, kept in zip(arrays, before))


@pytest.mark.parametrize("release", [True, False])
@pytest.mark.parametrize("own_memory", [True, False])
def test_data_columns_in_window_order_are_the_same_moved_in_place_or_copied(release, own_memory):
    """Released columns of their own memory move in place; views and kept columns are copied."""
    rows = 300_017
    order = RANDOM.permutation(rows).astype(numpy.intp)
    positions = numpy.empty_like(order)
    positions[order] = numpy.arange(rows)
    values = RANDOM.random(rows)
    values[[5, 77]] = numpy.nan
    text = RANDOM.choice(["x", "yy"], rows)
    mask = numpy.isnan(values)
    columns = {"v": values.copy(), "t": text.copy()} if own_memory else {"v": numpy.repeat(values, 2)[::2],
                                                                             "t": text}
    given = columns["v"]
    data = DataColumns(pathlib.Path("data.npz"), columns, {"v": MissingCells(mask.copy(), 2, 5)})
    ordered = data.taken(order, ["v", "t"], positions, release=release)
    assert numpy.array_equal(ordered["v"], values[order], equal_nan=True)
    assert numpy.array_equal(ordered["t"], text[order])
    assert numpy.array_equal(ordered.missing["v"].mask, mask[order])
    assert numpy.array_equal(ordered.origin, order)
    assert ordered.place(0) == f"row {order[0]}"
    if release:
        assert not data.columns and not data.missing
        assert (ordered["v"] is given) == own_memory  # no second copy of the column
    else:
        assert numpy.array_equal(data["v"], values, equal_nan=True)
