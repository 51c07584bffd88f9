"""Numbers as people read them on the pages, in messages and on standard output: the shortest text
that reads back as the same 32-bit float (the metrics' arithmetic is 32-bit), from NumPy's
shortest-digits formatting. JSON files keep every value exactly."""

from __future__ import annotations

import math
from typing import Any

import numpy


def number_text(value: Any) -> str:
    """The shortest text that reads back as the same 32-bit float, positional from 1e-4 to 1e9 and
    scientific beyond. A value that is no 32-bit number (beyond its range, or below it but not 0)
    keeps its 64-bit shortest text; nan, inf and -inf are shown so."""
    value = float(value)
    if not math.isfinite(value):
        return repr(value)
    with numpy.errstate(over="ignore", under="ignore"):
        single = numpy.float32(value)
    shown: Any = single
    if not numpy.isfinite(single) or (single == 0.0) != (value == 0.0):
        shown = numpy.float64(value)
    if shown == 0.0 or 1e-4 <= abs(shown) < 1e9:
        return numpy.format_float_positional(shown, unique=True, trim="-")
    return numpy.format_float_scientific(shown, unique=True, trim="-", exp_digits=1)
