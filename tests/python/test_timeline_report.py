"""The timeline report of a history: the first window that drifted beyond noise named at the top (or
that none did), per check and metric a chart with one mark per window in its state (drifted, within
noise, passed, baseline period), ±z·SE bars where the error is known, the band of the metric's drift
rule; names escaped, values that are not finite drawn nowhere outside the chart; the view of a
stored history; then the README example's timeline, also in headless Chromium: rendered text, a
screenshot that is not blank, a print."""

import contextlib
import datetime
import html
import io
import json
import math
import re
import shutil
import subprocess
import sys

import pytest

from quorvane.command import cli
from quorvane.drift.rules import METRICS, allowance, checked_metrics
from quorvane.history.store import HistoryWriter, WindowAnalysis, WindowCheck, read_history
from quorvane.history.timeline import timeline_view
from quorvane.noise import check_values
from quorvane.reports.timeline_page import CheckTimeline, MetricTimeline, TimelineView, Window, render_timeline
from test_command import NOISY_SEED, native_statistics, window as small_window
from test_html_report import (AGES, DIABETES_DATA, ROOT, WITHIN_NOISE_SEED, PageText, assert_round_ticks,
                              assert_self_contained, browser, chromium, example_run, png_pixels, write_csv_columns)
from test_group_checks import EVERY, MONITOR as GROUPS_MONITOR, groups_window

WEEK = 7 * 86400
FIRST_WEEK = 1767225600  # 2026-01-01: weekly windows align to the epoch, a Thursday


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def weekly(count, skip=(), baseline=0):
    """`count` weekly windows of 200 rows from 2026-01-01, but for the weeks in `skip` (gaps); the
    first `baseline` are the baseline period."""
    return [Window(iso(FIRST_WEEK + week * WEEK), iso(FIRST_WEEK + (week + 1) * WEEK), 200, week < baseline)
            for week in range(count) if week not in skip]


def view_of(windows, values, errors=0.01, *, kind="regression", metrics=("RootMeanSquaredError",),
            baseline=0.5, baseline_error=0.01, threshold=None, name="errors", monitor="model", z=3.0):
    """A view of one check whose compared metrics take `values[i]` in window i, decided by the real
    noise-aware check against `baseline` (windows of the baseline period not checked)."""
    metrics = list(metrics) if metrics is not None else None
    compared = [metric.report_key for metric in checked_metrics(kind, metrics)]
    base = dict.fromkeys((metric.report_key for metric in METRICS[kind]), baseline)
    base_errors = dict.fromkeys(base, baseline_error)
    series = {key: ([], [], [], []) for key in compared}
    passed, significant = [], []
    for window, value in zip(windows, values):
        latest = dict(base, **dict.fromkeys(compared, value))
        latest_errors = dict.fromkeys(base, errors)
        checked = None if window.in_baseline else check_values(kind, base, latest, base_errors, latest_errors,
                                                               threshold=threshold, metrics=metrics, z=z)
        passed.append(None if checked is None else checked.rule_passed)
        significant.append(None if checked is None else checked.significant)
        for key, (values_of, errors_of, failed_of, significant_of) in series.items():
            values_of.append(value)
            errors_of.append(errors)
            failed_of.append(None if checked is None else checked.metrics[key].rule_failed)
            significant_of.append(None if checked is None else checked.metrics[key].significant)
    timelines = [MetricTimeline(key, *lists, baseline=baseline, baseline_error=baseline_error)
                 for key, lists in series.items()]
    check = CheckTimeline(name, kind, metrics, threshold, passed, significant, timelines)
    return TimelineView(monitor, z, windows, "stored windows", [check], "history.sqlite")


def marks(page, state):
    return page.count(f'<g class="window {state}">')


def charts(page):
    """The page below its header and legend."""
    return page.split("</header>")[1]


def stripes(page, state):
    return charts(page).count(f'<rect class="stripe {state}"')


# ------------------------------------------------------------------------------- the page

