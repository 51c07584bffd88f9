"""Reading the check result documents of the drift checks in tests: the expected number text of a
32-bit float, the failure entries of a document (checking its compact layout), and ValueError texts."""

import json
import math

import numpy
import pytest

f32 = numpy.float32
PASSED = '{"passed":true}'


def number_text(value):
    """Shortest digits that read back as the same 32-bit float, never with an exponent."""
    value = f32(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return numpy.format_float_positional(value, trim="-")


def failures(document):
    """The failure report of a document, checking its compact layout; {} for a pass."""
    if document == PASSED:
        return {}
    assert document.startswith('{"passed":false,"failReport":{') and document.endswith("}}")
    parsed = json.loads(document)
    assert list(parsed) == ["passed", "failReport"] and parsed["passed"] is False
    assert json.dumps(parsed, separators=(",", ":"), ensure_ascii=False) == document
    assert parsed["failReport"]
    return parsed["failReport"]


def value_error(call):
    with pytest.raises(ValueError) as caught:
        call()
    assert type(caught.value) is ValueError
    return str(caught.value)
