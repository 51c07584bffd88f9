"""Report files and the files a run writes: a report is a JSON object of metric name to number;
verdicts, summaries and the HTML page are written as text, creating their folders, each file whole
(a temporary file renamed over it), so a run killed while writing leaves no empty or half file."""

from __future__ import annotations

import json
import pathlib
from typing import Any

from .. import _native
from . import stored_files
from ..drift.rules import Report
from ..input_error import InputError


def load_report(path: pathlib.Path) -> Report:
    """A report file: a JSON object of metric name to number."""
    try:
        with open(path, encoding="utf-8") as stream:
            document = json.load(stream)
    except OSError as error:
        raise InputError(f"{path}: cannot read the report: {error.strerror}") from None
    except (ValueError, UnicodeDecodeError) as error:
        raise InputError(f"{path}: not a JSON file: {error}") from None
    except RecursionError:
        raise InputError(f"{path}: nested too deeply to be a report (a JSON object of metric name to number)") from None
    if not isinstance(document, dict):
        raise InputError(f"{path}: must hold a JSON object of metric name to number")
    report = {}
    for key, value in document.items():
        try:
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError
            report[key] = float(value)
        except (TypeError, OverflowError):
            raise InputError(f"{path}: key {key!r}: {value!r} is not a number (a 64-bit float)") from None
    return report


def write_text(path: pathlib.Path, text: str) -> None:
    try:
        stored_files.write_text(path, text)
    except OSError as error:
        raise InputError(f"{path}: cannot write: {error.strerror or error}") from None


def json_text(value: Any) -> str:
    """A report, verdict or summary as its file holds it: indented JSON, floats as Python writes
    them (so they read back bit for bit). The text of json.dumps(value, indent=2), written natively:
    several times faster for a windowed run's summary."""
    text = _native.json_text(value, 2)
    return (json.dumps(value, indent=2) if text is None else text) + "\n"


def write_json(path: pathlib.Path, value: Any) -> None:
    write_text(path, json_text(value))
