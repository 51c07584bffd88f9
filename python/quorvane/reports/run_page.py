"""The HTML report of a run or a check: one self-contained page (inline CSS and SVG, no script, no
network) with, per check, every compared metric's baseline and latest value drawn against the
allowance band of its drift rule, with bars of ±z standard errors where the noise is known; each
metric's state (passed; drifted: the rule failed by more than noise; within noise: the rule failed
by less; undefined: NaN or infinite where the baseline was finite, beyond noise, with the reason)
with the failure messages; and the data summary of a run. Numbers are shown in the shortest text
that reads back as the same 32-bit float (the module's precision); the JSON files keep them exact.
The number lines carry ticks at round values. A check of every group is named by the group's value."""

from __future__ import annotations

import html
import json
import math
import re
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

from ..drift.rules import METRICS, Band, Metric, Report, Rule, allowance, checked_metrics, default_threshold_text
from ..drift.noise import MetricNoise, NoiseCheck
from ..number_text import number_text as number
from ..drift.states import FAILED_WITHIN_NOISE_BADGE, STATE_WORDS, CheckState, counts_text, metric_state


@dataclass
class CheckView:
    """One check as the report shows it."""

    name: str
    kind: str
    metrics: Optional[Sequence[str]]  # None: the full check
    threshold: Optional[float]  # None: the check's default
    baseline: Report
    latest: Report
    noise: NoiseCheck  # the native verdict document and each compared metric's errors and states
    baseline_source: str
    latest_source: str
    alert_on: str = "rule"  # "significant": the check fails only when a metric drifted beyond noise

    @property
    def document(self) -> str:
        """The verdict document as the native check returned it."""
        return self.noise.verdict

    @property
    def passed(self) -> bool:
        """The native verdict."""
        return self.noise.rule_passed

    @property
    def significant(self) -> bool:
        """Whether a compared metric failed its rule by more than noise."""
        return self.noise.significant

    @property
    def failed(self) -> bool:
        """Whether the check fails under the alert policy."""
        return self.noise.failed_under(self.alert_on)

    @property
    def failures(self) -> Dict[str, str]:
        failures: Dict[str, str] = json.loads(self.document).get("failReport", {})
        return failures


@dataclass
class GroupRow:
    """One group of a check of every group: its rows, and its check or why it was not checked."""

    group: str  # as people read it
    baseline_rows: int
    latest_rows: int
    view: Optional[CheckView]
    reason: Optional[str]  # set when not checked


@dataclass
class GroupTable:
    """A check of every group of a feature, as the group × metric table shows it."""

    name: str
    kind: str
    metrics: Optional[Sequence[str]]
    rows: Sequence[GroupRow]


def round_ticks(low: float, high: float, most: int) -> Tuple[List[float], float]:
    """At most `most` ticks inside [low, high] at a round step (1, 2 or 5 times a power of ten),
    as many as fit; and the step. No ticks where the span is not finite or empty."""
    span = high - low
    if not (math.isfinite(span) and span > 0.0) or most < 1:
        return [], math.nan
    power = 10.0 ** math.floor(math.log10(span / most))
    for step in (factor * power for factor in (1, 2, 5, 10, 20, 50)):
        first = math.ceil(low / step)
        values = [index * step for index in range(int(first), int(math.floor(high / step)) + 1)]
        if 0 < len(values) <= most:
            return [0.0 if abs(value) < step * 1e-9 else value for value in values], step
    return [], math.nan


def tick_text(value: float, step: float) -> str:
    """A tick's round value with the digits its step needs, and no float residue (0.30000000000000004)."""
    decimals = max(0, -math.floor(math.log10(step) + 1e-9))
    if abs(value) < 1e9 and step >= 1e-4:
        return f"{value:.{decimals}f}"
    digits = max(0, math.floor(math.log10(abs(value))) - math.floor(math.log10(step) + 1e-9)) if value else 0
    mantissa, exponent = f"{value:.{digits}e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def label_width(text: str, size: float) -> float:
    """The width of a label in DejaVu Sans at `size` px, from an average glyph width kept on the
    wide side (digits are 0.64 em), so labels placed apart stay apart."""
    return len(text) * size * 0.64


def band_text(band: Band) -> str:
    """The band's passing condition with its edge in the shortest 32-bit text."""
    text = band.text
    for edge in (band.low, band.high):
        if math.isfinite(edge):
            text = text.replace(repr(edge), number(edge))
    return text