def test_the_first_drifted_window_is_named_and_every_window_shows_its_state():
    windows = weekly(8, baseline=2)
    # baseline ×2, pass, within noise (rule fails, move 0.06 < 3·√2·0.02), drift, pass, drift, pass
    values = [0.5, 0.51, 0.52, 0.56, 0.8, 0.5, 0.9, 0.45]
    page = render_timeline(view_of(windows, values, errors=0.02, baseline_error=0.02))
    assert_self_contained(page)
    text = PageText(page)
    assert ("First drifted window: 2026-01-29T00:00:00Z – 2026-02-05T00:00:00Z (200 rows); "
            "drifted beyond noise: errors") in text.text
    assert "2 of 6 checked windows drifted" in text.text
    assert "1 other window failed a drift rule within noise only (first: 2026-01-22T00:00:00Z" in text.text
    section = text.sections["check-errors"]
    assert "errors DRIFTED in 2 windows" in section
    assert "drifted in 2: 2026-01-29 (0.8), 2026-02-12 (0.9)" in section
    assert "within noise in 1: 2026-01-22 (0.56)" in section
    assert (marks(page, "base"), marks(page, "pass"), marks(page, "noise"), marks(page, "fail")) == (2, 3, 1, 2)
    assert (stripes(page, "fail"), stripes(page, "noise")) == (2, 1)
    assert charts(page).count('class="bar"') == 8  # every window's ±z·SE
    assert charts(page).count('<rect class="period"') == 1 and "± 3 standard errors" in text.text


@pytest.mark.parametrize("kind, metric", [("regression", "RootMeanSquaredError"), ("classification", "Accuracy"),
                                          ("model-bias", "DisparateImpact")])
def test_each_chart_shades_the_band_of_its_drift_rule(kind, metric):
    view = view_of(weekly(3), [0.5, 0.7, 0.3], kind=kind, metrics=[metric], threshold=0.25)
    page = render_timeline(view)
    rule = next(row.rule for row in METRICS[kind] if row.report_key == metric)
    band = allowance(rule, 0.5, 0.25)
    assert f"passes when {band.text}" in PageText(page).text
    assert charts(page).count('<rect class="band"') == 1
    # The rule decides which side fails: the point above the baseline fails a rise, the one below a fall.
    states = [metric_state for metric_state in re.findall(r'<g class="window (\w+)">', page)]
    assert states == ["pass" if band.low <= value <= band.high else "fail" for value in (0.5, 0.7, 0.3)]


def test_no_window_drifted_says_so_and_marks_nothing():
    page = render_timeline(view_of(weekly(5, baseline=1), [0.5, 0.5, 0.51, 0.49, 0.5]))
    text = PageText(page)
    assert "No window drifted beyond noise (4 of 5 windows checked)" in text.text
    assert "errors PASSED in every checked window" in text.sections["check-errors"]
    assert "First drifted window" not in text.text
    assert stripes(page, "fail") == stripes(page, "noise") == 0 and marks(page, "pass") == 4


def test_names_are_escaped():
    view = view_of(weekly(2), [0.5, 0.9], monitor='<script>alert("x")</script> & co', name="a<b>&\"c")
    page = render_timeline(view)
    assert "<script" not in page.lower()
    text = PageText(page)
    assert 'quorvane history: <script>alert("x")</script> & co' in text.text
    assert 'drifted beyond noise: a<b>&"c' in text.text
    assert text.sections['check-a<b>&"c'].startswith('a<b>&"c DRIFTED')


def drawing_attributes(page):
    """Every coordinate, size and path of the page's drawings."""
    return re.findall(r' (?:x|y|x1|y1|x2|y2|cx|cy|r|width|height|d|stroke-width)="([^"]*)"', page)


