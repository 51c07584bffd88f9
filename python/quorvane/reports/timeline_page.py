"""The timeline report of a monitor's history: one self-contained page (inline CSS and SVG, no script,
no network) that names the first window which drifted beyond noise, then per check and compared
metric charts its value in every stored window with bars of ±z standard errors, the baseline and the
allowance band its drift rule gives (shaded), each checked window in its state (undefined, drifted,
within noise, passed) and the windows of the baseline period set apart.

It draws plain values (`TimelineView`); the bands, rules and states come from `drift_rules` and the
run report's drawing helpers, so the timeline and the run report never disagree."""

from __future__ import annotations

import datetime
import math
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..drift import states
from ..drift.states import STATE_WORDS as STATES
from ..drift.rules import METRICS, Band, Metric, allowance, checked_metrics, default_threshold_text
from .feature_charts import ColumnTimeline, column_timelines
from .run_page import (PAGE_STYLE, RULE_WORDS, band_text, breakable, drawn_spread, escape, fitted_ticks, label_width,
                       round_ticks, shown_state, value_domain)
from ..number_text import number_text as number
from ..times import parse_instant


@dataclass(frozen=True)
class Window:
    """One stored window. `start` and `end` are ISO-8601 times in UTC (end exclusive); both None for
    windows of N rows in file order, which the charts then place by their number."""

    start: Optional[str]
    end: Optional[str]
    rows: int
    in_baseline: bool = False  # inside the baseline period: the baseline, not checked against it


@dataclass(frozen=True)
class MetricTimeline:
    """One compared metric over the windows: per window its value and standard error (NaN where
    unknown), whether its drift rule failed, whether the move was beyond noise and whether the
    metric became undefined (None where the window was not checked; `undefined` may be empty: never);
    the baseline's value and standard error."""

    key: str  # report key
    values: Sequence[float]
    errors: Sequence[float]
    rule_failed: Sequence[Optional[bool]]
    significant: Sequence[Optional[bool]]
    baseline: float
    baseline_error: float = math.nan
    undefined: Sequence[Optional[bool]] = ()

    def undefined_at(self, index: int) -> bool:
        """Whether the metric became undefined in window `index`."""
        return bool(self.undefined) and bool(self.undefined[index])


@dataclass(frozen=True)
class CheckTimeline:
    """One check of the monitor over the windows: per window the native verdict and the noise-aware
    one (None where the window was not checked), its compared metrics in check order, and per
    window why it was undefined (may be empty: never)."""

    name: str
    kind: str
    metrics: Optional[Sequence[str]]  # None: the full check
    threshold: Optional[float]  # None: the check's default
    passed: Sequence[Optional[bool]]
    significant: Sequence[Optional[bool]]
    series: Sequence[MetricTimeline]
    reasons: Sequence[Optional[str]] = ()

    def undefined_at(self, index: int) -> bool:
        """Whether a compared metric became undefined in window `index`."""
        return any(series.undefined_at(index) for series in self.series)

    def state_at(self, index: int) -> Optional[str]:
        """The check's state in window `index` as its CSS class; None where it was not checked."""
        return check_state(self.passed[index], self.significant[index], self.undefined_at(index))

    def reason_at(self, index: int) -> str:
        """Why the check was undefined in window `index` ("" where not known)."""
        return (self.reasons[index] or "") if self.reasons else ""


@dataclass(frozen=True)
class TimelineView:
    """What the timeline shows: the monitor, the z of its noise test, the stored windows in time
    order (gaps allowed), what the baseline is, and every check."""

    name: str
    z: float
    windows: Sequence[Window]
    baseline: str  # for people: "stored windows 2024-01-04 to 2024-02-01" or "baseline folder ..."
    checks: Sequence[CheckTimeline]
    source: str = ""  # the history it was read from
    columns: Sequence[ColumnTimeline] = ()  # the features analysis' column checks, drawn by feature_charts


# ------------------------------------------------------------------------------- windows in time