def escape(text: object) -> str:
    return html.escape(str(text), quote=True)


def breakable(name: str) -> str:
    """A metric name that may wrap between its words (ConditionalDemographicDesparity...)."""
    return "<wbr>".join(escape(word) for word in re.findall(r"[A-Z]*[a-z0-9]*|.", name) if word)


# ------------------------------------------------------------------------------- the chart

CHART_WIDTH, CHART_HEIGHT, MARGIN = 280, 50, 12
TICK_SIZE = 9.5  # px: the tick labels and the axis label of a number line
LABEL_GAP = 6  # px at least between two tick labels

RULE_WORDS = {
    Rule.MAGNITUDE: "fails when its magnitude rises past the band",
    Rule.RISE: "fails when it rises past the band",
    Rule.FALL: "fails when it falls past the band",
}


def value_domain(points: Sequence[float]) -> Optional[Tuple[float, float]]:
    finite = [point for point in points if math.isfinite(point)]
    if not finite:
        return None
    low, high = min(finite), max(finite)
    spread = high - low
    if not math.isfinite(spread) or spread == 0.0:
        spread = abs(low) * 0.2 if low != 0.0 and math.isfinite(abs(low) * 0.2) else 1.0
        if not math.isfinite(low - spread) or not math.isfinite(high + spread):
            return None
        return low - spread, high + spread
    pad = spread * 0.1
    return low - pad, high + pad


def fitted_ticks(low: float, high: float, length: float, room: Callable[[str], float],
                 most: int = 8) -> List[Tuple[float, str]]:
    """Round ticks over [low, high] drawn along `length` px, as many as leave each label the
    `room` it needs (its width along a horizontal axis, its height along a vertical one)."""
    for count in range(most, 0, -1):
        values, step = round_ticks(low, high, count)
        if not values:
            continue
        texts = [tick_text(value, step) for value in values]
        if len(values) == 1 or length * step / (high - low) >= max(map(room, texts)) + LABEL_GAP:
            return list(zip(values, texts))
    return []


