"""A result's table as a notebook shows it (``_repr_html_`` of ``quorvane.tables``): an HTML table
and an inline SVG bar chart of the values with their standard errors, without script or network.

Drawn as the package's pages draw: their colours and type, numbers as repr() of the floats, the
baseline hollow and the latest value coloured by its state. Styles are inline attributes, since a
notebook may drop a <style> element and would apply it to the whole notebook."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Callable, List, Tuple

from ..number_text import number_text as number
from .run_page import STATE_FILLS, drawn_spread, escape, value_domain

if TYPE_CHECKING:
    from ..tables import Bar, BarGroup, Table

# The pages' colours (run_page.PAGE_STYLE).
INK, MUTED, AXIS = "#1f2328", "#59636e", "#8c959f"
FILLS = {"value": "#8c959f", "baseline": "#fff", **STATE_FILLS}
FONT = '"DejaVu Sans", "Helvetica Neue", Arial, sans-serif'
MONO = '"DejaVu Sans Mono", monospace'

SHOWN_ROWS = 200  # a longer table shows its first rows; to_pandas() has them all
SHOWN_BARS = 120  # a longer chart draws its first bars
WIDTH, LABEL_WIDTH, BAR_HEIGHT, GAP, TITLE_HEIGHT, AXIS_HEIGHT = 620, 230, 14, 4, 18, 16


def _cell(value: Any) -> str:
    if value is None:
        return f'<td style="color:{MUTED}"></td>'
    if isinstance(value, bool):
        return f"<td>{escape(value)}</td>"
    if isinstance(value, float):
        return f'<td style="font-family:{escape(MONO)};white-space:nowrap">{escape(number(value))}</td>'
    return f"<td>{escape(value)}</td>"


def _table(table: "Table") -> str:
    head = "".join(f'<th style="text-align:left;color:{MUTED};font-weight:normal">{escape(name)}</th>'
                   for name in table.columns)
    body = "".join("<tr>" + "".join(_cell(value) for value in row) + "</tr>" for row in table.rows[:SHOWN_ROWS])
    more = len(table.rows) - SHOWN_ROWS
    note = (f'<p style="color:{MUTED}">and {more} more rows: to_pandas() or to_polars() holds them all</p>'
            if more > 0 else "")
    return (f'<table style="border-collapse:collapse;font-size:13px"><caption style="text-align:left;'
            f'font-weight:bold;color:{INK}">{escape(table.title)}</caption><thead><tr>{head}</tr></thead>'
            f"<tbody>{body}</tbody></table>{note}")


def _bar(bar: "Bar", x: Callable[[float], float], y: float) -> List[str]:
    """One bar from 0 to its value, its error bar of ± one standard error, and its label."""
    label = f"{bar.label}: {number(bar.value)}" + (f" ± {number(bar.error)}" if drawn_spread(bar.value, bar.error)
                                                  else "")
    parts = [f'<text x="{LABEL_WIDTH - 6}" y="{y + BAR_HEIGHT - 3}" text-anchor="end" font-size="11" '
             f'fill="{INK}">{escape(bar.label[:36])}</text>']
    if math.isfinite(bar.value):
        left, right = sorted((x(0.0), x(bar.value)))
        stroke = f' stroke="{INK}" stroke-width="1.2"' if bar.style == "baseline" else ""
        parts.append(f'<rect x="{left:.2f}" y="{y}" width="{max(right - left, 1.0):.2f}" height="{BAR_HEIGHT}" '
                     f'fill="{FILLS.get(bar.style, FILLS["value"])}"{stroke}><title>{escape(label)}</title></rect>')
    else:  # NaN or infinite: named, not drawn
        parts.append(f'<text x="{LABEL_WIDTH + 4}" y="{y + BAR_HEIGHT - 3}" font-size="11" fill="{MUTED}">'
                     f"{escape(number(bar.value))}<title>{escape(label)}</title></text>")
    if drawn_spread(bar.value, bar.error):
        low, high, mid = x(bar.value - bar.error), x(bar.value + bar.error), y + BAR_HEIGHT / 2
        parts.append(f'<path d="M{low:.2f} {mid - 4} V{mid + 4} M{low:.2f} {mid} H{high:.2f} M{high:.2f} {mid - 4} '
                     f'V{mid + 4}" fill="none" stroke="{INK}" stroke-width="1.4"/>')
    return parts


def _group(group: "BarGroup", bars: List["Bar"], top: float) -> Tuple[List[str], float]:
    """A group's title, bars and axis from `top` down; the parts and the height they take."""
    points = [0.0, *(bar.value for bar in bars)]
    points += [bar.value + sign * bar.error for bar in bars if drawn_spread(bar.value, bar.error) for sign in (-1, 1)]
    low, high = value_domain(points) or (-1.0, 1.0)
    inner = WIDTH - LABEL_WIDTH - 10

    def x(value: float) -> float:
        return LABEL_WIDTH + (min(max(value, low), high) - low) / (high - low) * inner

    parts: List[str] = []
    y = top
    if group.title:
        parts.append(f'<text x="0" y="{y + 13}" font-size="12" font-weight="bold" fill="{INK}">'
                     f"{escape(group.title)}</text>")
        y += TITLE_HEIGHT
    first = y
    for bar in bars:
        parts += _bar(bar, x, y)
        y += BAR_HEIGHT + GAP
    parts.append(f'<line x1="{x(0.0):.2f}" y1="{first - 2}" x2="{x(0.0):.2f}" y2="{y}" stroke="{AXIS}" '
                 f'stroke-dasharray="1 2"/>')
    parts.append(f'<line x1="{LABEL_WIDTH}" y1="{y}" x2="{LABEL_WIDTH + inner}" y2="{y}" stroke="{AXIS}"/>')
    for value, anchor in ((low, "start"), (high, "end")):
        parts.append(f'<text x="{x(value):.2f}" y="{y + 12}" text-anchor="{anchor}" font-size="10" '
                     f'fill="{MUTED}">{escape(format(value, ".4g"))}</text>')
    return parts, y + AXIS_HEIGHT - top


def chart(groups: List["BarGroup"]) -> str:
    """The bar chart of a table: each group on its own scale (0 among its values), a bar per
    value with ± one standard error where it is known and finite; at most ``SHOWN_BARS`` bars."""
    parts: List[str] = []
    height, drawn, total = 0.0, 0, sum(len(group.bars) for group in groups)
    for group in groups:
        bars = group.bars[:max(SHOWN_BARS - drawn, 0)]
        if not bars:
            break
        drawn += len(bars)
        group_parts, group_height = _group(group, bars, height)
        parts += group_parts
        height += group_height + GAP
    if drawn == 0:
        return ""
    more = (f'<p style="color:{MUTED}">The chart draws the first {drawn} of {total} values.</p>'
            if drawn < total else "")
    label = "bar chart of the values" + (" with ± one standard error" if any(
        drawn_spread(bar.value, bar.error) for group in groups for bar in group.bars) else "")
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height:.0f}" '
            f'viewBox="0 0 {WIDTH} {height:.0f}" role="img" aria-label="{escape(label)}" '
            f'font-family="{escape(FONT)}"><title>{escape(label)}</title>{"".join(parts)}</svg>{more}')


def render(table: "Table") -> str:
    """The HTML of a result's table: the table, then its chart."""
    return (f'<div style="font-family:{escape(FONT)};color:{INK}">{_table(table)}{chart(table.chart)}</div>')
