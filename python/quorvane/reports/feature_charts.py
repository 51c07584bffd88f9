"""The features analysis on the pages, as inline SVG (no script): on the run page, per column the
baseline's and the latest window's distributions overlaid (bars of each value's share for texts,
histograms of each side's shares of rows on shared round bins for numbers) with the missing
shares, every distance against its threshold and the verdict; on the timeline, per column its
charted distance (Wasserstein for numbers, Jensen-Shannon for texts) window by window against its
threshold, each window in its state."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy

from ..drift.states import FAILED_WITHIN_NOISE_BADGE, STATE_WORDS, CheckState
from ..number_text import number_text as number
from .run_page import STATE_FILLS, TICK_SIZE, escape, fitted_ticks, label_width, value_domain

WIDTH, BAR_HEIGHT, LABEL_WIDTH = 460, 9, 140
TEXT_SIZE = 9  # px: a drawing's row labels and values
VALUE_WIDTH = 84  # px at the right of a bar chart for each row's "baseline → latest" shares
SHOWN_VALUES = 12  # a text column with more values shows the most common ones and "other"
COLOURS = {"baseline": "#7b8794", "latest": "#1f5fa8"}
# Baseline bars filled, the latest's drawn over them translucent and outlined, so both show.
HISTOGRAM_BARS = {"baseline": f'fill="{COLOURS["baseline"]}" fill-opacity="0.55"',
                  "latest": f'fill="{COLOURS["latest"]}" fill-opacity="0.25" stroke="{COLOURS["latest"]}"'}
# The distance the timeline charts per column: the one each kind's verdict weighs by default.
CHARTED_DISTANCE = {"numbers": "wasserstein", "categories": "js"}

STYLE = """
section.column { border-left: 6px solid #888; padding: .2rem .8rem; margin: 1rem 0; }
section.column.fail, section.column.undefined { border-left-color: var(--fail); }
section.column.noise { border-left-color: var(--noise-mark); }
section.column.pass { border-left-color: var(--edge); }
table.distances td, table.distances th { padding: 0 .6rem 0 0; text-align: left; font-size: .85rem; }
td.beyond { color: #c62828; font-weight: bold; }
.legend.sides { margin: .2rem 0 .3rem; }
svg.distribution, svg.column-timeline { display: block; font-family: "DejaVu Sans", sans-serif; }
svg.distribution .axis, svg.distribution line.tick, svg.column-timeline .axis { stroke: #8c959f; stroke-width: 1; }
svg.column-timeline .grid { stroke: #eaeef2; stroke-width: 1; }
svg.distribution text.tick, svg.distribution .axis-label, svg.column-timeline text.tick,
svg.column-timeline .axis-label { fill: #59636e; font-size: 9.5px; }
svg.column-timeline .threshold-label { fill: #c62828; font-size: 9.5px; }
"""


def _state_css(state: CheckState) -> str:
    return STATE_WORDS[state].css


def _legend(numbers: bool) -> str:
    """The drawing's key on its own line above it: each side's colour as its bars are drawn."""
    if not numbers:
        return ('<div class="legend sides">' + "".join(
            f'<span><svg width="12" height="12"><rect x="0" y="1" width="12" height="10" fill="{colour}"/></svg> '
            f'{side}</span>' for side, colour in COLOURS.items()) + "</div>")
    sides = "".join(f'<span><svg width="12" height="12"><rect x="0.5" y="1.5" width="11" height="9" '
                    f'{HISTOGRAM_BARS[side]}/></svg> {side}</span>' for side in COLOURS)
    return f'<div class="legend sides">{sides}<span>each bar: the share of that side\'s rows in its bin</span></div>'


def _row_label(text: str) -> str:
    """A row's label, cut to the room left of the bars with the whole of it as its tooltip."""
    room = int((LABEL_WIDTH - 8) / label_width("x", TEXT_SIZE))
    return escape(text) if len(text) <= room else f"{escape(text[:room - 1])}…<title>{escape(text)}</title>"


def _value_axis(low: float, high: float, left: float, length: float, y: float, name: str) -> str:
    """A horizontal axis at `y` with ticks at round values (each label whole inside the drawing)
    and its name at the left, under the row labels."""
    def x(value: float) -> float:
        return left + (value - low) / (high - low) * length

    parts = [f'<line class="axis" x1="{left}" y1="{y}" x2="{left + length}" y2="{y}"/>',
             f'<text class="axis-label" x="0" y="{y + 14}">{escape(name)}</text>']
    for value, text in fitted_ticks(low, high, length, lambda text: label_width(text, TICK_SIZE), most=6):
        half = label_width(text, TICK_SIZE) / 2
        if x(value) - half < LABEL_WIDTH - 4 or x(value) + half > WIDTH:
            continue  # its label would meet the axis's name or be cut at the edge
        parts.append(f'<line class="tick" x1="{x(value):.2f}" y1="{y}" x2="{x(value):.2f}" y2="{y + 4}"/>'
                     f'<text class="tick" x="{x(value):.2f}" y="{y + 14}" text-anchor="middle">{escape(text)}</text>')
    return "".join(parts)


def category_bars(baseline: Mapping[str, Any], latest: Mapping[str, Any]) -> str:
    """Paired bars of each value's share of the present cells (the most common first), then the
    missing share of all rows; each row's shares at its right, a share axis under them."""
    def shares(entry: Mapping[str, Any]) -> Dict[str, float]:
        present = sum(entry["values"].values())
        return {value: count / present for value, count in entry["values"].items()} if present else {}

    first, second = shares(baseline), shares(latest)
    values = sorted(set(first) | set(second), key=lambda value: (-(first.get(value, 0) + second.get(value, 0)), value))
    rows: List[Tuple[str, float, float]] = [(value, first.get(value, 0.0), second.get(value, 0.0))
                                            for value in values[:SHOWN_VALUES]]
    if len(values) > SHOWN_VALUES:
        rows.append((f"{len(values) - SHOWN_VALUES} other values", sum(first.get(value, 0.0) for value in values[SHOWN_VALUES:]),
                     sum(second.get(value, 0.0) for value in values[SHOWN_VALUES:])))
    rows.append(("(missing, of all rows)", _missing(baseline), _missing(latest)))
    top = max([share for _, *pair in rows for share in pair if math.isfinite(share)] + [1e-9])
    length = WIDTH - LABEL_WIDTH - VALUE_WIDTH - 8
    row_height = 2 * BAR_HEIGHT + 5
    parts = []
    for index, (label, base, last) in enumerate(rows):
        y = 4 + index * row_height
        parts.append(f'<text x="{LABEL_WIDTH - 4}" y="{y + BAR_HEIGHT + 3}" text-anchor="end">'
                     f'{_row_label(label)}</text>')
        for offset, (side, share) in enumerate((("baseline", base), ("latest", last))):
            width = share / top * length if math.isfinite(share) else 0.0
            parts.append(f'<rect class="{side}" x="{LABEL_WIDTH}" y="{y + offset * BAR_HEIGHT}" width="{width:.2f}" '
                         f'height="{BAR_HEIGHT - 1}" fill="{COLOURS[side]}"><title>{escape(label)}, {side}: '
                         f'{escape(number(share))}</title></rect>')
        parts.append(f'<text x="{WIDTH - 2}" y="{y + BAR_HEIGHT + 3}" text-anchor="end">'
                     f'{_share_text(base)} → {_share_text(last)}</text>')
    axis = 4 + len(rows) * row_height + 2
    parts.append(_value_axis(0.0, top, LABEL_WIDTH, length, axis, "share"))
    height = axis + 20
    return (f'{_legend(numbers=False)}<svg class="distribution" viewBox="0 0 {WIDTH} {height}" width="{WIDTH}" '
            f'height="{height}" font-size="{TEXT_SIZE}">{"".join(parts)}</svg>')


def _share_text(share: float) -> str:
    return f"{share:.3g}" if math.isfinite(share) else "n/a"


def _missing(entry: Mapping[str, Any]) -> float:
    return float(entry["missing"]) / entry["rows"] if entry["rows"] else math.nan


# A numeric column's histogram: the widest round bin width that gives at least BINS bins, over
# both sides' values from their TAIL to their 1 - TAIL quantile and on out to the farthest within
# half that span of it (values beyond are counted in the end bins, and the note says so).
BINS, TAIL = 20, 0.02
PLOT_TOP, PLOT_HEIGHT = 8, 90


def _quantile(values: Any, counts: Any, share: float) -> float:
    """The first bucket value with at least `share` of the counted values at or below it."""
    reached = numpy.cumsum(counts)
    return float(values[min(int(numpy.searchsorted(reached, share * reached[-1])), len(values) - 1)])


def _drawn_range(sides: Sequence[Tuple[Any, Any]]) -> Tuple[float, float, bool, bool]:
    """(low, high, cut below, cut above) of the histogram over the sides' buckets (each a pair
    of ascending bucket values and counts, not empty)."""
    low = min(_quantile(values, counts, TAIL) for values, counts in sides)
    high = max(_quantile(values, counts, 1 - TAIL) for values, counts in sides)
    reach = (high - low) / 2 if high > low else math.inf  # no spread to measure "far" by: keep all
    floor, ceiling = low - reach, high + reach
    kept = [values[(values >= floor) & (values <= ceiling)] for values, _ in sides]  # none is empty
    cut_low = any(float(values[0]) < floor for values, _ in sides)
    cut_high = any(float(values[-1]) > ceiling for values, _ in sides)
    return min(float(values[0]) for values in kept), max(float(values[-1]) for values in kept), cut_low, cut_high


def _round_edges(low: float, high: float) -> Optional[Any]:
    """Bin edges at the multiples of the widest round width (1, 2 or 5 times a power of ten) that
    cuts [low, high] into at least BINS bins; a single value gets room around it. None where the
    span cannot be drawn (beyond the float64 range)."""
    if low == high:
        domain = value_domain([low])
        if domain is None:
            return None
        low, high = domain
    span = high - low
    if not (math.isfinite(span) and span > 0):
        return None
    power = 10.0 ** math.floor(math.log10(span / BINS))
    for width in (5 * power, 2 * power, power):  # the last always gives at least BINS bins
        first, last = math.floor(low / width), math.ceil(high / width)
        if last - first >= BINS:
            edges = numpy.arange(first, last + 1, dtype=numpy.float64) * width
            usable = bool(numpy.all(numpy.isfinite(edges)) and numpy.all(numpy.diff(edges) > 0))
            return edges if usable else None
    return None


def _clamped_counts(histogram: Mapping[str, Any]) -> Any:
    """A side's counts per bin with the values beyond the edges (infinities too) in the end bins."""
    counts = histogram["counts"].copy()
    counts[0] += histogram["below"] + histogram["negative_infinities"]
    counts[-1] += histogram["above"] + histogram["positive_infinities"]
    return counts


def _clamp_note(edges: Any, cut_low: bool, cut_high: bool, histograms: Mapping[str, Mapping[str, Any]]) -> str:
    """The sentence saying which values the end bins hold besides their own, if any."""
    phrases = []
    for bin_name, edge, cut, beyond, infinities, word, infinity in (
            ("first", edges[0], cut_low, "below", "negative_infinities", "below", "−inf"),
            ("last", edges[-1], cut_high, "above", "positive_infinities", "above", "+inf")):
        counts = {side: histogram[beyond] + histogram[infinities] for side, histogram in histograms.items()}
        if not any(counts.values()):
            continue
        with_infinity = any(histogram[infinities] for histogram in histograms.values())
        where = (f"{word} {number(float(edge))}{f', {infinity} included' if with_infinity else ''}" if cut
                 else f"at {infinity}")
        rows = " and ".join(f"{count:,} {side}" for side, count in counts.items() if count)
        plural = "s" if sum(counts.values()) > 1 else ""
        phrases.append(f"the {bin_name} bin also holds the {rows} value{plural} {where}")
    if not phrases:
        return ""
    text = "; ".join(phrases)
    return f'<p class="facts">{escape(text[0].upper() + text[1:])}.</p>'


def number_histogram(baseline: Any, latest: Any, column: str) -> str:
    """The baseline's and the latest window's histograms of the numeric column `column` (each a
    FeatureStatistics) overlaid on shared round bins, each bar the share of its side's rows (so
    the bars of a side add up to its share of values present); a value axis with round ticks and
    the column's name, a share axis; a note where the end bins hold values beyond them."""
    sides = {"baseline": baseline, "latest": latest}
    buckets = {side: statistics.buckets(column) for side, statistics in sides.items()}
    present = [pair for pair in buckets.values() if len(pair[0])]
    if not present:
        return '<p class="facts">no finite values on either side</p>'
    low, high, cut_low, cut_high = _drawn_range(present)
    edges = _round_edges(low, high)
    if edges is None:
        return '<p class="facts">the values span more than a drawing can</p>'
    histograms = {side: statistics.histogram(column, edges) for side, statistics in sides.items()}
    drawn = {side: (_clamped_counts(histogram), histogram["rows"]) for side, histogram in histograms.items()}
    shares = {side: counts / max(rows, 1) for side, (counts, rows) in drawn.items()}
    top = max([float(numpy.max(values)) for values in shares.values()] + [1e-9])
    span = WIDTH - LABEL_WIDTH - 16
    step = span / (len(edges) - 1)
    bottom = PLOT_TOP + PLOT_HEIGHT

    def y(share: float) -> float:
        return bottom - share / top * PLOT_HEIGHT

    parts = [f'<text class="axis-label" x="0" y="{PLOT_TOP + 8}">share of rows</text>',
             f'<line class="axis" x1="{LABEL_WIDTH}" y1="{PLOT_TOP}" x2="{LABEL_WIDTH}" y2="{bottom}"/>']
    for value, text in fitted_ticks(0.0, top, PLOT_HEIGHT, lambda text: TICK_SIZE * 1.2, most=4):
        if value > 0:  # zero is where the value axis runs
            parts.append(f'<line class="tick" x1="{LABEL_WIDTH - 4}" y1="{y(value):.2f}" x2="{LABEL_WIDTH}" '
                         f'y2="{y(value):.2f}"/><text class="tick" x="{LABEL_WIDTH - 6}" y="{y(value) + 3.5:.2f}" '
                         f'text-anchor="end">{escape(text)}</text>')
    for side, (counts, rows) in drawn.items():
        for index, count in enumerate(counts):
            if count == 0:
                continue
            share = float(shares[side][index])
            parts.append(f'<rect class="{side}" x="{LABEL_WIDTH + index * step:.2f}" y="{y(share):.2f}" '
                         f'width="{step:.2f}" height="{bottom - y(share):.2f}" {HISTOGRAM_BARS[side]}><title>'
                         f'{side}: {int(count):,} of {rows:,} rows ({escape(number(share))}) from '
                         f'{escape(number(float(edges[index])))} to {escape(number(float(edges[index + 1])))}'
                         '</title></rect>')
    room = int((LABEL_WIDTH - 8) / label_width("x", TICK_SIZE))
    name = column if len(column) <= room else column[:room - 1] + "…"
    parts.append(_value_axis(float(edges[0]), float(edges[-1]), LABEL_WIDTH, span, bottom, name))
    height = bottom + 20
    note = _clamp_note(edges, cut_low, cut_high, histograms)
    return (f'{_legend(numbers=True)}<svg class="distribution" viewBox="0 0 {WIDTH} {height}" width="{WIDTH}" '
            f'height="{height}" font-size="{TEXT_SIZE}">{"".join(parts)}</svg>{note}')


def _distances_table(details: Mapping[str, Any]) -> str:
    exceeded = set(details["exceeded"])
    rows = []
    for name, value in details["distances"].items():
        limit = details["thresholds"].get(name)
        rows.append(f'<tr><td>{escape(name)}</td><td class="{"beyond" if name in exceeded else ""}">'
                    f'{escape(number(value))}</td><td>{"off" if limit is None else escape(number(limit))}</td></tr>')
    return ('<table class="distances"><thead><tr><th>distance</th><th>value</th><th>threshold</th></tr></thead>'
            f'<tbody>{"".join(rows)}</tbody></table>')


def _verdict_text(details: Mapping[str, Any]) -> str:
    def p(value: Any) -> str:
        return "n/a" if value is None else f"{value:.3g}"

    return (f'{"drifted" if details["drifted"] else "did not drift"}: distribution p {p(details["p_value"])} '
            f'(Holm-adjusted {p(details["adjusted_p_value"])}), missing share {p(details["baseline_missing_share"])} '
            f'→ {p(details["latest_missing_share"])} (Holm-adjusted p {p(details["missing_adjusted_p_value"])}), '
            f'alpha {details["alpha"]!r}; {details["baseline_rows"]:,} baseline rows, {details["latest_rows"]:,} latest')


def feature_sections(results: Sequence[Any], baselines: Mapping[str, Any], latest: Mapping[str, Any],
                     alert_on: str = "significant") -> str:
    """The run page's section of every column check in `results` (the checking's CheckResult of
    a per-column kind), from the baseline's and the latest window's statistics of its kind; its
    badge as the alert policy `alert_on` takes its state."""
    if not results:
        return ""
    sections = []
    for result in results:
        kind, column, details = result.check.kind, str(result.key), result.details
        base = _column(baselines[kind].statistics, column)
        last = _column(latest[kind].statistics, column)
        drawing = (category_bars(base, last) if base["kind"] == "categories"
                   else number_histogram(baselines[kind].statistics, latest[kind].statistics, column))
        state = result.state
        css, badge = _state_css(state), STATE_WORDS[state].badge
        if state is CheckState.WITHIN_NOISE and result.failed(alert_on):  # the alert is on the rule
            css, badge = _state_css(CheckState.DRIFTED), FAILED_WITHIN_NOISE_BADGE
        failures = json.loads(result.noise.verdict).get("failReport", {})
        messages = "".join(f"<li>{escape(name)}: {escape(message)}</li>" for name, message in failures.items())
        sections.append(f'<section class="column {css}" id="check-{escape(result.name)}">'
                        f'<h2>{escape(result.name)} <span class="badge {css}">{escape(badge)}</span></h2>'
                        f'<p class="facts">{escape(base["kind"])}; {escape(_verdict_text(details))}</p>'
                        f'{drawing}{_distances_table(details)}'
                        + (f'<ul class="failures">{messages}</ul>' if messages else "")
                        + f'<p class="facts">verdict document</p><pre class="verdict">{escape(result.noise.verdict)}</pre>'
                        '</section>')
    return f"<style>{STYLE}</style>" + "".join(sections)


def _column(statistics: Any, column: str) -> Dict[str, Any]:
    return next(entry for entry in statistics.summary() if entry["column"] == column)


# ------------------------------------------------------------------------------- the timeline

def charted(details: Mapping[str, Any]) -> str:
    """The distance a column's timeline shows (from its verdict document): its kind's default
    one, else the first in force."""
    preferred = CHARTED_DISTANCE[str(details["kind"])]
    thresholds = details["thresholds"]
    if thresholds.get(preferred) is not None:
        return preferred
    return next((name for name, limit in thresholds.items() if limit is not None), preferred)


@dataclass(frozen=True)
class ColumnTimeline:
    """One column's check over the windows: its charted distance per window (NaN where not
    checked), its threshold, and per window the check's state (None where not checked)."""

    name: str  # the check's name, "<check>/<column>"
    distance: str
    threshold: Optional[float]
    values: Sequence[float]
    states: Sequence[Optional[CheckState]]


CHART_WIDTH, CHART_HEIGHT = 700, 130
LEFT, TOP, BOTTOM = 52, 22, 30  # px around the plot: the value ticks, the distance's name, the windows


def column_timelines(columns: Sequence[ColumnTimeline], in_baseline: Sequence[bool], labels: Sequence[str]) -> str:
    """The timeline's section of every column: its distance per window against its threshold."""
    if not columns:
        return ""
    return (f"<style>{STYLE}</style>" + '<section class="columns" id="columns"><h2>Feature distributions, window by '
            'window</h2>' + "".join(_column_chart(column, in_baseline, labels) for column in columns) + "</section>")


def _column_chart(column: ColumnTimeline, in_baseline: Sequence[bool], labels: Sequence[str]) -> str:
    """The distance per window on a value axis with round ticks, the threshold dashed with its
    label in the margin right of the plot (clear of every point), the baseline period shaded."""
    count = max(len(column.values), 1)
    finite = [value for value in column.values if math.isfinite(value)]
    top = max(finite + ([column.threshold] if column.threshold is not None else []) + [1e-9]) * 1.15
    threshold_text = "" if column.threshold is None else f"threshold {number(column.threshold)}"
    right = CHART_WIDTH - 12 - label_width(threshold_text, TICK_SIZE)  # the plot's right edge
    bottom = CHART_HEIGHT - BOTTOM
    step = (right - LEFT) / count

    def x(index: int) -> float:
        return LEFT + (index + 0.5) * step

    def y(value: float) -> float:
        return bottom - min(value, top) / top * (bottom - TOP)

    parts = [f'<rect class="period" x="{LEFT + index * step:.2f}" y="{TOP}" width="{step:.2f}" '
             f'height="{bottom - TOP}" fill="#e9edf2"/>' for index, inside in enumerate(in_baseline) if inside]
    for value, text in fitted_ticks(0.0, top, bottom - TOP, lambda text: TICK_SIZE * 1.2, most=4):
        parts.append(f'<line class="grid" x1="{LEFT}" y1="{y(value):.2f}" x2="{right:.2f}" y2="{y(value):.2f}"/>'
                     f'<text class="tick" x="{LEFT - 5}" y="{y(value) + 3.5:.2f}" text-anchor="end">{escape(text)}</text>')
    parts.append(f'<line class="axis" x1="{LEFT}" x2="{right:.2f}" y1="{bottom}" y2="{bottom}"/>'
                 f'<line class="axis" x1="{LEFT}" x2="{LEFT}" y1="{TOP}" y2="{bottom}"/>'
                 f'<text class="axis-label" x="{LEFT}" y="{TOP - 8}">{escape(column.distance)}</text>')
    if column.threshold is not None:
        parts.append(f'<line class="threshold" x1="{LEFT}" x2="{right:.2f}" y1="{y(column.threshold):.2f}" '
                     f'y2="{y(column.threshold):.2f}" stroke="#c62828" stroke-dasharray="4 3"/>'
                     f'<text class="threshold-label" x="{right + 6:.2f}" y="{y(column.threshold) + 3.5:.2f}">'
                     f'{escape(threshold_text)}</text>')
    drifted = []
    for index, (value, state) in enumerate(zip(column.values, column.states)):
        if state is None or not math.isfinite(value):
            continue
        css = _state_css(state)
        if state in (CheckState.DRIFTED, CheckState.UNDEFINED):
            drifted.append(labels[index])
        parts.append(f'<circle class="point {css}" cx="{x(index):.2f}" cy="{y(value):.2f}" r="3.5" '
                     f'fill="{STATE_FILLS.get(css, "#888")}"><title>{escape(labels[index])}: {column.distance} '
                     f'{number(value)}, {STATE_WORDS[state].word}</title></circle>')
    if labels:  # the first and the last window under the axis, the last only where it stays clear
        parts.append(f'<text class="tick" x="{LEFT}" y="{bottom + 16}">{escape(labels[0])}</text>')
        if len(labels) > 1 and LEFT + label_width(labels[0], TICK_SIZE) + label_width(labels[-1], TICK_SIZE) + 12 <= right:
            parts.append(f'<text class="tick" x="{right:.2f}" y="{bottom + 16}" text-anchor="end">'
                         f'{escape(labels[-1])}</text>')
    listed = f'; drifted in {len(drifted)}: {", ".join(drifted)}' if drifted else "; never drifted"
    worst = max((state for state in column.states if state is not None), default=None,
                key=lambda state: (state is CheckState.WITHIN_NOISE, state in (CheckState.DRIFTED, CheckState.UNDEFINED)))
    css = "" if worst is None else _state_css(worst)
    return (f'<section class="column {css}" id="check-{escape(column.name)}"><h3><b>{escape(column.name)}</b>: '
            f'{escape(column.distance)} per window{escape(listed)}</h3>'
            f'<svg class="column-timeline" viewBox="0 0 {CHART_WIDTH} {CHART_HEIGHT}" width="{CHART_WIDTH}" '
            f'height="{CHART_HEIGHT}" font-size="{TEXT_SIZE}">{"".join(parts)}</svg></section>')