@pytest.mark.parametrize("values, errors, baseline", [
    ([0.5, math.nan, 0.7, 0.5], 0.01, 0.5),  # a window without a value
    ([0.5, 0.6, 0.7, 0.5], math.nan, 0.5),  # errors unknown: no bars, the rule decides
    ([0.5, math.inf, -math.inf, 0.5], 0.01, 0.5),  # values without bound: drawn at the chart's edge
    ([0.5, 0.6, 0.7, 0.5], 0.01, math.nan),  # a NaN baseline: no band, nothing fails
    ([math.nan] * 4, math.nan, math.nan),  # nothing finite: no chart
])
def test_values_that_are_not_finite_never_reach_the_drawing(values, errors, baseline):
    page = render_timeline(view_of(weekly(4), values, errors=errors, baseline=baseline))
    assert_self_contained(page)
    for value in drawing_attributes(page):
        assert not re.search("nan|inf", value, re.I), value
    text = PageText(page)
    if all(math.isnan(value) for value in values):
        assert "no finite values to draw" in text.text
    else:
        assert page.count('<g class="window') == 4
        assert page.count('class="missing"') == sum(math.isnan(value) for value in values)
        assert charts(page).count('class="bar"') == sum(math.isfinite(value) for value in values) * math.isfinite(errors)
    if math.isnan(baseline):
        assert "No window drifted beyond noise" in text.text and '<rect class="band"' not in charts(page)


def test_a_window_without_a_number_shows_undefined_never_passed():
    # The rule passes a NaN; the view holds no undefined flags, as a history stored before them.
    page = render_timeline(view_of(weekly(4), [0.5, math.nan, 0.5, 0.5]))
    assert marks(page, "undefined quiet") == 1 and marks(page, "pass") == 3
    assert ": nan, undefined</title>" in page and ": nan, passed" not in page
    assert "not compared (NaN or infinite) in 1: 2026-01-08 (nan)" in PageText(page).text


@pytest.mark.parametrize("windows", [weekly(1), [Window(None, None, 1)]], ids=["one week", "one window of rows"])
def test_a_single_window(windows):
    page = render_timeline(view_of(windows, [0.9]))
    text = PageText(page)
    label = "window 1 (1 row)" if windows[0].start is None else "2026-01-01T00:00:00Z – 2026-01-08T00:00:00Z (200 rows)"
    assert f"First drifted window: {label}" in text.text and "1 of 1 checked windows drifted" in text.text
    assert marks(page, "fail") == 1


def test_windows_of_rows_are_placed_by_number():
    windows = [Window(None, None, 1000) for _ in range(30)]
    page = render_timeline(view_of(windows, [0.5] * 20 + [0.9] * 10))
    assert "First drifted window: window 21 (1,000 rows)" in PageText(page).text
    ticks = re.findall(r'<text class="tick" x="[0-9.]+" y="[0-9.]+" text-anchor="middle">([^<]*)</text>', page)
    assert ticks and all(tick.isdigit() for tick in ticks)


def test_hundreds_of_windows_stay_readable():
    windows = weekly(400, skip=range(100, 110), baseline=8)
    values = [0.5] * 300 + [0.9] * 90
    page = render_timeline(view_of(windows, values))
    assert marks(page, "base") == 8 and marks(page, "pass") == 292 and marks(page, "fail") == 90
    # The time axis is labelled by dates, a few of them; the gap leaves its weeks unmarked.
    ticks = re.findall(r'<text class="tick" x="[0-9.]+" y="[0-9.]+" text-anchor="middle">([^<]*)</text>', page)
    assert 3 <= len(ticks) <= 9 and all(re.fullmatch(r"\d{4}-\d\d-\d\d", tick) for tick in ticks)
    assert f"First drifted window: {windows[300].start}" in PageText(page).text
    assert "drifted in 90: " in page and "and 82 more" in page  # the caption lists the first few


def test_a_view_whose_lists_do_not_match_its_windows_is_refused():
    view = view_of(weekly(3), [0.5, 0.5, 0.5])
    short = CheckTimeline("short", "regression", ["RootMeanSquaredError"], None, [True, True], [False, False],
                          view.checks[0].series)
    with pytest.raises(ValueError, match="passed has 2 entries for 3 windows"):
        render_timeline(TimelineView("m", 3.0, view.windows, "b", [short]))


# ------------------------------------------------------------------------------- the example, in the browser

