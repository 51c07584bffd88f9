"""Rows cut into windows: the native cut (each row's key, the windows' keys and slices, the
stable order and its inverse) equals NumPy's floor division and stable sort, rows in order or
not, and NumPy's own cut takes over where the windows are too far apart."""
import datetime
import zoneinfo

import numpy
import pytest

from quorvane import _native
from quorvane.command import windows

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
