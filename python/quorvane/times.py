"""Instants as the command reads them: ISO-8601 text (no offset: UTC), a ``datetime`` or a
``date``, as microseconds since the Unix epoch. Used by the windows, the monitor file and the
timeline page."""

from __future__ import annotations

import datetime
import re
from typing import Any

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_MICROSECOND = datetime.timedelta(microseconds=1)
# Fractional seconds of any length; Python 3.9's fromisoformat (PyPy's) takes 3 or 6 digits only.
_FRACTION = re.compile(r"(?<=[0-9]{2}:[0-9]{2}:[0-9]{2})[.,]([0-9]+)")


def parse_instant(value: Any) -> int:
    """Microseconds since the epoch of an ISO-8601 text (no offset: UTC), a ``datetime`` or a
    ``date``; ValueError when it is none of these."""
    if isinstance(value, str):
        text = value.strip()
        if text.endswith(("Z", "z")):
            text = text[:-1] + "+00:00"
        # To whole microseconds, cut (not rounded): the floor of the time, as for the other kinds.
        text = _FRACTION.sub(lambda match: "." + match.group(1)[:6].ljust(6, "0"), text, count=1)
        value = datetime.datetime.fromisoformat(text)
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    if not isinstance(value, datetime.datetime):
        raise ValueError(f"{value!r} is not a time")
    if value.tzinfo is None:
        value = value.replace(tzinfo=datetime.timezone.utc)
    microseconds: int = (value - _EPOCH) // _MICROSECOND
    return microseconds
