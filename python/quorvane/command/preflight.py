"""What `quorvane run` checks on the file system before it reads any data, so that a mistake costs
no pass over a large file: the output folder is a folder or absent; the baseline folder holds every
report of the monitor or none (and none, or no folder, is a new baseline only with `--create` or
`--write-baseline`); the history is a quorvane history of this monitor's window layout, and a new
one only with `--create`; no baseline folder or history lies inside the output folder, which
every run writes again, nor the output folder inside the baseline folder."""

from __future__ import annotations

import argparse
import pathlib
from typing import List, Optional, Sequence, Tuple

from ..history.store import stored_layouts
from ..input_error import InputError
from .baselines import folder_to_write, refuse_other_measures
from .monitor_file import Monitor

CREATE_FLAG = "--create"


def _resolved(path: pathlib.Path) -> pathlib.Path:
    try:
        return path.resolve()
    except (OSError, RuntimeError):  # a symbolic link loop: the path as it is written
        return path.absolute()


def _is_file(path: pathlib.Path, where: str) -> bool:
    """Whether the path, or a folder on its way, exists as something other than a folder."""
    try:
        for part in (path, *path.parents):
            if part.exists():
                return not part.is_dir()
    except OSError as error:
        raise InputError(f"{where}: {path}: cannot look at it: {error.strerror or error}") from None
    return False


def _exists(path: pathlib.Path, where: str) -> bool:
    try:
        return path.exists()
    except OSError as error:
        raise InputError(f"{where}: {path}: cannot look at it: {error.strerror or error}") from None


def _inside(inner: pathlib.Path, outer: pathlib.Path) -> bool:
    return inner == outer or outer in inner.parents


def refuse_other_layouts(history: pathlib.Path, layouts: Sequence[str], layout: str) -> None:
    """InputError when the history holds windows of a layout other than the monitor's."""
    others = [stored for stored in layouts if stored != layout]
    if others:
        hint = ""
        if layout.startswith(others[0] + " from 1970-01-05T00:00:00"):
            # Stored before weeks began on Monday: they began on the epoch's weekday, a Thursday.
            hint = "; or keep its weeks, which begin on Thursdays: [data] origin = 1970-01-01"
        elif others[0].split(" from ")[0] == layout.split(" from ")[0]:
            hint = "; or set [data] origin and timezone as the history's windows were cut"
        raise InputError(f"{history}: holds windows of {others[0]}, this monitor cuts {layout}: name "
                         f"another history file (history = \"...\"){hint}")


def _check_output(monitor: Monitor, output: Optional[pathlib.Path], from_argument: bool) -> None:
    if output is None:
        return
    where = "--output" if from_argument else f"{monitor.path}: output"
    if _is_file(output, where):
        raise InputError(f"{where}: {output} is a file (or lies below one), not a folder: name a folder "
                         "for the reports (it is created when absent)")


def _check_baseline_folder(monitor: Monitor, arguments: argparse.Namespace) -> None:
    folder = monitor.baseline
    if folder is None:
        return
    where = f"{monitor.path}: baseline"
    if _is_file(folder, where):
        raise InputError(f"{where}: {folder} is a file (or lies below one), not a folder of baseline reports")
    if arguments.write_baseline:
        return
    if folder_to_write(monitor, False):  # no report of the monitor there
        if arguments.create:
            return
        state = "holds no baseline report" if _exists(folder, where) else "does not exist"
        raise InputError(f"{where}: {folder} {state}: check the path; to write this run's reports as the "
                         f"first baseline, pass {CREATE_FLAG} (or --write-baseline)")
    reports = {kind: folder / f"{kind}.json" for kind in monitor.analyses}
    missing = [kind for kind, path in reports.items() if not _exists(path, where)]
    if missing:
        present = [kind for kind in reports if kind not in missing]
        raise InputError(f"{reports[missing[0]]}: baseline report missing (the baseline folder holds "
                         f"{', '.join(present)}; missing: {', '.join(missing)}); restore it, or run with "
                         "--write-baseline to write a new baseline")
    refuse_other_measures(monitor)


def _check_history(monitor: Monitor, arguments: argparse.Namespace) -> None:
    history, layout = monitor.history, monitor.windows
    if history is None or layout is None:
        return
    where = f"{monitor.path}: history"
    if not _exists(history, where):
        if _is_file(history.parent, where):
            raise InputError(f"{where}: {history} lies below a file, not a folder")
        if not arguments.create:
            raise InputError(f"{where}: {history} does not exist: check the path (history = \"...\"; default "
                             f"{monitor.path.stem}.history.sqlite beside the monitor file); to start a new "
                             f"history there, pass {CREATE_FLAG}")
        return
    if history.is_dir():
        raise InputError(f"{where}: {history} is a folder, not a history file")
    refuse_other_layouts(history, stored_layouts(history), layout.text)


def _check_apart(monitor: Monitor, output: Optional[pathlib.Path]) -> None:
    if output is None:
        return
    out = _resolved(output)
    kept: List[Tuple[str, pathlib.Path, str]] = []
    if monitor.baseline is not None:
        kept.append(("baseline", _resolved(monitor.baseline), "each run would be checked against its own reports"))
    if monitor.history is not None:
        kept.append(("history", _resolved(monitor.history), "the history would be lost"))
    for key, path, why in kept:
        if _inside(path, out):
            raise InputError(f"{monitor.path}: {key}: {path} lies inside the output folder {out}, which every run "
                             f"writes again: {why}; keep them apart")
    if monitor.baseline is not None and _inside(out, _resolved(monitor.baseline)):
        raise InputError(f"{monitor.path}: output: the output folder {out} lies inside the baseline folder "
                         f"{_resolved(monitor.baseline)}, which a new baseline replaces; keep them apart")


def check_before_reading(monitor: Monitor, arguments: argparse.Namespace, output: Optional[pathlib.Path]) -> None:
    """Every mistake of the run's files and folders that shows without reading the data: InputError
    naming the file, the key (or argument) and what to do."""
    _check_output(monitor, output, arguments.output is not None)
    _check_apart(monitor, output)
    _check_baseline_folder(monitor, arguments)
    _check_history(monitor, arguments)
    html = arguments.html
    if html is not None and _exists(html, "--html") and html.is_dir():
        raise InputError(f"--html: {html} is a folder: name the HTML file to write")
