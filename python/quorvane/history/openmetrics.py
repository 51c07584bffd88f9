"""`quorvane history --openmetrics FILE`: the stored windows in the OpenMetrics text format (which
Prometheus' text format reads too), for the node exporter's textfile collector or any scraper.

One gauge family per quantity, a series per window (label `window_start`, as the listing shows it),
check and compared metric; the state of a check is a state set, one series per state word with 1
for the state it came to. Samples carry no timestamps: the textfile collector refuses a file that
has any, and a scraper would drop samples older than its head. The window's bounds are gauges of
their own instead (`quorvane_window_start_seconds`, `quorvane_window_end_seconds`, time windows
only)."""

from __future__ import annotations

import math
from typing import Callable, Dict, List, Sequence, Tuple

from ..drift.noise import MetricNoise
from ..drift.states import STATE_WORDS
from .listing import stored_state
from .store import History, StoredWindow
from .timeline import latest_layout

Labels = Sequence[Tuple[str, str]]


def escaped(text: str) -> str:
    """A label value or help text as the format escapes it: backslash, double quote, line feed."""
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def number_text(value: float) -> str:
    """A sample value: an integer as it is; NaN, +Inf, -Inf; or Python's shortest text that reads back
    to the same float."""
    if isinstance(value, int):
        return str(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "+Inf" if value > 0 else "-Inf"
    return repr(float(value))


class _Family:
    """The samples of one gauge family, written together as the format requires."""

    def __init__(self, name: str, help_text: str, unit: str = "") -> None:
        self.name, self.help_text, self.unit = name, help_text, unit
        self.samples: List[Tuple[Labels, float]] = []

    def add(self, labels: Labels, value: float) -> None:
        self.samples.append((labels, value))

    def lines(self) -> List[str]:
        head = [f"# TYPE {self.name} gauge"]
        if self.unit:
            head.append(f"# UNIT {self.name} {self.unit}")
        head.append(f"# HELP {self.name} {escaped(self.help_text)}")
        return head + [self.name + "{" + ",".join(f'{key}="{escaped(value)}"' for key, value in labels) + "} "
                       + number_text(value) for labels, value in self.samples]


_METRIC_FAMILIES: Dict[str, Tuple[str, Callable[[MetricNoise], float]]] = {
    "quorvane_metric_value": ("The metric's value in the window.", lambda noise: noise.latest),
    "quorvane_metric_baseline": ("The baseline value the window was checked against.", lambda noise: noise.baseline),
    "quorvane_metric_baseline_error": ("The standard error of the baseline value.",
                                       lambda noise: noise.baseline_error),
    "quorvane_metric_latest_error": ("The standard error of the metric's value in the window.",
                                     lambda noise: noise.latest_error),
}


def openmetrics_text(history: History, monitor: str) -> str:
    """The exposition of the windows of `history` (those of the latest run's window layout) of the
    monitor called `monitor`, ending with `# EOF`."""
    layout = latest_layout(history)
    windows: List[StoredWindow] = [window for window in history.windows if window.layout == layout]
    rows = _Family("quorvane_window_rows", "Rows in the window.")
    starts = _Family("quorvane_window_start_seconds", "Start of the window, seconds since the epoch.", "seconds")
    ends = _Family("quorvane_window_end_seconds", "End of the window (exclusive), seconds since the epoch.",
                   "seconds")
    metrics = {name: _Family(name, help_text) for name, (help_text, _) in _METRIC_FAMILIES.items()}
    states = _Family("quorvane_check_state", "The state the check came to in the window (1), by state.")
    failed = _Family("quorvane_check_failed", "1 where the check failed under the monitor's alert policy.")
    for window in windows:
        where = [("monitor", monitor), ("window_start", window.start_text)]
        rows.add(where, window.rows)
        if not window.by_rows:
            starts.add(where, window.start)
            ends.add(where, window.end)
        for name, check in window.checks.items():
            checked = [("monitor", monitor), ("check", name), ("window_start", window.start_text)]
            state = stored_state(check)
            for each, words in STATE_WORDS.items():
                states.add([*checked, ("state", words.word)], 1 if each is state else 0)
            failed.add(checked, 1 if check.failed else 0)
            for metric, noise in check.metrics.items():
                labels = [("monitor", monitor), ("check", name), ("metric", metric),
                          ("window_start", window.start_text)]
                for family, (_, value) in _METRIC_FAMILIES.items():
                    metrics[family].add(labels, value(noise))
    families = [rows, starts, ends, *metrics.values(), states, failed]
    lines = [line for family in families if family.samples for line in family.lines()]
    return "\n".join([*lines, "# EOF"]) + "\n"