class _Axis:
    """Where each window sits along the x axis: by time when every window has its times, else by
    number; and the ticks of that axis."""

    def __init__(self, windows: Sequence[Window]) -> None:
        self.windows = windows
        timed = bool(windows) and all(window.start is not None and window.end is not None for window in windows)
        if timed:
            self.spans = [(parse_instant(w.start) / 1e6, parse_instant(w.end) / 1e6) for w in windows]
        else:
            self.spans = [(float(index), float(index + 1)) for index in range(len(windows))]
        self.timed = timed
        self.low = min((start for start, _ in self.spans), default=0.0)
        self.high = max((end for _, end in self.spans), default=1.0)
        if self.high <= self.low:
            self.high = self.low + 1.0

    def fraction(self, position: float) -> float:
        return (position - self.low) / (self.high - self.low)

    def label(self, index: int) -> str:
        """A window as a short label: its start (a date for whole days), or its number."""
        window = self.windows[index]
        if not self.timed:
            return f"window {index + 1}"
        start, end = self.spans[index]
        whole_days = start % 86400 == 0 and end % 86400 == 0
        return _time_text(start, "%Y-%m-%d" if whole_days else "%Y-%m-%d %H:%M:%S")

    def full_label(self, index: int) -> str:
        """A window with its times as stored and its rows."""
        window = self.windows[index]
        rows = f"{window.rows:,} row{'s' if window.rows != 1 else ''}"
        if not self.timed:
            return f"window {index + 1} ({rows})"
        return f"{window.start} – {window.end} ({rows})"

    def ticks(self) -> List[Tuple[float, str]]:
        """At most about eight ticks: whole seconds, minutes, hours, days or weeks from the epoch by
        time (as the windows align), whole counts by number."""
        span = self.high - self.low
        if not self.timed:  # window k starts at k - 1
            numbers, _ = round_ticks(1.0, self.high, 8)
            return [(number - 1.0, f"{int(number)}") for number in numbers if number == int(number)]
        step = next((step for step in TIME_STEPS if span / step <= 8), TIME_STEPS[-1])
        while span / step > 8:
            step *= 2
        layout = "%Y-%m-%d" if step >= 86400 else "%m-%d %H:%M" if step >= 60 else "%H:%M:%S"
        first = math.ceil(self.low / step) * step
        return [(first + i * step, _time_text(first + i * step, layout))
                for i in range(int((self.high - first) // step) + 1)]


TIME_STEPS = [1, 5, 15, 30, 60, 300, 900, 1800, 3600, 3 * 3600, 6 * 3600, 12 * 3600, 86400, 2 * 86400,
              7 * 86400, 14 * 86400, 28 * 86400, 91 * 86400, 182 * 86400, 364 * 86400]


def _time_text(seconds: float, layout: str) -> str:
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(layout)


# ------------------------------------------------------------------------------- states

def metric_state(window: Window, rule_failed: Optional[bool], significant: Optional[bool],
                 undefined: bool = False, values: Sequence[float] = ()) -> str:
    """A window's state for one metric, as its CSS class: "undefined" no value where the baseline
    had one, "fail" drifted beyond noise, "noise" failed the rule within noise, "pass", "base"
    inside the baseline period, "none" not checked; "undefined quiet" where it passed with one of
    `values` (its own, the baseline's) NaN or infinite, so that the rule could not compare it."""
    if rule_failed is None:
        return "base" if window.in_baseline else "none"
    return shown_state(states.metric_state(rule_failed, significant, undefined), *values)[1]


def check_state(passed: Optional[bool], significant: Optional[bool], undefined: bool = False) -> Optional[str]:
    """A window's state for a whole check (as the run report's badge): None when not checked."""
    if passed is None:
        return None
    return STATES[states.check_state(passed, significant, undefined)].css


FAILED_STATES = ("fail", "undefined")  # drawn red


# Each state's words by its CSS class, and the timeline's own two: the baseline period, no check.
STATE_WORDS = {**{words.css: words.word for words in STATES.values()}, "base": "baseline period",
               "none": "not checked"}
STATE_WORDS[shown_state(states.CheckState.PASSED, math.nan)[1]] = STATES[states.CheckState.UNDEFINED].word


# ------------------------------------------------------------------------------- the chart

WIDTH, HEIGHT = 900, 204
LEFT, RIGHT, TOP, BOTTOM = 96, 12, 24, 46
TICK_SIZE = 11  # px in the drawing's units: the ticks' and axes' labels


def chart(axis: _Axis, series: MetricTimeline, band: Band, z: float, states: Sequence[str], title: str) -> str:
    """A metric over the windows: the band that passes shaded with its edges, the baseline dashed,
    the baseline period on grey and bracketed under the time axis, a stripe behind every window
    that failed the rule (red beyond noise, pale within it), and per window its value with a bar
    of ±z standard errors; both axes with ticks at round values and labelled."""
    plot_width, plot_height = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    spreads = [z * error for error in series.errors]
    ends = [value + sign * spread for value, spread in zip(series.values, spreads) if drawn_spread(value, spread)
            for sign in (-1, 1)]
    domain = value_domain([*series.values, series.baseline, band.low, band.high, *ends])
    if domain is None:
        return f'<p class="nochart">{escape(title)}: no finite values to draw</p>'
    low, high = domain

    def y(value: float) -> float:
        clipped = min(max(value, low), high)
        return TOP + (high - clipped) / (high - low) * plot_height

    def x(position: float) -> float:
        return LEFT + axis.fraction(position) * plot_width

    slot = plot_width / max(len(axis.windows), 1)
    parts = [f'<svg class="timeline" viewBox="0 0 {WIDTH} {HEIGHT}" width="100%" role="img" '
             f'aria-label="{escape(title)}"><title>{escape(title)}</title>']
    baseline_spans = [span for span, window in zip(axis.spans, axis.windows) if window.in_baseline]
    period = None
    if baseline_spans:
        period = x(min(s for s, _ in baseline_spans)), x(max(e for _, e in baseline_spans))
        parts.append(f'<rect class="period" x="{period[0]:.2f}" y="{TOP}" '
                     f'width="{max(period[1] - period[0], 1.0):.2f}" height="{plot_height}"/>')
    if not (math.isnan(band.low) or math.isnan(band.high)):
        top, bottom = y(band.high), y(band.low)
        parts.append(f'<rect class="band" x="{LEFT}" y="{top:.2f}" width="{plot_width}" '
                     f'height="{max(bottom - top, 1.0):.2f}"/>')
        for edge in (band.low, band.high):
            if math.isfinite(edge) and low <= edge <= high:
                parts.append(f'<line class="edge" x1="{LEFT}" y1="{y(edge):.2f}" x2="{LEFT + plot_width}" '
                             f'y2="{y(edge):.2f}"/>')
    for (start, end), state in zip(axis.spans, states):
        if state in (*FAILED_STATES, "noise"):
            left, right = x(start), x(end)
            gap = min((right - left) * 0.1, 1.0)  # neighbouring stripes stay apart
            parts.append(f'<rect class="stripe {state}" x="{left + gap:.2f}" y="{TOP}" '
                         f'width="{max(right - left - 2 * gap, 1.5):.2f}" height="{plot_height}"/>')
    parts.append(_axes(axis, low, high, x, y, plot_width, plot_height, series.key, period))
    if math.isfinite(series.baseline):
        parts.append(f'<line class="baseline" x1="{LEFT}" y1="{y(series.baseline):.2f}" x2="{LEFT + plot_width}" '
                     f'y2="{y(series.baseline):.2f}"/>')
    radius = min(max(slot * 0.3, 1.3), 3.5)
    width = min(max(slot * 0.25, 0.7), 1.6)
    for index, ((start, end), value, spread, error, state) in enumerate(
            zip(axis.spans, series.values, spreads, series.errors, states)):
        centre = x((start + end) / 2)
        tip = (f"{axis.full_label(index)}: {number(value)}"
               + (f" ± {number(spread)} (SE {number(error)})" if drawn_spread(value, spread) else "")
               + f", {STATE_WORDS[state]}")
        parts.append(f'<g class="window {state}"><title>{escape(tip)}</title>')
        if drawn_spread(value, spread):
            parts.append(f'<line class="bar" x1="{centre:.2f}" y1="{y(value + spread):.2f}" x2="{centre:.2f}" '
                         f'y2="{y(value - spread):.2f}" stroke-width="{width:.2f}"/>')
        if math.isnan(value):  # nothing to place: a mark on the time axis says the window has no value
            parts.append(f'<path class="missing" d="M{centre - 2.5:.2f} {TOP + plot_height - 5} '
                         f'l5 5 m0 -5 l-5 5"/>')
        else:
            parts.append(f'<circle class="point" cx="{centre:.2f}" cy="{y(value):.2f}" r="{radius:.2f}"/>')
        parts.append("</g>")
    parts.append("</svg>")
    return "".join(parts)


def _axes(axis: _Axis, low: float, high: float, x: Callable[[float], float], y: Callable[[float], float],
          plot_width: float, plot_height: float, key: str, period: Optional[Tuple[float, float]]) -> str:
    """The axes: the metric's name over the value axis, its ticks at round values with grid lines;
    the windows' ticks under the time axis, the bracket of the baseline period and the axis's name
    below them, each label kept clear of the others."""
    bottom = TOP + plot_height
    parts = [f'<line class="axis" x1="{LEFT}" y1="{bottom}" x2="{LEFT + plot_width}" y2="{bottom}"/>',
             f'<line class="axis" x1="{LEFT}" y1="{TOP}" x2="{LEFT}" y2="{bottom}"/>',
             f'<text class="axis-label" x="{LEFT}" y="{TOP - 8}">{escape(key)}</text>']
    for value, text in fitted_ticks(low, high, plot_height, lambda text: TICK_SIZE * 1.2, most=6):
        parts.append(f'<line class="grid" x1="{LEFT}" y1="{y(value):.2f}" x2="{LEFT + plot_width}" '
                     f'y2="{y(value):.2f}"/><text class="tick" x="{LEFT - 5}" y="{y(value) + 4:.2f}" '
                     f'text-anchor="end">{escape(text)}</text>')
    for position, text in axis.ticks():
        half = label_width(text, TICK_SIZE) / 2
        if not axis.low <= position <= axis.high or x(position) + half > WIDTH:  # a label cut by the edge
            continue
        parts.append(f'<line class="axis" x1="{x(position):.2f}" y1="{bottom}" x2="{x(position):.2f}" '
                     f'y2="{bottom + 4}"/><text class="tick" x="{x(position):.2f}" y="{bottom + 20}" '
                     f'text-anchor="middle">{escape(text)}</text>')
    name = "window start (UTC)" if axis.timed else "window"
    name_left = LEFT + plot_width - label_width(name, TICK_SIZE)
    parts.append(f'<text class="axis-label" x="{LEFT + plot_width}" y="{bottom + 40}" text-anchor="end">'
                 f'{name}</text>')
    if period is not None:
        left, right = period
        parts.append(f'<path class="period-bracket" d="M{left + 1:.2f} {bottom + 25} v4 H{right - 1:.2f} v-4"/>')
        if left + 3 + label_width("baseline period", TICK_SIZE) + 12 <= name_left:
            parts.append(f'<text class="period-label" x="{left + 3:.2f}" y="{bottom + 40}">baseline period</text>')
    return "".join(parts)


# ------------------------------------------------------------------------------- the page

STYLE = PAGE_STYLE + """
:root { --period: #e9edf2; --stripe-fail: #f7c9c5; --stripe-noise: #edf2ee; }
h3 { font-size: 1rem; margin: .9rem 0 .1rem; font-weight: normal; }
h3 b { font-weight: bold; }
.rule { color: var(--muted); font-size: .85rem; }
.metric p.facts { margin: 0 0 .3rem; font-size: .85rem; }
.metric .drifted { color: var(--fail); }
.metric .within { color: var(--noise); }
.overall .count { display: block; font-size: .95rem; font-weight: normal; }
svg.timeline { display: block; max-width: 100%; height: auto; font-family: "DejaVu Sans", sans-serif; }
svg.timeline .axis { stroke: #8c959f; stroke-width: 1; }
svg.timeline .grid { stroke: #eaeef2; stroke-width: 1; }
svg.timeline .tick, svg.timeline .axis-label { fill: var(--muted); font-size: 11px; }
svg.timeline .period-bracket { fill: none; stroke: #8c959f; stroke-width: 1; }
svg.timeline .period, .legend .period { fill: var(--period); }
svg.timeline .period-label { fill: var(--muted); font-size: 11px; }
svg.timeline .band, .legend .band { fill: var(--band); fill-opacity: .85; }
svg.timeline .edge { stroke: var(--edge); stroke-width: 1.2; stroke-dasharray: 4 3; }
svg.timeline .baseline, .legend .baseline { stroke: var(--ink); stroke-width: 1.3; stroke-dasharray: 6 3; }
svg.timeline .stripe.fail, .legend .stripe.fail, svg.timeline .stripe.undefined { fill: var(--stripe-fail); }
svg.timeline .stripe.noise, .legend .stripe.noise { fill: var(--stripe-noise); fill-opacity: .6; }
svg.timeline .bar { stroke: var(--ink); }
svg.timeline .point, .legend .point { fill: var(--ink); }
svg.timeline .fail .point, .legend .fail .point, svg.timeline .undefined .point { fill: var(--fail); }
svg.timeline .undefined .missing { stroke: var(--fail); stroke-width: 2; }
.metric .undefined { color: var(--fail); font-weight: bold; }
svg.timeline .fail .bar { stroke: var(--fail); }
svg.timeline .noise .point, .legend .noise .point { fill: #fff; stroke: var(--noise); stroke-width: 1.6; }
svg.timeline .noise .bar { stroke: var(--noise-mark); }
svg.timeline .undefined.quiet .missing { stroke: var(--muted); stroke-width: 1.6; }
svg.timeline .undefined.quiet .point, .metric .undefined.quiet { fill: #8c959f; color: var(--muted); }
svg.timeline .undefined.quiet .bar { stroke: #8c959f; }
svg.timeline .base .point, .legend .base .point { fill: #fff; stroke: var(--muted); stroke-width: 1.2; }
svg.timeline .base .bar, svg.timeline .none .bar { stroke: #8c959f; }
svg.timeline .none .point { fill: #8c959f; }
svg.timeline .missing { stroke: var(--muted); stroke-width: 1.2; fill: none; }
.legend .bar { stroke: var(--ink); stroke-width: 1.4; }
.nochart { color: var(--muted); font-size: .85rem; }
.overview .grid { display: grid; grid-template-columns: max-content 1fr; gap: .25rem .8rem; align-items: center; }
.overview .name { color: var(--ink); font-size: .85rem; text-decoration: none; }
.overview svg.strip { width: 100%; display: block; }
.overview .ends { display: flex; justify-content: space-between; color: var(--muted); font-size: .75rem; }
svg.strip .cell.fail, svg.strip .cell.undefined { fill: var(--fail); }
svg.strip .cell.noise { fill: #b9cdbf; }
svg.strip .mark { stroke: var(--noise); stroke-width: 2; }
svg.strip .cell.pass { fill: #c9d1d9; }
svg.strip .cell.base { fill: var(--period); stroke: #8c959f; stroke-width: .5; }
svg.strip .cell.none { fill: none; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  section { break-inside: auto; }
  .metric { break-inside: avoid; page-break-inside: avoid; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  @page { size: A4 landscape; margin: 12mm; }
}
"""

LEGEND = ('<div class="legend">'
          '<span><svg width="26" height="14"><rect class="band" x="0" y="0" width="26" height="14"/></svg> '
          'values that pass (the allowance band of the drift rule)</span>'
          '<span><svg width="26" height="14"><line class="baseline" x1="0" y1="7" x2="26" y2="7"/></svg> '
          'baseline</span>'
          '<span><svg width="26" height="14"><rect class="period" x="0" y="0" width="26" height="14"/>'
          '<g class="base"><circle class="point" cx="13" cy="7" r="4"/></g></svg> baseline period</span>'
          '<span><svg width="12" height="12"><g class="pass"><circle class="point" cx="6" cy="6" r="4"/></g></svg> '
          'passed</span>'
          '<span><svg width="16" height="16"><rect class="stripe fail" x="0" y="0" width="16" height="16"/>'
          '<g class="fail"><circle class="point" cx="8" cy="8" r="4"/></g></svg> '
          'drifted (failed the rule by more than noise)</span>'
          '<span><svg width="16" height="16"><rect class="stripe noise" x="0" y="0" width="16" height="16"/>'
          '<g class="noise"><circle class="point" cx="8" cy="8" r="4"/></g></svg> '
          'within noise (failed the rule by no more than noise)</span>'
          '<span><svg width="16" height="16"><rect class="stripe fail" x="0" y="0" width="16" height="16"/>'
          '<path d="M5 5 l6 6 m0 -6 l-6 6" stroke="#c62828" stroke-width="2"/></svg> '
          'undefined (NaN or infinite where the baseline was finite, beyond noise)</span>'
          '<span><svg width="12" height="22"><line class="bar" x1="6" y1="1" x2="6" y2="21"/></svg> '
          '± {z} standard errors</span></div>')

LISTED_WINDOWS = 8  # a longer list of windows in a metric's caption ends with "and N more"


def _checked(view: TimelineView) -> List[int]:
    """The windows some check was checked in."""
    return [index for index in range(len(view.windows))
            if any(check.passed[index] is not None for check in view.checks)]


def _drifted(view: TimelineView) -> List[int]:
    """The windows where a check drifted beyond noise or became undefined, in time order."""
    return [index for index in range(len(view.windows)) if any(check.significant[index] for check in view.checks)]


def _within_only(view: TimelineView) -> List[int]:
    """The windows where a check failed its rule within noise and none drifted."""
    drifted = set(_drifted(view))
    return [index for index in range(len(view.windows)) if index not in drifted
            and any(check.state_at(index) == "noise" for check in view.checks)]


def _overall(view: TimelineView, axis: _Axis) -> str:
    checked, drifted, within = _checked(view), _drifted(view), _within_only(view)
    within_text = (f'<span class="within">{len(within)} other window{"s" if len(within) != 1 else ""} failed a '
                   f'drift rule within noise only (first: {escape(axis.full_label(within[0]))})</span>'
                   if within else "")
    if not checked:
        return f'<p class="overall note">No window was checked: {len(view.windows)} stored, all of them the baseline ' \
               'or before it</p>'
    if not drifted:
        return (f'<p class="overall pass">No window drifted beyond noise ({len(checked)} of {len(view.windows)} '
                f'windows checked){within_text}</p>')
    first = drifted[0]
    names = ", ".join(check.name for check in view.checks if check.state_at(first) == "fail")
    undefined = [f"{check.name} ({check.reason_at(first)})" if check.reason_at(first) else check.name
                 for check in view.checks if check.state_at(first) == "undefined"]
    parts = ([f"drifted beyond noise: {names}"] if names else []) + (
        [f"undefined: {', '.join(undefined)}"] if undefined else [])
    any_undefined = any(check.state_at(index) == "undefined" for check in view.checks for index in drifted)
    return (f'<p class="overall fail" id="first-drift">{"First failed window" if undefined else "First drifted window"}'
            f': {escape(axis.full_label(first))}; {escape("; ".join(parts))}'
            f'<span class="count">{len(drifted)} of {len(checked)} checked windows drifted'
            f'{" or became undefined" if any_undefined else ""}</span>{within_text}</p>')


def _overview(view: TimelineView, axis: _Axis) -> str:
    """Every check in one strip per row, a cell per window in the check's state, each row linking to
    the check's charts: where and in which checks the drift sits, at a glance."""
    rows = []
    for check in view.checks:
        cells = []
        for index, ((start, end), window) in enumerate(zip(axis.spans, view.windows)):
            state = check.state_at(index) or ("base" if window.in_baseline else "none")
            why = f" ({check.reason_at(index)})" if state == "undefined" and check.reason_at(index) else ""
            left, right = axis.fraction(start) * STRIP_WIDTH, axis.fraction(end) * STRIP_WIDTH
            gap = min((right - left) * 0.1, 1.0)
            cells.append(f'<rect class="cell {state}" x="{left + gap:.2f}" y="0" width="{max(right - left - 2 * gap, 0.8):.2f}" '
                         f'height="12"><title>{escape(check.name)}, {escape(axis.full_label(index))}: '
                         f'{STATE_WORDS[state]}{escape(why)}</title></rect>')
            if state == "noise":  # the mark that tells within noise from passed, as quiet
                middle = (left + right) / 2
                cells.append(f'<line class="mark" x1="{middle - (right - left) * 0.2:.2f}" y1="6" '
                             f'x2="{middle + (right - left) * 0.2:.2f}" y2="6"/>')
        rows.append(f'<a class="name" href="#check-{escape(check.name)}">{escape(check.name)}</a>'
                    f'<svg class="strip" viewBox="0 0 {STRIP_WIDTH} 12" preserveAspectRatio="none" height="14">'
                    + "".join(cells) + "</svg>")
    ends = (f'<span></span><span class="ends"><span>{escape(axis.label(0))}</span>'
            f'<span>{escape(axis.label(len(view.windows) - 1))}</span></span>' if view.windows else "")
    return ('<section class="overview" id="overview"><h2>Every check, window by window</h2>'
            f'<div class="grid">{"".join(rows)}{ends}</div></section>')


STRIP_WIDTH = 1000


def _check_section(view: TimelineView, check: CheckTimeline, axis: _Axis) -> str:
    states = [check.state_at(index) for index in range(len(check.passed))]
    undefined, drifted, within = states.count("undefined"), states.count("fail"), states.count("noise")
    if undefined:
        state, badge = "undefined", (f"UNDEFINED in {undefined} window{'s' if undefined != 1 else ''}"
                                     + (f", DRIFTED in {drifted}" if drifted else ""))
    elif drifted:
        state, badge = "fail", f"DRIFTED in {drifted} window{'s' if drifted != 1 else ''}"
    elif within:
        state, badge = "noise", f"WITHIN NOISE in {within} window{'s' if within != 1 else ''}"
    else:
        state, badge = "pass", "PASSED in every checked window"
    compared = checked_metrics(check.kind, check.metrics)
    selection = (f"all {len(compared)} metrics" if check.metrics is None
                 else f"{len(compared)} of {len(METRICS[check.kind])} metrics")
    threshold = f"default ({default_threshold_text()})" if check.threshold is None else number(check.threshold)
    rules = {metric.report_key: metric for metric in METRICS[check.kind]}
    charts = "".join(_metric_block(view, check, rules[series.key], series, axis) for series in check.series)
    return (f'<section class="check {state}" id="check-{escape(check.name)}">'
            f'<h2>{escape(check.name)} <span class="badge {state}">{badge}</span></h2>'
            f'<p class="facts">{escape(check.kind)} check, {selection}, threshold {escape(threshold)}; '
            f'baseline {escape(view.baseline)}</p>{charts}</section>')


def _metric_block(view: TimelineView, check: CheckTimeline, metric: Metric, series: MetricTimeline,
                  axis: _Axis) -> str:
    band = allowance(metric.rule, series.baseline, check.threshold)
    states = [metric_state(window, failed, significant, series.undefined_at(index),
                           (series.values[index], series.baseline))
              for index, (window, failed, significant) in enumerate(zip(view.windows, series.rule_failed,
                                                                         series.significant))]
    baseline_error = f" (SE {number(series.baseline_error)})" if math.isfinite(series.baseline_error) else ""
    title = f"{check.name}: {series.key} per window; baseline {number(series.baseline)}, passes when {band_text(band)}"
    return (f'<div class="metric"><h3><b>{breakable(series.key)}</b> <span class="rule">passes when '
            f'{escape(band_text(band))}; {escape(RULE_WORDS[metric.rule])}</span></h3>'
            + chart(axis, series, band, view.z, states, title)
            + f'<p class="facts">baseline {escape(number(series.baseline))}{escape(baseline_error)}'
            + _listed(axis, states, series, "undefined", "undefined", "undefined")
            + _listed(axis, states, series, "fail", "drifted", "drifted")
            + _listed(axis, states, series, "noise", "within", "within noise")
            + _listed(axis, states, series, "undefined quiet", "undefined quiet", "not compared (NaN or infinite)")
            + "</p></div>")


def _listed(axis: _Axis, states: Sequence[str], series: MetricTimeline, state: str, css: str, words: str) -> str:
    indices = [index for index, each in enumerate(states) if each == state]
    if not indices:
        return ""
    shown = ", ".join(f"{axis.label(index)} ({number(series.values[index])})" for index in indices[:LISTED_WINDOWS])
    more = f" and {len(indices) - LISTED_WINDOWS} more" if len(indices) > LISTED_WINDOWS else ""
    return f'; <span class="{css}">{words} in {len(indices)}: {escape(shown)}{more}</span>'


def _validate(view: TimelineView) -> None:
    count = len(view.windows)
    for check in view.checks:
        lists: Dict[str, Sequence[object]] = {"passed": check.passed, "significant": check.significant}
        if check.reasons:
            lists["reasons"] = check.reasons
        for series in check.series:
            lists.update({f"{series.key} values": series.values, f"{series.key} errors": series.errors,
                          f"{series.key} rule_failed": series.rule_failed,
                          f"{series.key} significant": series.significant})
            if series.undefined:
                lists[f"{series.key} undefined"] = series.undefined
        for what, values in lists.items():
            if len(values) != count:
                raise ValueError(f"check {check.name!r}: {what} has {len(values)} entries for {count} windows")


def render_timeline(view: TimelineView) -> str:
    """The whole page."""
    _validate(view)
    axis = _Axis(view.windows)
    title = f"quorvane history: {view.name}"
    covered = (f"{len(view.windows)} windows, {view.windows[0].start} – {view.windows[-1].end}"
               if view.windows and axis.timed else f"{len(view.windows)} windows")
    rows = sum(window.rows for window in view.windows)
    facts = [covered, f"{rows:,} rows", f"baseline {view.baseline}", f"noise test at z = {number(view.z)}"]
    if view.source:
        facts.append(f"history {view.source}")
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>"
            f"<header><h1>{escape(title)}</h1>"
            f'<p class="facts">{" · ".join(escape(fact) for fact in facts)}</p>'
            + _overall(view, axis) + LEGEND.replace("{z}", escape(number(view.z))) + "</header>"
            + (_overview(view, axis) if view.checks else "")
            + "".join(_check_section(view, check, axis) for check in view.checks if check.kind in METRICS)
            + column_timelines(view.columns, [window.in_baseline for window in view.windows],
                               [axis.label(index) for index in range(len(view.windows))])
            + "</body></html>\n")