def chart(baseline: float, latest: float, band: Band, state: str, baseline_spread: float = math.nan,
          latest_spread: float = math.nan, axis_label: str = "") -> str:
    """An inline SVG number line: the passing band, the baseline (hollow diamond) and the latest
    value (dot in `state`: "pass", "fail" for drift, "noise" for a failure within noise,
    "undefined"), each with a bar of ± its spread (z standard errors) where that is finite; ticks
    at round values under it and `axis_label` (what the values are) above it."""
    spreads = [(baseline, baseline_spread), (latest, latest_spread)]
    ends = [centre + sign * spread for centre, spread in spreads if drawn_spread(centre, spread) for sign in (-1, 1)]
    domain = value_domain([baseline, latest, band.low, band.high, *ends])
    label = (f"baseline {number(baseline)}{_spread_text(baseline, baseline_spread)}, latest {number(latest)}"
             f"{_spread_text(latest, latest_spread)}, passes when {band_text(band)}")
    if domain is None:
        return f'<span class="nochart" title="{escape(label)}">no finite values to draw</span>'
    low, high = domain
    inner = CHART_WIDTH - 2 * MARGIN

    def x(value: float) -> float:
        clipped = min(max(value, low), high)
        return MARGIN + (clipped - low) / (high - low) * inner

    mid, tick_top = 22.0, 32.0
    parts = [f'<svg class="chart" width="{CHART_WIDTH}" height="{CHART_HEIGHT}" viewBox="0 0 {CHART_WIDTH} '
             f'{CHART_HEIGHT}" role="img" aria-label="{escape(label)}"><title>{escape(label)}</title>']
    if axis_label:
        parts.append(f'<text class="axis-label" x="{MARGIN}" y="9">{escape(axis_label)}</text>')
    if not (math.isnan(band.low) or math.isnan(band.high)):
        left, right = x(band.low), x(band.high)
        parts.append(f'<rect class="band" x="{left:.2f}" y="{mid - 9}" width="{max(right - left, 1.0):.2f}" '
                     f'height="18"/>')
        for edge in (band.low, band.high):
            if math.isfinite(edge):
                parts.append(f'<line class="edge" x1="{x(edge):.2f}" y1="{mid - 10}" x2="{x(edge):.2f}" '
                             f'y2="{mid + 10}"/>')
    if low < 0.0 < high:
        parts.append(f'<line class="zero" x1="{x(0.0):.2f}" y1="{mid - 9}" x2="{x(0.0):.2f}" y2="{mid + 9}"/>')
    # The axis runs under the marks; a label is kept whole inside the drawing.
    parts.append(f'<line class="axis" x1="{MARGIN}" y1="{tick_top}" x2="{CHART_WIDTH - MARGIN}" y2="{tick_top}"/>')
    for value, text in fitted_ticks(low, high, inner, lambda text: label_width(text, TICK_SIZE), most=5):
        if not label_width(text, TICK_SIZE) / 2 <= x(value) <= CHART_WIDTH - label_width(text, TICK_SIZE) / 2:
            continue  # its label would be cut at the edge
        parts.append(f'<line class="tick" x1="{x(value):.2f}" y1="{tick_top}" x2="{x(value):.2f}" '
                     f'y2="{tick_top + 4}"/><text class="tick" x="{x(value):.2f}" y="{tick_top + 14}" '
                     f'text-anchor="middle">{escape(text)}</text>')
    # The bars sit just above (baseline) and below (latest) the middle, so equal values show both.
    for css, (centre, spread), y in (("of-baseline", spreads[0], mid - 3), (f"of-latest {state}", spreads[1], mid + 3)):
        if drawn_spread(centre, spread):
            left, right = x(centre - spread), x(centre + spread)
            parts.append(f'<path class="error-bar {css}" d="M{left:.2f} {y - 4} V{y + 4} M{left:.2f} {y} '
                         f'H{right:.2f} M{right:.2f} {y - 4} V{y + 4}"/>')
    if math.isfinite(baseline):
        bx = x(baseline)
        parts.append(f'<path class="baseline" d="M{bx:.2f} {mid - 7} L{bx + 7:.2f} {mid} L{bx:.2f} {mid + 7} '
                     f'L{bx - 7:.2f} {mid} Z"/>')
    if not math.isnan(latest):
        parts.append(f'<circle class="latest {state}" cx="{x(latest):.2f}" cy="{mid}" r="4.5"/>')
    parts.append("</svg>")
    return "".join(parts)


def drawn_spread(centre: float, spread: float) -> bool:
    return math.isfinite(centre) and math.isfinite(spread) and spread > 0.0 and math.isfinite(centre + spread) \
        and math.isfinite(centre - spread)


def _spread_text(centre: float, spread: float) -> str:
    return f" ± {number(spread)}" if drawn_spread(centre, spread) else ""


# ------------------------------------------------------------------------------- the page

# The fill of a mark in each state's class (drift.states' css), as PAGE_STYLE's colours below give
# them, for drawings that cannot read the page's variables (a notebook's inline styles).
STATE_FILLS = {"pass": "#1a7f37", "fail": "#c62828", "undefined": "#c62828", "noise": "#7f9c8a", "unchecked": "#8c959f"}

