"""Windows in the user's calendar: weeks from Monday by default, `origin` and `timezone` moving
where days and weeks begin (daylight-saving correct), the layout's name in the history, and the
way an older history of weeks from Thursday is kept."""
import datetime
import json
import zoneinfo

import numpy
import pytest

from quorvane.command import cli, windows
from quorvane.input_error import InputError

BERLIN = zoneinfo.ZoneInfo("Europe/Berlin")


def seconds(text):
    """Seconds since the epoch of an ISO-8601 instant with its offset."""
    return int(datetime.datetime.fromisoformat(text).timestamp())


def window_of(layout, instant):
    """The (start, end) of the window holding `instant`, as ISO-8601 text in UTC."""
    cut = windows.split(layout, numpy.array([seconds(instant)]), 1, None, lambda row: f"row {row}")
    start, end = cut.bounds[0]
    shown = [datetime.datetime.fromtimestamp(bound, datetime.timezone.utc).isoformat() for bound in (start, end)]
    return tuple(text.replace("+00:00", "Z") for text in shown)


def layout(every, origin=None, timezone=None):
    return windows.layout_of("t", windows.parse_every(every), every, origin, timezone)


CASES = {
    # Weeks begin on Monday 00:00 UTC: a Sunday evening and the next Monday are apart.
    "utc week, Sunday": ("1w", None, None, "2024-03-03T23:59:59+00:00", ("2024-02-26T00:00:00Z", "2024-03-04T00:00:00Z")),
    "utc week, Monday": ("1w", None, None, "2024-03-04T00:00:00+00:00", ("2024-03-04T00:00:00Z", "2024-03-11T00:00:00Z")),
    "utc day": ("1d", None, None, "2024-03-04T13:00:00+00:00", ("2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z")),
    "utc week from a Thursday": ("1w", datetime.datetime(2024, 1, 4), None, "2024-03-04T00:00:00+00:00",
                                 ("2024-02-29T00:00:00Z", "2024-03-07T00:00:00Z")),
    "origin with an offset": ("1d", datetime.datetime.fromisoformat("2024-01-01T06:00:00+01:00"), None,
                              "2024-03-04T04:00:00+00:00", ("2024-03-03T05:00:00Z", "2024-03-04T05:00:00Z")),
    # Berlin's clocks go forward on 31 March 2024 (23 hours) and back on 27 October (25 hours).
    "berlin day, clocks forward": ("1d", None, "Europe/Berlin", "2024-03-31T12:00:00+02:00",
                                   ("2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z")),
    "berlin day, clocks back": ("1d", None, "Europe/Berlin", "2024-10-27T02:30:00+01:00",
                                ("2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z")),
    "berlin day, the hour lived twice": ("1d", None, "Europe/Berlin", "2024-10-27T02:30:00+02:00",
                                         ("2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z")),
    "berlin week across the change": ("1w", None, "Europe/Berlin", "2024-03-31T23:59:00+02:00",
                                      ("2024-03-24T23:00:00Z", "2024-03-31T22:00:00Z")),
    "berlin day from 06:00 local": ("1d", datetime.datetime(2024, 1, 1, 6), "Europe/Berlin",
                                    "2024-07-01T05:00:00+02:00", ("2024-06-30T04:00:00Z", "2024-07-01T04:00:00Z")),
    # Shorter windows keep a fixed length from the origin's instant: local hours of a half-hour zone.
    "kolkata hour": ("1h", None, "Asia/Kolkata", "2024-03-04T10:45:00+05:30",
                     ("2024-03-04T04:30:00Z", "2024-03-04T05:30:00Z")),
}


@pytest.mark.parametrize("every, origin, timezone, instant, expected", CASES.values(), ids=CASES.keys())
def test_windows_start_where_the_calendar_says(every, origin, timezone, instant, expected):
    assert window_of(layout(every, origin, timezone), instant) == expected


def test_berlin_days_of_2024_follow_both_changes_and_meet_end_to_start():
    days = layout("1d", None, "Europe/Berlin")
    days_of_2024 = [datetime.date(2024, 1, 1) + datetime.timedelta(days=k) for k in range(366)]
    noon = numpy.array([seconds(f"{day.isoformat()}T12:00:00+00:00") for day in days_of_2024])
    # Rows out of time order: the windows come out in order all the same.
    cut = windows.split(days, noon[::-1].copy(), len(noon), None, str)
    assert len(cut.bounds) == 366
    assert all(a[1] == b[0] for a, b in zip(cut.bounds, cut.bounds[1:]))
    lengths = sorted({end - start for start, end in cut.bounds})
    assert lengths == [23 * 3600, 24 * 3600, 25 * 3600]
    starts = {datetime.datetime.fromtimestamp(start, BERLIN).time() for start, _ in cut.bounds}
    assert starts == {datetime.time(0, 0)}


