"""Windows of a windowed monitor: the window each row falls in, computed for all rows at once, and
the rows ordered by window so that each window is one contiguous slice that the statistics gathers
read once.

Time windows (``[data] time`` and ``every``) start at an origin: by default weeks on Monday
00:00 (ISO 8601) and every other length at midnight, in UTC; ``origin`` (any instant) and
``timezone`` (an IANA name, read with ``zoneinfo``) move them. A row at time t (seconds) falls in
window ⌊(t − origin) / every⌋. Days and weeks in a time zone follow its calendar: each starts at
the same wall-clock time, so a day across a daylight-saving change lasts 23 or 25 hours; shorter
windows have a fixed length from the origin. Row windows (``rows = N``) are N rows each in file
order. A time is ISO-8601 text (without an offset: UTC), a number
(seconds since the epoch), a NumPy ``datetime64`` of any unit, or a Parquet timestamp (read as
``datetime64``).

Every window lies within what a history can store and show as a date: from 0001-01-01T00:00:00Z
(`EARLIEST_SECOND`) to 9999-12-31T23:59:59Z (`LATEST_SECOND`, its end included); a row outside,
or whose window reaches past them, is an input error before anything is stored."""

from __future__ import annotations

import datetime
import math
import pathlib
import re
import zoneinfo
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Mapping, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .. import _native
from ..input_error import InputError
from ..times import parse_instant

Array = npt.NDArray[Any]

UNITS = {"s": 1, "min": 60, "h": 3600, "d": 86_400, "w": 604_800}
_EVERY = re.compile(r"([1-9][0-9]*)(s|min|h|d|w)\Z")
# datetime64 units finer than a second, by how many make one second.
_PER_SECOND = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9, "ps": 10**12, "fs": 10**15, "as": 10**18}
# datetime64 units of a second or coarser, by the most seconds one can last: their values are
# bounded by these before the conversion to seconds, which would wrap around silently.
_MOST_SECONDS = {"m": 60, "h": 3600, "D": 86_400, "W": 604_800, "M": 31 * 86_400, "Y": 366 * 86_400}

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_WALL_EPOCH = datetime.datetime(1970, 1, 1)
_SECOND = datetime.timedelta(seconds=1)
DAY = 86_400
# Weeks begin on Monday (ISO 8601): 1970-01-05, four days after the epoch (a Thursday).
MONDAY = 4 * DAY
# The times of window bounds: what SQLite's int64 holds and `datetime` shows (the years 1 to 9999).
EARLIEST_SECOND = int((datetime.datetime(1, 1, 1, tzinfo=datetime.timezone.utc) - _EPOCH).total_seconds())
LATEST_SECOND = int((datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)
                     - _EPOCH).total_seconds())
_STORABLE = "the times a history can store lie from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z"


def parse_every(text: str) -> int:
    """The window length in seconds of an ``every`` value such as "1d", "15min", "2w"."""
    match = _EVERY.match(text)
    if match is None:
        raise ValueError(f"{text!r} is not a window length: a whole number and a unit "
                         f"({', '.join(UNITS)}), such as \"1d\" or \"15min\"")
    return int(match.group(1)) * UNITS[match.group(2)]


@dataclass(frozen=True)
class WindowLayout:
    """How a monitor cuts its data into windows: by time (`time` column, `every` seconds) or by
    `rows`. `text` names it in the history: windows of another layout are another series."""

    time: Optional[str] = None
    every: Optional[int] = None
    every_text: Optional[str] = None
    rows: Optional[int] = None
    # Where windows start, reduced to [0, every): seconds after the epoch, or, in a time zone's
    # calendar (`timezone` set), wall-clock seconds after 1970-01-01T00:00 there.
    origin: int = 0
    timezone: Optional[str] = None

    @property
    def text(self) -> str:
        if self.rows is not None:
            return f"rows {self.rows}"
        text = f"every {self.every_text} on {self.time}"  # windows from the epoch in UTC, as always
        if self.timezone is not None:
            return f"{text} from {_wall_text(self.origin)} in {self.timezone}"
        return f"{text} from {_wall_text(self.origin)}Z" if self.origin else text

    def cut(self, seconds: Array) -> Tuple["_Cut", Callable[[int], Tuple[int, int]]]:
        """The rows of these times (int64 seconds) cut into windows, and a window's (start, end) in
        seconds. In UTC each row's window is ⌊(t − origin) / every⌋, found in the same native pass
        that cuts the rows."""
        every = self.every
        assert every is not None
        if self.timezone is not None:
            keys, bounds_of = _calendar_keys(seconds, every, self.origin, zoneinfo.ZoneInfo(self.timezone))
            return _cut(keys), bounds_of
        origin = self.origin

        def bounds_of_window(key: int) -> Tuple[int, int]:
            return origin + key * every, origin + (key + 1) * every

        return _cut(seconds, origin, every), bounds_of_window