# The page's colours, type, header, sections and badges: shared with the timeline of a history.
PAGE_STYLE = """
:root { --pass: #1a7f37; --fail: #c62828; --band: #d8f0dc; --edge: #2e7d32; --ink: #1f2328; --muted: #59636e;
        --noise: #4d6b59; --noise-pale: #e3ebe5; --noise-mark: #7f9c8a; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Helvetica Neue", Arial, sans-serif; color: var(--ink); margin: 2rem auto;
       max-width: 78rem; padding: 0 1.5rem; line-height: 1.4; font-size: 15px; }
h1 { font-size: 1.6rem; margin: 0 0 .3rem; }
h2 { font-size: 1.25rem; margin: 0 0 .4rem; display: flex; gap: .6rem; align-items: center; }
.facts { color: var(--muted); margin: 0 0 1rem; }
.facts code, td code { font-family: "DejaVu Sans Mono", monospace; font-size: .9em; }
.overall { font-size: 1.15rem; font-weight: bold; padding: .6rem 1rem; border-radius: 6px; margin: 1rem 0; }
.overall.pass { background: #e6f4ea; color: var(--pass); border: 1px solid var(--pass); }
.overall.fail { background: #fdecea; color: var(--fail); border: 1px solid var(--fail); }
.overall.note { background: #eef2f7; color: var(--ink); border: 1px solid #8c959f; }
.overall.noise { background: var(--noise-pale); color: var(--noise); border: 1px solid var(--noise-mark); }
.overall .within, .overall .count { display: block; font-size: .95rem; font-weight: normal; }
.overall .within { color: var(--noise); }
section { border: 1px solid #d0d7de; border-radius: 8px; padding: 1rem 1.2rem; margin: 1.2rem 0; }
section.check.fail, section.check.undefined { border-left: 6px solid var(--fail); }
section.check.pass { border-left: 6px solid var(--pass); }
section.check.noise { border-left: 6px solid var(--noise-mark); }
.badge { font-size: .85rem; padding: .1rem .55rem; border-radius: 1rem; color: #fff; }
.badge.pass { background: var(--pass); }
.badge.fail, .badge.undefined { background: var(--fail); }
.badge.noise { background: var(--noise-pale); color: var(--noise); border: 1px solid var(--noise-mark); }
.badge.noise::before, .overall.noise::before { content: "≈ "; }  /* the mark of within noise */
.badge.quiet { background: #eaeef2; color: var(--muted); border: 1px solid #8c959f; }
.legend { display: flex; gap: 1.4rem; flex-wrap: wrap; color: var(--muted); font-size: .9rem; margin: .3rem 0 0; }
.legend svg { vertical-align: middle; }
"""

STYLE = PAGE_STYLE + """
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; margin: .5rem 0; }
th, td { text-align: left; padding: .3rem .4rem; border-bottom: 1px solid #e5e8eb; vertical-align: middle; }
th { font-size: .85rem; color: var(--muted); font-weight: normal; }
td.num { font-family: "DejaVu Sans Mono", monospace; font-size: .82rem; white-space: nowrap; }
td.rates { font-family: "DejaVu Sans Mono", monospace; font-size: .76rem; white-space: nowrap; }
td.values { font-family: "DejaVu Sans Mono", monospace; font-size: .82rem; white-space: nowrap; }
td.values span { display: block; }
td.values b { font-family: "DejaVu Sans", sans-serif; font-weight: normal; color: var(--muted); font-size: .78rem;
              display: inline-block; width: 3.8rem; }
td.allowed { font-family: "DejaVu Sans Mono", monospace; font-size: .82rem; min-width: 9rem; }
td.metric { min-width: 11rem; max-width: 17rem; overflow-wrap: anywhere; }
.rule { display: block; font-family: "DejaVu Sans", sans-serif; color: var(--muted); font-size: .75rem; }
.state { display: block; font-size: .9rem; }
tr.fail .state, tr.undefined .state { color: var(--fail); font-weight: bold; }
tr.pass .state { color: var(--pass); }
tr.noise .state { color: var(--noise); }
tr.noise .state::before { content: "≈ "; }
tr.undefined.quiet .state { color: var(--muted); font-weight: normal; }
.moved { display: block; font-weight: normal; color: var(--muted); font-size: .78rem; }
td.values i { display: block; font-style: normal; color: var(--muted); font-size: .74rem; padding-left: 3.8rem; }
.message { display: block; font-weight: normal; font-family: "DejaVu Sans Mono", monospace; font-size: .8rem; }
pre.verdict { background: #f6f8fa; padding: .5rem .7rem; border-radius: 4px; white-space: pre-wrap;
              word-break: break-all; font-size: .85rem; margin: .4rem 0 0; }
svg.chart { font-family: "DejaVu Sans", sans-serif; display: block; }
svg.chart .axis, svg.chart line.tick { stroke: #8c959f; stroke-width: 1; }
svg.chart text.tick, svg.chart .axis-label { fill: var(--muted); font-size: 9.5px; }
svg.chart .band, .legend .band { fill: var(--band); stroke: none; }
svg.chart .edge { stroke: var(--edge); stroke-width: 1.5; stroke-dasharray: 3 2; }
svg.chart .zero { stroke: #8c959f; stroke-width: 1; stroke-dasharray: 1 2; }
svg.chart .baseline, .legend .baseline { fill: #fff; stroke: var(--ink); stroke-width: 1.6; }
svg.chart .latest.pass, .legend .latest.pass { fill: var(--pass); }
svg.chart .latest.fail, .legend .latest.fail, svg.chart .latest.undefined { fill: var(--fail); }
svg.chart .latest.noise, .legend .latest.noise { fill: #fff; stroke: var(--noise); stroke-width: 2; }
svg.chart .latest.quiet { fill: #8c959f; }
svg.chart .error-bar, .legend .error-bar { fill: none; stroke-width: 1.6; }
svg.chart .error-bar.of-baseline, .legend .error-bar { stroke: var(--ink); }
svg.chart .error-bar.pass { stroke: var(--pass); }
svg.chart .error-bar.fail, svg.chart .error-bar.undefined { stroke: var(--fail); }
svg.chart .error-bar.noise { stroke: var(--noise-mark); }
svg.chart .error-bar.quiet { stroke: #8c959f; }
.nochart { color: var(--muted); font-size: .85rem; }
table.groups td.pass { background: #e6f4ea; color: var(--pass); }
table.groups td.fail, table.groups td.undefined { background: #fdecea; color: var(--fail); font-weight: bold; }
table.groups td.noise { background: var(--noise-pale); color: var(--noise); box-shadow: inset 3px 0 0 var(--noise-mark); }
table.groups td.result.noise::before { content: "≈ "; }
table.groups td.undefined.quiet { background: #f0f2f4; color: var(--muted); font-weight: normal; }
table.groups td.unchecked { color: var(--muted); font-style: italic; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  .scroll { overflow-x: visible; }
  section, tr { break-inside: avoid; page-break-inside: avoid; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  @page { size: A4 landscape; margin: 12mm; }
}
"""

