"""The baseline's statistics files: ``<analysis>.statistics`` beside ``<analysis>.json``, the bytes
of the statistics (``to_bytes()``) whose finalised metrics are that report. A check takes the
baseline's standard errors from them; they are used only when they still finalise to the stored
report, so a verdict never rests on a report and errors of different data."""

from __future__ import annotations

import math
import pathlib
from typing import Any, Mapping, Optional

from ..analyses.kinds import ANALYSIS_KINDS
from ..input_error import InputError

SUFFIX = ".statistics"


def statistics_path(folder: pathlib.Path, kind: str) -> pathlib.Path:
    return folder / f"{kind}{SUFFIX}"


def _same_number(first: float, second: float) -> bool:
    return first == second or (math.isnan(first) and math.isnan(second))


def load_statistics(path: pathlib.Path, kind: str, report: Mapping[str, float],
                    report_path: pathlib.Path) -> Optional[Any]:
    """The statistics of analysis `kind` stored at `path`, or None when there is no such file (a
    baseline written before statistics were stored). InputError when the file cannot be read, is
    no statistics record of the kind, or does not finalise to `report` (read from `report_path`)."""
    try:
        record = path.read_bytes()
    except FileNotFoundError:
        return None
    except OSError as error:
        raise InputError(f"{path}: cannot read the baseline statistics: {error.strerror or error}") from None
    try:
        statistics = ANALYSIS_KINDS[kind].statistics.from_bytes(record)
        finalised = statistics.finalise()
        statistics.standard_errors()
    except (TypeError, ValueError) as error:
        raise InputError(f"{path}: not readable statistics of the {kind} analysis ({error}); write the "
                         f"baseline again with --write-baseline, or remove the file to check by the rule "
                         "alone") from None
    differing = [key for key in sorted(set(finalised) | set(report))
                 if key not in finalised or key not in report or not _same_number(finalised[key], report[key])]
    if differing:
        key = differing[0]
        raise InputError(f"{path}: the statistics do not match the baseline report {report_path} ({key}: the "
                         f"statistics give {finalised.get(key)!r}, the report holds {report.get(key)!r}); write "
                         "the baseline again with --write-baseline, or remove the file to check by the rule alone")
    return statistics
