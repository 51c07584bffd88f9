"""Small helpers shared by the Python tests: exact 32-bit float comparison."""
import math
import struct

import numpy


def f32(x):
    """The Python float holding the 32-bit float nearest to x (overflow gives an infinity)."""
    with numpy.errstate(over="ignore"):
        return float(numpy.float64(x).astype(numpy.float32))


def bits64(x):
    """The bit pattern of a Python float, so that -0.0 and 0.0 (and NaN payloads) differ."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def assert_f32_equal(actual, expected):
    """`actual` is a Python float that holds a 32-bit value exactly, and it is the 32-bit float
    nearest to `expected`, compared bit for bit (any NaN matches any NaN)."""
    assert type(actual) is float, f"{actual!r} is not a float"
    assert math.isnan(actual) or bits64(f32(actual)) == bits64(actual), f"{actual!r} is not a 32-bit value"
    wanted = f32(expected)
    if math.isnan(wanted):
        assert math.isnan(actual), f"{actual!r} != NaN"
    else:
        assert bits64(actual) == bits64(wanted), f"{actual!r} != {wanted!r}"


def assert_same_bits(first, second):
    """Two result dicts with the same keys and bit-identical values."""
    assert first.keys() == second.keys()
    for key in first:
        assert bits64(first[key]) == bits64(second[key]), f"{key}: {first[key]!r} != {second[key]!r}"