LEGEND = ('<div class="legend">'
          '<span><svg width="26" height="14"><rect class="band" x="0" y="0" width="26" height="14"/></svg> '
          'values that pass (the allowance band of the drift rule)</span>'
          '<span><svg width="16" height="16"><path class="baseline" d="M8 1 L15 8 L8 15 L1 8 Z"/></svg> baseline</span>'
          '<span><svg width="12" height="12"><circle class="latest pass" cx="6" cy="6" r="5"/></svg> latest, passed'
          '</span><span><svg width="12" height="12"><circle class="latest fail" cx="6" cy="6" r="5"/></svg> '
          'latest, drifted (failed the rule by more than noise)</span>{noise}</div>')

NOISE_LEGEND = ('<span><svg width="12" height="12"><circle class="latest noise" cx="6" cy="6" r="5"/></svg> '
                'latest, within noise (failed the rule by no more than noise)</span>'
                '<span><svg width="26" height="12"><path class="error-bar" d="M2 2 V10 M2 6 H24 M24 2 V10"/></svg> '
                '± {z} standard errors</span>')


def _legend(checks: Sequence[CheckView]) -> str:
    """The legend; the within-noise state and the error bars only where some error is known."""
    known = [view for view in checks if any(math.isfinite(metric.baseline_error) or math.isfinite(metric.latest_error)
                                            for metric in view.noise.metrics.values())]
    return LEGEND.format(noise=NOISE_LEGEND.format(z=escape(number(known[0].noise.z))) if known else "")


def _check_state(view: CheckView) -> Tuple[str, str]:
    """The check's CSS state and badge under its alert policy (an undefined check fails under both)."""
    words = STATE_WORDS[view.noise.state]
    if view.noise.state is CheckState.WITHIN_NOISE and view.failed:  # the alert is on the rule
        return STATE_WORDS[CheckState.DRIFTED].css, FAILED_WITHIN_NOISE_BADGE
    return words.css, words.badge


def _check_section(view: CheckView, name: str) -> str:
    failures = view.failures
    state, badge = _check_state(view)
    metrics = checked_metrics(view.kind, view.metrics)
    selection = (f"all {len(metrics)} metrics" if view.metrics is None
                 else f"{len(metrics)} of {len(METRICS[view.kind])} metrics")
    threshold = f"default ({default_threshold_text()})" if view.threshold is None else number(view.threshold)
    rows = []
    for metric in metrics:
        rows.append(_metric_row(view, metric, failures.get(metric.failure_key)))
    known = {metric.failure_key for metric in metrics}
    others = [f"<li><code>{escape(key)}</code>: {escape(message)}</li>" for key, message in failures.items()
              if key not in known]
    return (f'<section class="check {state}" id="check-{escape(view.name)}">'
            f'<h2>{escape(name)} <span class="badge {state}">{badge}</span></h2>'
            f'<p class="facts">{escape(view.kind)} check, {selection}, threshold {escape(threshold)}; '
            f'baseline <code>{escape(view.baseline_source)}</code>, latest <code>{escape(view.latest_source)}</code></p>'
            '<div class="scroll"><table><thead><tr><th>metric and result</th><th>baseline, latest and the band that passes</th>'
            '<th>values</th><th>passes when</th></tr></thead><tbody>'
            + "".join(rows) + "</tbody></table></div>"
            + (f"<ul>{''.join(others)}</ul>" if others else "")
            + f'<p class="facts">verdict document</p><pre class="verdict">{escape(view.document)}</pre></section>')