def _wall_text(seconds: int) -> str:
    return (_WALL_EPOCH + datetime.timedelta(seconds=seconds)).isoformat()


def layout_of(time: str, every: int, every_text: str, origin: Optional[datetime.datetime],
              timezone: Optional[str]) -> WindowLayout:
    """The layout of windows `every` seconds long on column `time`, starting at `origin` (a naive
    datetime is wall-clock time in `timezone`, UTC without one; None: Monday 00:00 for weeks,
    midnight otherwise). Days and weeks in a time zone follow its calendar; shorter windows start
    at the origin's instant. ValueError for an unknown time zone."""
    zone = None if timezone is None else _zone(timezone)
    if origin is None:
        wall = MONDAY if every % (7 * DAY) == 0 else 0
    elif origin.tzinfo is None:
        wall = (origin - _WALL_EPOCH) // _SECOND
    elif zone is None:
        wall = (origin - _EPOCH) // _SECOND
    else:
        wall = (origin.astimezone(zone).replace(tzinfo=None) - _WALL_EPOCH) // _SECOND
    if zone is not None and every % DAY == 0:
        return WindowLayout(time=time, every=every, every_text=every_text, origin=wall % every, timezone=timezone)
    if zone is not None:  # shorter windows: a fixed length from the origin's instant
        instant = (_WALL_EPOCH + datetime.timedelta(seconds=wall)).replace(tzinfo=zone)
        wall = (instant - _EPOCH) // _SECOND
    return WindowLayout(time=time, every=every, every_text=every_text, origin=wall % every)


def _zone(name: str) -> zoneinfo.ZoneInfo:
    try:
        return zoneinfo.ZoneInfo(name)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):  # ValueError: not a key (a path, say)
        raise ValueError(f"{name!r} is not a time zone this system knows: an IANA name such as "
                         "\"Europe/Berlin\" or \"America/New_York\" (the system's time-zone data, "
                         "Debian's tzdata)") from None


def _calendar_keys(seconds: Array, every: int, origin: int,
                   zone: zoneinfo.ZoneInfo) -> Tuple[Array, Callable[[int], Tuple[int, int]]]:
    """Windows of whole days in `zone`'s calendar: window k starts at wall-clock time origin + k·every
    there. The windows' starts as instants, from the first row's to the last's, then each row's
    window by a binary search among them (wall-clock time is not monotonic where clocks go back)."""
    if not len(seconds):
        return seconds.astype(np.int64), lambda key: (0, 0)
    def start(key: int) -> int:
        try:
            wall = _WALL_EPOCH + datetime.timedelta(seconds=origin + key * every)
            return (wall.replace(tzinfo=zone) - _EPOCH) // _SECOND
        except (OverflowError, ValueError):  # past the years 1 to 9999: outside what a history stores
            return -(1 << 62) if origin + key * every < 0 else 1 << 62
    # A zone's offset stays within a day of UTC: these keys surround every row's window.
    first = (int(seconds.min()) - origin) // every - 1
    last = (int(seconds.max()) - origin) // every + 1
    starts = np.array([start(key) for key in range(first, last + 2)], dtype=np.int64)
    keys = first + np.searchsorted(starts, seconds, side="right") - 1
    return keys, lambda key: (int(starts[key - first]), int(starts[key - first + 1]))


@dataclass(frozen=True)
class Windows:
    """The rows in window order (`order`: indices into the data, None when the data is in order
    already; `positions`: where each row of the data goes in that order) and each window's
    [start, stop) slice of them, with its bounds."""

    order: Optional[Array]
    slices: List[Tuple[int, int]]
    bounds: List[Tuple[int, int]]  # (start, end) in seconds since the epoch, or in rows
    positions: Optional[Array] = None


