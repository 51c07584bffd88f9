"""`quorvane history MONITOR.toml`: the stored windows of a monitor's history, as a plain listing
(one line per window: start, end, rows, each check's result) or as JSON (`--json`: one list, an
object per window). `stored_state` is the state of a stored check for the listing, the exposition
and the history's views alike."""

from __future__ import annotations

import json
from typing import IO, Any, Dict, List

from ..drift.states import STATE_WORDS, CheckState, check_state
from .store import History, StoredCheck, StoredWindow


def window_document(window: StoredWindow) -> Dict[str, Any]:
    """start and end (ISO-8601 UTC; row numbers for row windows), rows, and per check its module
    verdict (`passed`) and noise-aware result (`significant`), null where it was not checked."""
    start: Any = window.start if window.by_rows else window.start_text
    end: Any = window.end if window.by_rows else window.end_text
    return {"start": start, "end": end, "rows": window.rows,
            "checks": {name: {"passed": check.passed, "significant": check.significant}
                       for name, check in window.checks.items()}}


def history_document(history: History) -> List[Dict[str, Any]]:
    return [window_document(window) for window in history.windows]


def print_json(history: History, out: IO[str]) -> None:
    print(json.dumps(history_document(history), indent=2), file=out)


def stored_state(check: StoredCheck) -> CheckState:
    """What a stored check came to, from its stored verdict, noise test and metrics."""
    undefined = any(metric.undefined for metric in check.metrics.values())
    return check_state(check.passed if check.checked else None, check.significant, undefined)


def _result(check: StoredCheck) -> str:
    return STATE_WORDS[stored_state(check)].listed


def print_listing(history: History, out: IO[str]) -> None:
    """A table: start, end, rows, then a column per check (a window of the baseline period says so)."""
    names = list(dict.fromkeys(name for window in history.windows for name in window.checks)) or ["checks"]
    table = [["start", "end", "rows", *names]]
    for window in history.windows:
        if window.in_baseline:
            results = ["baseline"] + [""] * (len(names) - 1)
        else:
            results = [_result(window.checks[name]) if name in window.checks else "-" for name in names]
        table.append([window.start_text, window.end_text, str(window.rows), *results])
    widths = [max(len(row[column]) for row in table) for column in range(len(table[0]))]
    for row in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip(), file=out)
    drifted = history.first_drifted()
    count = len(history.windows)
    print(f"{count} window{'s' if count != 1 else ''} in {history.path}" +
          (f"; first window that failed: {drifted.start_text}" if drifted is not None else ""), file=out)