def shown_state(state: CheckState, *values: float) -> Tuple[CheckState, str]:
    """The state a compared metric is shown in and its CSS class. A metric that passed with a
    value NaN or infinite passed only because the rule cannot compare it: it shows undefined,
    drawn quiet (the noise test or the baseline explain it, so the check does not fail on it)."""
    if state is CheckState.PASSED and not all(math.isfinite(value) for value in values):
        return CheckState.UNDEFINED, f"{STATE_WORDS[CheckState.UNDEFINED].css} quiet"
    return state, STATE_WORDS[state].css


def _metric_row(view: CheckView, metric: Metric, message: Optional[str]) -> str:
    noise = view.noise.metrics.get(metric.report_key)
    # As compared: a baseline scaled to the latest's rows is the one the band and the verdict hold.
    baseline = view.baseline.get(metric.report_key, math.nan) if noise is None else noise.baseline
    latest = view.latest.get(metric.report_key, math.nan)
    band = allowance(metric.rule, baseline, view.threshold)
    failed = message is not None
    if noise is not None:
        checked = metric_state(noise.rule_failed or failed, noise.significant, noise.undefined)
    else:
        checked = CheckState.DRIFTED if failed else CheckState.PASSED  # no noise test: the rule decides
    shown, state = shown_state(checked, baseline, latest)
    result = STATE_WORDS[shown].listed
    if failed:
        result += f'<span class="message">{escape(metric.failure_key)}: {escape(message)}</span>'
    if shown is CheckState.UNDEFINED:
        result += f'<span class="moved">{escape(_undefined_text(noise, baseline, latest))}</span>'
    elif failed:
        result += _moved_text(noise, view.noise.z)
    z = view.noise.z
    baseline_error = math.nan if noise is None else noise.baseline_error
    latest_error = math.nan if noise is None else noise.latest_error
    return (f'<tr class="{state}"><td class="metric">{breakable(metric.report_key)}'
            f'<span class="state">{result}</span></td>'
            f'<td>{chart(baseline, latest, band, state, z * baseline_error, z * latest_error, metric.report_key)}</td>'
            f'<td class="values"><span><b>baseline</b> {escape(number(baseline))}{_error_text(baseline_error)}'
            f'{_scaled_text(noise, view.baseline.get(metric.report_key, math.nan))}</span>'
            f'<span><b>latest</b> {escape(number(latest))}{_error_text(latest_error)}</span></td>'
            f'<td class="allowed">{escape(band_text(band))}<span class="rule">{escape(RULE_WORDS[metric.rule])}</span></td>'
            '</tr>')


def _undefined_text(noise: Optional[MetricNoise], baseline: float, latest: float) -> str:
    """Why a metric is undefined: the noise test's reason, or which side has no number."""
    if noise is not None and noise.reason:
        return noise.reason
    sides = [f"the {side} is {number(value)}" for side, value in (("baseline", baseline), ("latest", latest))
             if not math.isfinite(value)]
    return f"{' and '.join(sides)}: the rule cannot compare it"


def _scaled_text(noise: Optional[MetricNoise], stored: float) -> str:
    """That the baseline was scaled to the latest's rows, from how many, and its value there."""
    if noise is None or noise.baseline_rows is None:
        return ""
    return (f" <i>scaled to the latest rows from {noise.baseline_rows:,} rows, where it is "
            f"{escape(number(stored))}</i>")


def _error_text(error: float) -> str:
    return f" <i>SE {escape(number(error))}</i>" if math.isfinite(error) else ""