@pytest.mark.parametrize("every, origin, timezone, text", [
    ("1d", None, None, "every 1d on t"),
    ("1w", datetime.datetime(2024, 1, 4), None, "every 1w on t"),  # a Thursday: the epoch's weeks
    ("1w", None, None, "every 1w on t from 1970-01-05T00:00:00Z"),
    ("1d", None, "Europe/Berlin", "every 1d on t from 1970-01-01T00:00:00 in Europe/Berlin"),
    ("1h", None, "Europe/Berlin", "every 1h on t"),  # whole hours are UTC's
])
def test_the_layout_names_its_alignment_only_where_it_is_not_the_epochs(every, origin, timezone, text):
    assert layout(every, origin, timezone).text == text


MONITOR = """\
name = "calendar"
history = "history.sqlite"
output = "out"

[data]
path = "data.csv"
time = "when"
{windows}

[baseline]
first = 1

[columns]
ground_truth = "score"
prediction = "predicted"

[analyses.regression]
"""


def _write(root, windows_keys, times):
    (root / "monitor.toml").write_text(MONITOR.format(windows=windows_keys))
    values = numpy.random.default_rng(5)
    lines = ["when,score,predicted"] + [f"{time},{score!r},{score + noise!r}" for time, score, noise in
                                        zip(times, values.normal(150, 30, len(times)).tolist(),
                                            values.normal(0, 8, len(times)).tolist())]
    (root / "data.csv").write_text("\n".join(lines) + "\n")
    return root / "monitor.toml"


def _berlin_days():
    return [f"2024-03-{day:02d}T{hour:02d}:30:00Z" for day in range(29, 32) for hour in range(24)] * 2


def test_a_monitor_in_a_time_zone_stores_its_local_days(tmp_path, capsys):
    monitor = _write(tmp_path, 'every = "1d"\ntimezone = "Europe/Berlin"', _berlin_days())
    assert cli.main(["run", str(monitor), "--create"]) in (0, 1)
    capsys.readouterr()
    assert cli.main(["history", str(monitor), "--json"]) == 0
    listed = json.loads(capsys.readouterr().out)
    stored = [(window["start"], window["end"]) for window in listed]
    # 29 March 23:30 UTC is already the 30th in Berlin; the 31st lasts 23 hours.
    assert stored[1:3] == [("2024-03-29T23:00:00Z", "2024-03-30T23:00:00Z"),
                           ("2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z")]


def test_a_history_of_weeks_from_thursday_is_kept_by_an_origin(tmp_path, capsys):
    times = [f"2024-03-{day:02d}T12:00:00Z" for day in range(1, 29)] * 4
    monitor = _write(tmp_path, 'every = "1w"\norigin = 1970-01-01', times)
    assert cli.main(["run", str(monitor), "--create"]) in (0, 1)
    # The same monitor without its origin cuts weeks from Monday: refused, with the way back.
    _write(tmp_path, 'every = "1w"', times)
    capsys.readouterr()
    assert cli.main(["run", str(monitor)]) == 2
    error = capsys.readouterr().err
    assert "holds windows of every 1w on when, this monitor cuts every 1w on when from 1970-01-05T00:00:00Z" in error
    assert "[data] origin = 1970-01-01" in error


@pytest.mark.parametrize("keys, fragments", [
    ('every = "1d"\ntimezone = "Europe/Berln"', ["data.timezone", "'Europe/Berln' is not a time zone"]),
    ('every = "1d"\ntimezone = "../../etc/passwd"', ["data.timezone", "is not a time zone"]),
    ('every = "1d"\norigin = "next Monday"', ["data.origin", "must be an ISO-8601 date or date-time"]),
])
def test_a_calendar_it_cannot_read_is_an_input_error(tmp_path, capsys, keys, fragments):
    monitor = _write(tmp_path, keys, ["2024-03-01T00:00:00Z"] * 10)
    assert cli.main(["run", str(monitor), "--create"]) == 2
    error = capsys.readouterr().err
    for fragment in fragments:
        assert fragment in error, error


def test_origin_and_timezone_belong_to_time_windows(tmp_path):
    (tmp_path / "monitor.toml").write_text(MONITOR.format(windows="").replace('time = "when"\n', "rows = 10\n"
                                                                             'timezone = "UTC"\n'))
    from quorvane.command.monitor_file import load_monitor
    with pytest.raises(InputError, match="data.timezone: windows are either by time"):
        load_monitor(tmp_path / "monitor.toml")