@pytest.fixture(scope="module")
def example_timeline(tmp_path_factory):
    """The README's main job: the example's sixteen weeks through the windowed monitor, then the
    timeline of its history; with the history's JSON listing."""
    if not DIABETES_DATA.exists():
        pytest.skip("the diabetes data is missing: bash scripts/setup.sh installs python3-sklearn")
    root = tmp_path_factory.mktemp("example")
    subprocess.run([sys.executable, str(ROOT / "examples" / "prepare_diabetes.py"), "--out", str(root / "work")],
                   check=True, capture_output=True, timeout=300)
    shutil.copy(ROOT / "examples" / "diabetes-monitor.toml", root / "monitor.toml")
    listing = io.StringIO()
    with contextlib.redirect_stdout(io.StringIO()):
        assert cli.main(["run", str(root / "monitor.toml"), "--create"]) == 1  # weeks drifted beyond noise
        assert cli.main(["history", str(root / "monitor.toml"), "--html", str(root / "timeline.html")]) == 0
    with contextlib.redirect_stdout(listing):
        assert cli.main(["history", str(root / "monitor.toml"), "--json"]) == 0
    return root / "timeline.html", json.loads(listing.getvalue())


def test_the_example_timeline_names_the_week_the_drift_starts(example_timeline):
    path, windows = example_timeline
    page = path.read_text()
    assert_self_contained(page)
    drifted = [window for window in windows if any(check["significant"] for check in window["checks"].values())]
    first = drifted[0]
    # The intake and the assay change in the week of 7 March 2024; the four weeks before are noise.
    assert first["start"] == "2024-03-07T00:00:00Z"
    # Two predictions of that week lie below −1: both log errors of the regression check are NaN
    # there, which the baseline never was, so that check is undefined rather than drifted.
    stored = next(window for window in read_history(path.parent / "work" / "history.sqlite").windows
                  if window.start_text == first["start"])
    undefined = [name for name, check in stored.checks.items()
                 if any(metric.undefined for metric in check.metrics.values())]
    assert undefined == ["regression"]
    assert "MeanSquaredLogError is nan in this window" in stored.checks["regression"].reason
    names = ", ".join(name for name, check in first["checks"].items() if check["significant"] and name not in undefined)
    text = PageText(page)
    assert (f"First failed window: {first['start']} – {first['end']} ({first['rows']} rows); "
            f"drifted beyond noise: {names}; undefined: regression (MeanSquaredLogError is nan") in text.text
    checked = [window for window in windows if window["checks"]]
    assert f"{len(drifted)} of {len(checked)} checked windows drifted or became undefined" in text.text
    assert marks(page, "base") == 4 * page.count('<div class="metric">')  # the four baseline weeks in every chart
    assert_round_ticks(page, "timeline", "end")


@browser
def test_chromium_renders_the_first_drifted_window(example_timeline, tmp_path):
    path, windows = example_timeline
    text = PageText(chromium(path, tmp_path / "profile", "--dump-dom"))
    assert "First failed window: 2024-03-07T00:00:00Z – 2024-03-14T00:00:00Z" in text.text
    for name in windows[-1]["checks"]:
        assert name in text.sections["overview"] and name in text.sections[f"check-{name}"]


@browser
def test_chromium_screenshot_of_the_timeline_is_not_blank(example_timeline, tmp_path):
    shot = tmp_path / "timeline.png"
    chromium(example_timeline[0], tmp_path / "profile", "--window-size=1200,1500", f"--screenshot={shot}")
    width, height, step, rows = png_pixels(shot)
    assert (width, height) == (1200, 1500)
    pixels = [tuple(row[i:i + 3]) for row in rows for i in range(0, len(row), step)]
    assert sum(pixel != (255, 255, 255) for pixel in pixels) > 0.05 * len(pixels)

    def near(colour):
        return sum(all(abs(a - b) <= 12 for a, b in zip(pixel, colour)) for pixel in pixels)

    assert near((0xC6, 0x28, 0x28)) > 2000  # the banner and the drifted cells of the overview
    assert near((0xB9, 0xCD, 0xBF)) > 2000  # within-noise cells of the overview, a quiet green-grey
    assert near((0xB3, 0x59, 0x00)) < 50  # no amber: within noise is no alarm
    assert near((0xD8, 0xF0, 0xDC)) > 5000  # the allowance bands
    assert near((0xE9, 0xED, 0xF2)) > 5000  # the baseline period