def _moved_text(noise: Optional[MetricNoise], z: float) -> str:
    """How far a failed metric moved against what noise allows, or that its noise is unknown."""
    if noise is None:
        return ""
    allowed = z * math.hypot(noise.baseline_error, noise.latest_error)
    if math.isnan(allowed):
        return '<span class="moved">noise unknown: the rule decides</span>'
    moved = abs(noise.latest - noise.baseline)
    return (f'<span class="moved">moved {escape(number(moved))}, noise allows {escape(number(allowed))} '
            f'(z = {escape(number(z))})</span>')


SUMMARY_COLUMNS = [("rows", "rows"), ("dropped_rows", "rows left out"), ("facet_a_rows", "facet a rows"),
                   ("facet_d_rows", "facet d rows"),
                   ("ground_truth_positive_rate", "ground truth positive rate"),
                   ("prediction_positive_rate", "predicted positive rate")]


def _summary_cell(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, dict):
        return "<br>".join(f"{escape(key.replace('_', ' '))}: {escape(number(item))}" for key, item in value.items())
    if isinstance(value, int):
        return escape(str(value))
    return escape(number(value))


def _summary_cells(summary: Mapping[str, Any]) -> str:
    return "".join(f'<td class="{"rates" if key.endswith("rate") else "num"}">{_summary_cell(summary.get(key))}</td>'
                   for key, _ in SUMMARY_COLUMNS)


def _column_text(column: Any) -> str:
    """A column name, or the names of an intersection's columns."""
    return column if isinstance(column, str) else " × ".join(column)


def _summary_section(data: Mapping[str, Any]) -> str:
    rows = []
    for kind, summary in data["analyses"].items():
        columns = ", ".join(("" if role == column else f"{role.replace('_', ' ')} ")  # a column read for itself
                            + f"<code>{escape(_column_text(column))}</code>"
                            for role, column in summary.get("columns", {}).items())
        rows.append(f"<tr><td>{escape(kind)}</td><td>{columns}</td>{_summary_cells(summary)}</tr>")
        labels = "; ".join(label["text"] for label in summary.get("labels", {}).values())
        if labels:  # how each label labelled its column: "facet a: sex == 'female' (...)"
            rows.append(f'<tr class="labels"><td></td><td colspan="{len(SUMMARY_COLUMNS) + 1}">'
                        f"{escape(labels)}</td></tr>")
        for group in summary.get("groups", []):
            rows.append(f'<tr><td></td><td>group {escape(group["name"])}</td>{_summary_cells(group)}</tr>')
    head = "".join(f"<th>{escape(title)}</th>" for _, title in SUMMARY_COLUMNS)
    return ('<section class="data" id="data"><h2>Data</h2>'
            f'<p class="facts">{escape(data["source"])}: {escape(data["rows"])} rows</p>'
            f'<div class="scroll"><table><thead><tr><th>analysis</th><th>columns</th>{head}</tr></thead><tbody>'
            + "".join(rows) + "</tbody></table></div></section>")


def _metric_state(noise: Optional[MetricNoise]) -> CheckState:
    if noise is None:
        return CheckState.PASSED
    return metric_state(noise.rule_failed, noise.significant, noise.undefined)


def group_names(groups: Sequence[GroupTable]) -> Dict[str, str]:
    """Each checked group's check as people read it, by its check's name: "data-bias group 65+"
    (the name holds the file name of its verdict, which may carry a digest)."""
    return {row.view.name: f"{table.name} group {row.group}" for table in groups for row in table.rows
            if row.view is not None}