class _BadTime(Exception):
    def __init__(self, row: int, cell: Any, why: str) -> None:
        super().__init__(why)
        self.row, self.cell, self.why = row, cell, why


def _refuse_outside(outside: Array, cells: Array) -> None:
    """_BadTime at the first row flagged in `outside` (a time no history can store)."""
    if outside.any():
        row = int(np.argmax(outside))
        raise _BadTime(row, cells[row], f"outside what a history can store ({_STORABLE})")


def _seconds_of_times(times: Array) -> Array:
    """⌊t⌋ of each row's time t in seconds, as int64; _BadTime at the first missing or unreadable one,
    or one outside the storable times (checked before any conversion that could wrap around)."""
    kind = times.dtype.kind
    if kind == "M" and len(times):
        unit, count = np.datetime_data(times.dtype)
        least = times.min()  # NaT where any is (it propagates, and is unequal to itself): no mask of every row
        if least != least:
            raise _BadTime(int(np.argmax(np.isnat(times))), None, "no time (NaT)")
        if unit not in _PER_SECOND:  # minutes, hours, days and coarser: whole seconds hold them exactly
            bound = (1 << 62) // (_MOST_SECONDS.get(unit, 366 * 86_400) * count)
            _refuse_outside(np.abs(times.view(np.int64)) > bound, times)
            times, unit = times.astype("datetime64[s]"), "s"
        elif count != 1:  # such as datetime64[10ms]: its integers count tens of milliseconds
            times = times.astype(f"datetime64[{unit}]")
        # Floor seconds first: exact, and no product of every and 10^18 (attoseconds) to overflow int64.
        seconds = times.view(np.int64) if unit == "s" else times.view(np.int64) // _PER_SECOND[unit]
        if int(seconds.min()) < EARLIEST_SECOND or int(seconds.max()) > LATEST_SECOND:
            _refuse_outside((seconds < EARLIEST_SECOND) | (seconds > LATEST_SECOND), times)
        return seconds
    # Two reductions over the times, and a mask of every row only where one is out of range; int64
    # seconds are the column itself, uncopied.
    if kind in "iu":
        if len(times) and (int(times.max()) > LATEST_SECOND or (kind == "i" and int(times.min()) < EARLIEST_SECOND)):
            late = times > LATEST_SECOND
            _refuse_outside(late if kind == "u" else late | (times < EARLIEST_SECOND), times)
        return times.astype(np.int64, copy=False)
    if kind == "f":
        least, most = (times.min(), times.max()) if len(times) else (0.0, 0.0)
        if not (math.isfinite(least) and math.isfinite(most)):
            finite = np.isfinite(times)
            row = int(np.argmin(finite))
            raise _BadTime(row, times[row], "no time" if np.isnan(times[row]) else "not a time")
        if least < EARLIEST_SECOND or most > LATEST_SECOND:
            _refuse_outside((times < EARLIEST_SECOND) | (times > LATEST_SECOND), times)
        return np.floor(times).astype(np.int64)
    if kind in "USO":
        return _seconds_of_cells(times)
    raise _BadTime(0, None, f"a column of {times.dtype} holds no times")


def _seconds_of_cells(cells: Array) -> Array:
    """Seconds of text cells (ISO-8601 or numbers) and of datetime objects, one cell at a time."""
    keys = np.empty(len(cells), dtype=np.int64)
    for row, cell in enumerate(cells.tolist()):
        if cell is None or (isinstance(cell, str) and not cell.strip()):
            raise _BadTime(row, cell, "no time")
        try:
            if isinstance(cell, (int, float)) and not isinstance(cell, bool):
                seconds = float(cell)
            elif isinstance(cell, str) and not ("-" in cell[1:] or ":" in cell):
                seconds = float(cell)  # a number of seconds written as text
            else:
                keys[row] = parse_instant(cell) // 1_000_000
                continue
            if seconds != seconds or seconds in (float("inf"), float("-inf")):
                raise ValueError("not finite")
        except (ValueError, OverflowError, TypeError):
            raise _BadTime(row, cell, "not a time (ISO-8601 text or seconds since the epoch)") from None
        if not EARLIEST_SECOND <= seconds <= LATEST_SECOND:
            raise _BadTime(row, cell, f"outside what a history can store ({_STORABLE})")
        keys[row] = math.floor(seconds)
    return keys