OVERLAPS = """(function () {
  // Every text box of the page (each line of HTML text, each SVG label) and every stroke of a drawing.
  var texts = [], marks = [];
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    var parent = node.parentElement;
    if (!node.textContent.trim() || parent.closest("title, style, script")) continue;
    var svg = parent.closest("svg"), rects;
    if (svg) { rects = [parent.getBoundingClientRect()]; }
    else { var range = document.createRange(); range.selectNodeContents(node); rects = Array.from(range.getClientRects()); }
    rects.forEach(function (r) {
      if (r.width > 0 && r.height > 0) texts.push({text: node.textContent.trim().slice(0, 40), svg: svg,
                                                   l: r.left + 1, r: r.right - 1, t: r.top + 1, b: r.bottom - 1});
    });
  }
  document.querySelectorAll("svg line, svg path, svg circle").forEach(function (element) {
    var r = element.getBoundingClientRect();
    marks.push({text: element.tagName + "." + element.getAttribute("class"), svg: element.closest("svg"),
                l: r.left, r: r.right, t: r.top, b: r.bottom});
  });
  function meet(a, b) { return a.l < b.r && a.r > b.l && a.t <= b.b && a.b >= b.t; }
  texts.sort(function (a, b) { return a.t - b.t; });
  var found = [];
  for (var i = 0; i < texts.length; i++)
    for (var j = i + 1; j < texts.length && texts[j].t < texts[i].b; j++)
      if (meet(texts[i], texts[j])) found.push(texts[i].text + " | " + texts[j].text);
  texts.forEach(function (text) {
    if (text.svg) marks.forEach(function (mark) {
      if (mark.svg === text.svg && meet(text, mark)) found.push(text.text + " | " + mark.text);
    });
  });
  var out = document.createElement("pre");
  out.id = "overlaps";
  out.textContent = JSON.stringify({texts: texts.length, overlaps: found});
  document.body.appendChild(out);
})();"""


@pytest.fixture(scope="module")
def group_page(tmp_path_factory):
    """The page of a run whose checks of every group all came out within noise."""
    root = tmp_path_factory.mktemp("groups")
    (root / "monitor.toml").write_text(GROUPS_MONITOR.format(extra=EVERY))
    with contextlib.redirect_stdout(io.StringIO()):
        for seed, arguments in ((3, ["--write-baseline"]), (WITHIN_NOISE_SEED, ["--html", str(root / "page.html")])):
            write_csv_columns(root / "latest.csv", groups_window(groups=AGES, rows=900, seed=seed))
            assert cli.main(["run", str(root / "monitor.toml"), *arguments]) == 0
    return root / "page.html"


# A4 landscape less the printed page's margins of 12 mm, at 96 px to the inch: the print's width.
A4_WIDTH = round((297 - 2 * 12) / 25.4 * 96)


@browser
@pytest.mark.parametrize("width, media", [(1200, "screen"), (A4_WIDTH, "print")], ids=["1200 px", "A4 print"])
@pytest.mark.parametrize("which", ["run", "group", "timeline"])
def test_chromium_draws_no_label_over_another(which, width, media, example_run, group_page, example_timeline, tmp_path):
    """A script run only here measures the rendered boxes; the print's layout is taken by applying
    the page's print rules on screen at the print's width."""
    path = {"run": example_run / "report.html", "group": group_page, "timeline": example_timeline[0]}[which]
    page = path.read_text()
    if media == "print":
        assert "@media print {" in page
        page = page.replace("@media print {", "@media all {")
    measured = tmp_path / "measured.html"
    measured.write_text(page.replace("</body>", f"<script>{OVERLAPS}</script></body>"))
    dom = chromium(measured, tmp_path / "profile", f"--window-size={width},1200", "--dump-dom")
    found = json.loads(html.unescape(re.search(r'<pre id="overlaps">(.*?)</pre>', dom, re.S).group(1)))
    assert found["texts"] > 500 and found["overlaps"] == []