def _group_section(table: GroupTable) -> str:
    """The group × metric table of a check of every group: each checked group's latest value of
    each compared metric, coloured passed, within noise, drifted or undefined; the reason beside
    a group that was not checked."""
    metrics = checked_metrics(table.kind, table.metrics)
    head = "".join(f"<th>{breakable(metric.report_key)}</th>" for metric in metrics)
    rows = []
    for row in table.rows:
        counts = f'<td class="num">{row.baseline_rows}</td><td class="num">{row.latest_rows}</td>'
        if row.view is None:
            rows.append(f'<tr><td class="group">{escape(row.group)}</td>{counts}<td class="unchecked" '
                        f'colspan="{len(metrics) + 1}">not checked: {escape(row.reason)}</td></tr>')
            continue
        state, badge = _check_state(row.view)
        cells = []
        for metric in metrics:
            noise = row.view.noise.metrics.get(metric.report_key)
            latest = row.view.latest.get(metric.report_key, math.nan)
            baseline = row.view.baseline.get(metric.report_key, math.nan) if noise is None else noise.baseline
            shown, css = shown_state(_metric_state(noise), baseline, latest)
            cells.append(f'<td class="num {css}" title="{STATE_WORDS[shown].listed}">{escape(number(latest))}</td>')
        rows.append(f'<tr><td class="group"><a href="#check-{escape(row.view.name)}">{escape(row.group)}</a></td>'
                    f'{counts}<td class="result {state}">{escape(badge)}</td>{"".join(cells)}</tr>')
    return (f'<section class="groups" id="groups-{escape(table.name)}"><h2>{escape(table.name)}: every group</h2>'
            f'<p class="facts">{escape(table.kind)} check of each group against the rest of the rows; each cell '
            'is the latest value, coloured passed, within noise (≈, pale), drifted or undefined</p>'
            '<div class="scroll"><table class="groups"><thead><tr><th>group</th><th>baseline rows</th>'
            f'<th>latest rows</th><th>result</th>{head}</tr></thead><tbody>'
            + "".join(rows) + "</tbody></table></div></section>")


def _overall(checks: Sequence[CheckView], names: Mapping[str, str],
             extra_checks: Sequence[Tuple[str, bool, bool]] = ()) -> str:
    """The verdict at the top, in the words of the run's printed outcome: which checks failed
    under the alert policy, and how many checks came to each state (`extra_checks`, drawn
    elsewhere, as (name, failed, within noise))."""
    failed = [names.get(view.name, view.name) for view in checks if view.failed] + [
        name for name, failing, _ in extra_checks if failing]
    within = [names.get(view.name, view.name) for view in checks if view.noise.state is CheckState.WITHIN_NOISE] + [
        name for name, _, within_noise in extra_checks if within_noise]
    states = [view.noise.state for view in checks] + [
        CheckState.WITHIN_NOISE if within_noise else CheckState.DRIFTED if failing else CheckState.PASSED
        for _, failing, within_noise in extra_checks]
    counts = counts_text(states)
    count = f'{len(states)} check{"s" if len(states) != 1 else ""}'
    if failed:
        return (f'<p class="overall fail">FAILED: {len(failed)} of {count} failed (' + escape(", ".join(failed)) + ")"
                + f'<span class="count">{escape(counts)}</span>' + _within_text(within, len(states)) + "</p>")
    if within:
        return (f'<p class="overall noise">PASSED within noise: {escape(counts)}<span class="count">no check '
                f'drifted beyond noise</span>{_within_text(within, len(states))}</p>')
    return f'<p class="overall pass">PASSED: {"all " if len(states) > 1 else ""}{count} passed</p>'


def render(title: str, facts: Sequence[str], checks: Sequence[CheckView],
           data: Optional[Mapping[str, Any]] = None, note: Optional[str] = None,
           groups: Sequence[GroupTable] = (), extra: str = "", extra_checks: Sequence[Tuple[str, bool, bool]] = ()) -> str:
    """The whole page. `facts` are short lines under the title; `data` the run's data summary;
    `note` replaces the overall verdict (for a run that wrote a baseline and checked nothing);
    `groups` the group × metric tables of the checks of every group; `extra` the sections of
    checks drawn elsewhere (reports.feature_charts), whose (name, failed, within noise) `extra_checks` gives."""
    names = group_names(groups)
    overall = (f'<p class="overall note">{escape(note)}</p>' if note is not None
               else _overall(checks, names, extra_checks))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>"
            f"<header><h1>{escape(title)}</h1>"
            + (f'<p class="facts">{" · ".join(escape(fact) for fact in facts)}</p>' if facts else "")
            + overall + (_legend(checks) if checks else "") + "</header>"
            + (_summary_section(data) if data is not None else "")
            + "".join(_group_section(table) for table in groups)
            + "".join(_check_section(view, names.get(view.name, view.name)) for view in checks) + extra
            + "</body></html>\n")


def _within_text(within: Sequence[str], total: int) -> str:
    if not within:
        return ""
    return (f'<span class="within">{len(within)} of {total} failed the drift rule within noise ('
            + escape(", ".join(within)) + ")</span>")