def _refuse_unstorable_windows(first: int, last: int, first_row: int, last_window_row: int, times: Array,
                               bounds: Callable[[int], Tuple[int, int]]) -> None:
    """_BadTime when the first window (key `first`) begins before the earliest storable time, at its
    first row in file order `first_row`, or the last (key `last`) ends after the latest, at
    `last_window_row`."""
    if bounds(first)[0] < EARLIEST_SECOND:
        raise _BadTime(first_row, times[first_row], f"its window begins before 0001-01-01T00:00:00Z ({_STORABLE}); "
                                                    "choose a window length that fits")
    if bounds(last)[1] > LATEST_SECOND:
        raise _BadTime(last_window_row, times[last_window_row],
                       f"its window ends after 9999-12-31T23:59:59Z ({_STORABLE})")


@dataclass(frozen=True)
class _Cut:
    """The rows in window order (`order`, None: they are in order, and `positions`, its inverse),
    each window's key and the end of its slice."""

    order: Optional[Array]
    keys: Array
    stops: Array
    positions: Optional[Array]


def _cut(values: Array, origin: int = 0, every: int = 1) -> _Cut:
    """The rows cut into windows ⌊(value − origin) / every⌋ (given keys: origin 0, every 1). Rows
    of one window keep their file order (a stable sort). The native cut takes rows in order and
    windows up to 2^22 keys apart; NumPy sorts the rest."""
    if not len(values):
        return _Cut(None, values.astype(np.int64), np.zeros(0, dtype=np.intp), None)
    native = _native.cut_windows(np.ascontiguousarray(values, dtype=np.int64), origin, every)
    if native is not None:
        return _Cut(*native)
    order, keys, stops = _numpy_cut((values - origin) // every)
    positions = np.empty(len(order), dtype=np.intp)  # each column is then written in order, read in sequence
    positions[order] = np.arange(len(order), dtype=np.intp)
    return _Cut(order, keys, stops, positions)


def _numpy_cut(keys: Array) -> Tuple[Array, Array, Array]:
    """The cut of keys by NumPy's stable sort: the order, each window's key and the end of its
    slice; for windows too far apart for the native cut's counts."""
    order = np.argsort(keys, kind="stable")
    ordered = keys[order]
    stops = np.append(np.flatnonzero(ordered[1:] != ordered[:-1]) + 1, len(ordered))
    return order, ordered[stops - 1], stops


def _plain(cell: Any) -> Any:
    """A cell as messages show it on every NumPy: a Python value, a datetime64 as its text."""
    if isinstance(cell, np.datetime64):
        return str(cell)
    return cell.item() if isinstance(cell, np.generic) else cell


def split(layout: WindowLayout, times: Optional[Array], rows: int, path: pathlib.Path,
          place: Callable[[int], str]) -> Windows:
    """The windows of `rows` rows. InputError naming the place of the first row whose time is
    missing or unreadable: `place(row)` gives it as the data file counts ("line N", "row N")."""
    if layout.rows is not None:
        size = layout.rows
        slices = [(start, min(start + size, rows)) for start in range(0, rows, size)]
        return Windows(None, slices, list(slices))
    assert times is not None and layout.every is not None
    try:
        cut, bounds_of = layout.cut(_seconds_of_times(times))
        order, window_keys, stops = cut.order, cut.keys, cut.stops
        if len(stops):
            starts = [0, *stops[:-1].tolist()]
            first_row, last_window_row = (start if order is None else int(order[start]) for start in (starts[0], starts[-1]))
            _refuse_unstorable_windows(int(window_keys[0]), int(window_keys[-1]), first_row, last_window_row, times,
                                       bounds_of)
    except _BadTime as bad:
        where = place(bad.row)
        shown = "" if bad.cell is None else f": {_plain(bad.cell)!r}"
        raise InputError(f"{path}: {where}, column {layout.time!r}{shown}: {bad.why}") from None
    edges = [0, *stops.tolist()] if len(stops) else []
    slices = list(zip(edges[:-1], edges[1:]))
    bounds = [bounds_of(key) for key in window_keys.tolist()]
    return Windows(order, slices, bounds, cut.positions)