@browser
def test_chromium_prints_the_timeline(example_timeline, tmp_path):
    pdf = tmp_path / "timeline.pdf"
    chromium(example_timeline[0], tmp_path / "profile", "--no-pdf-header-footer", f"--print-to-pdf={pdf}")
    data = pdf.read_bytes()
    assert data.startswith(b"%PDF") and data.count(b"/Type /Page\n") + data.count(b"/Type /Page ") >= 2


# ------------------------------------------------------------------------------- from a stored history

DAY = 86400


def stored_history(path):
    """A history of four daily windows as a run stores them: the first the baseline, then noise, a
    drift and another window of the baseline's distribution; a regression check and a partial
    model-bias check."""
    checks = [("regression", "regression", None, None), ("bias-gaps", "model-bias", ["DisparateImpact",
                                                                                    "AccuracyDifference"], 0.25)]
    data = [small_window(), small_window(seed=NOISY_SEED), small_window(shift=40.0), small_window(seed=9)]
    statistics = [native_statistics(columns) for columns in data]
    base = {kind: statistics[0][kind] for _, kind, _, _ in checks}
    with HistoryWriter(path) as writer:
        writer.begin_run("2026-01-05T00:00:00Z", "monitor.toml", "data.csv", ["run"], "test")
        for day, gathered in enumerate(statistics):
            analyses = [WindowAnalysis(kind, {}, gathered[kind], gathered[kind].finalise(),
                                       gathered[kind].standard_errors(), None) for kind in base]
            stored, _ = writer.write_window("every 1d on time", FIRST_WEEK + day * DAY,
                                            FIRST_WEEK + (day + 1) * DAY, 40, day == 0, analyses)
            if day == 0:
                continue
            for name, kind, metrics, threshold in checks:
                checked = check_values(kind, base[kind].finalise(), gathered[kind].finalise(),
                                       base[kind].standard_errors(), gathered[kind].standard_errors(),
                                       threshold=threshold, metrics=metrics)
                writer.write_check(stored, WindowCheck(name, kind, metrics, threshold, 3.0, "significant",
                                                       checked.verdict, checked.rule_passed, checked.significant,
                                                       checked.significant, None, checked.metrics))
        writer.set_run_baseline({"source": "stored window 2026-01-01", "reports": {k: s.finalise() for k, s in base.items()},
                                 "errors": {k: s.standard_errors() for k, s in base.items()}})
        writer.commit()
    return statistics


def test_the_view_of_a_stored_history_holds_what_each_window_stored(tmp_path):
    statistics = stored_history(tmp_path / "history.sqlite")
    history = read_history(tmp_path / "history.sqlite")
    view = timeline_view(history, "small model")
    assert [(window.start, window.rows, window.in_baseline) for window in view.windows] == [
        (iso(FIRST_WEEK + day * DAY), 40, day == 0) for day in range(4)]
    assert [check.name for check in view.checks] == ["regression", "bias-gaps"]
    for check in view.checks:
        stored = [window.checks.get(check.name) for window in history.windows]
        assert check.passed == [None] + [each.passed for each in stored[1:]]
        assert check.significant == [None] + [each.significant for each in stored[1:]]
        assert [series.key for series in check.series] == [metric.report_key for metric in
                                                             checked_metrics(check.kind, check.metrics)]
        for series in check.series:
            assert series.values == [gathered[check.kind].finalise()[series.key] for gathered in statistics]
            assert series.baseline == statistics[0][check.kind].finalise()[series.key]
            assert series.rule_failed[1:] == [each.metrics[series.key].rule_failed for each in stored[1:]]
    drifted = [index for index in range(4) if any(check.significant[index] for check in view.checks)]
    assert drifted and drifted[0] == 2  # the shifted window
    page = render_timeline(view)
    assert f"First drifted window: {iso(FIRST_WEEK + 2 * DAY)} – {iso(FIRST_WEEK + 3 * DAY)} (40 rows)" in PageText(page).text
    assert "baseline stored window 2026-01-01" in PageText(page).text
