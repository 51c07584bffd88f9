"""The HTML report: self-contained, every checked metric with its baseline and latest number exactly
as stored, its state (passed, drifted or within noise) and error bars where its noise is known, the
verdicts and failure messages, and the data summary; then the report of the example run opened in
headless Chromium: the rendered DOM holds the same text, a screenshot is not blank (it shows the
pass, drift and within-noise colours), and the page prints."""

import contextlib
import csv
import html
import io
import json
import math
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import zlib
from html.parser import HTMLParser

import numpy
import pytest

from drift_documents import PASSED
from quorvane.command import cli
from quorvane.drift.rules import checked_metrics
from quorvane.reports.run_page import number, round_ticks, tick_text
from test_command import MONITOR, NOISY_SEED, window, write_csv
from test_group_checks import EVERY, MONITOR as GROUPS_MONITOR, groups_window

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIABETES_DATA = pathlib.Path("/usr/lib/python3/dist-packages/sklearn/datasets/data/diabetes_target.csv.gz")


class PageText(HTMLParser):
    """The text a reader sees: all of it, and that of each section by its id."""

    def __init__(self, page):
        super().__init__()
        self.parts, self.sections, self.open, self.skip = [], {}, [], 0
        self.feed(page)
        self.text = "".join(self.parts)

    def handle_starttag(self, tag, attrs):
        if tag == "style":
            self.skip += 1
        if tag == "section":
            self.open.append(dict(attrs).get("id", ""))
            self.sections.setdefault(self.open[-1], "")

    def handle_endtag(self, tag):
        if tag == "style":
            self.skip -= 1
        if tag == "section":
            self.open.pop()

    def handle_data(self, data):
        if self.skip:
            return
        self.parts.append(data)
        for section in self.open:
            self.sections[section] += data


def assert_self_contained(page):
    assert page.startswith("<!DOCTYPE html>")
    lowered = page.lower()
    assert "<script" not in lowered and "http://" not in lowered and "https://" not in lowered
    assert "@media print" in page


BADGES = {"pass": "PASSED", "drift": "DRIFTED", "noise": "WITHIN NOISE", "rule": "FAILED (within noise)",
          "undefined": "UNDEFINED"}


def check_state(check):
    """The state a check's badge shows under the alert policy, from its summary entry."""
    if check["state"] == "undefined":
        return "undefined"
    if check["passed"]:
        return "pass"
    if check["significant"]:
        return "drift"
    return "rule" if check["failed"] else "noise"


def assert_shows_run(text, output):
    """Every check of a run in its own section: state under the alert policy, each compared metric
    with its stored baseline and latest number, the failure messages and the verdict document."""
    summary = json.loads((output / "summary.json").read_text())
    checks = summary["checks"]
    failed = [check["name"] for check in checks if check["failed"]]
    within = [check["name"] for check in checks if check_state(check) in ("noise", "rule")]
    if failed:
        overall = f"FAILED: {len(failed)} of {len(checks)} checks failed ({', '.join(failed)})"
    elif within:
        overall = f"PASSED within noise: {sum(check['state'] == 'passed' for check in checks)} of {len(checks)} checks passed"
    else:
        overall = f"PASSED: all {len(checks)} checks passed"
    assert overall in text.text
    if within:
        assert f"{len(within)} of {len(checks)} failed the drift rule within noise ({', '.join(within)})" in text.text
    for kind, data in summary["data"]["analyses"].items():
        assert kind in text.sections["data"]
        for key in ("facet_a_rows", "facet_d_rows"):
            if key in data:
                assert str(data[key]) in text.sections["data"]
        for rate in (data.get("ground_truth_positive_rate"), data.get("prediction_positive_rate")):
            for value in (rate.values() if isinstance(rate, dict) else [rate] if rate is not None else []):
                assert number(value) in text.sections["data"]
    for check in summary["checks"]:
        section = text.sections[f"check-{check['name']}"]
        document = (output / check["verdict"]).read_text()
        assert f"{check['name']} {BADGES[check_state(check)]}" in section
        assert document in section
        baseline = json.loads((pathlib.Path(summary["baseline"]) / f"{check['analysis']}.json").read_text())
        latest = json.loads((output / "reports" / f"{check['analysis']}.json").read_text())
        if check["analysis"] == "features":  # a column's check: its distances against their thresholds
            for name, value in check["distances"].items():
                assert f"{name}{number(value)}" in section
        for metric in checked_metrics(check["analysis"], check["metrics"]) if check["analysis"] != "features" else ():
            assert metric.report_key in section
            assert number(baseline[metric.report_key]) in section
            assert number(latest[metric.report_key]) in section
        for key, message in json.loads(document).get("failReport", {}).items():
            assert f"{key}: {message}" in section


def test_a_check_report_shows_every_metric_even_unusual_values(tmp_path, capsys):
    keys = [metric.report_key for metric in checked_metrics("model-bias", None)]
    baseline = dict.fromkeys(keys, 0.25)
    baseline.update(DisparateImpact=-0.5, TreatmentEquity=math.nan, GeneralizedEntropy=math.inf)
    latest = dict(baseline, DisparateImpact=-0.1, AccuracyDifference=-0.75, RecallDifference=1e-7)
    (tmp_path / "b.json").write_text(json.dumps(baseline))
    (tmp_path / "l.json").write_text(json.dumps(latest))
    page_path = tmp_path / "check.html"
    status = cli.main(["check", "--kind", "model-bias", "--baseline", str(tmp_path / "b.json"),
                       "--latest", str(tmp_path / "l.json"), "--html", str(page_path)])
    document = capsys.readouterr().out.splitlines()[-1]
    assert status == 1 and document != PASSED
    page = page_path.read_text()
    assert_self_contained(page)
    text = PageText(page)
    section = text.sections["check-model-bias"]
    assert "FAILED: 1 of 1 check failed" in text.text and document in section
    assert "threshold default (0.1)" in section  # the checks' own default, as the module holds it
    for key in keys:
        assert key in section and number(baseline[key]) in section and number(latest[key]) in section
    assert set(json.loads(document)["failReport"]) == {"DisparateImpact", "AccuracyDifference"}
    # DisparateImpact is compared by signed value: a negative baseline mirrors the factor.
    assert "latest ≤ -0.45" in section  # the 32-bit edges -0.44999998807907104 and 0.2750000059604645
    assert "|latest| ≤ 0.275" in section


def significant_digits(text):
    """The significant digits of a number's text: "0.0123e-5" and "123" give "123"."""
    return re.sub(r"[-+.]|e.*$", "", text).strip("0")


@pytest.mark.parametrize("value", [0.1, 1 / 3, 1e-8, 3.4028234663852886e38, 123456789.0, -0.042657822370529175,
                                   0.08421913534402847, 65.0, 0.0, -0.0, 1e-45])
def test_a_number_is_shown_in_the_shortest_text_of_its_32_bit_float(value):
    text = number(value)
    single = numpy.float32(value)
    assert numpy.float32(text) == single and numpy.signbit(numpy.float32(text)) == numpy.signbit(single)
    # as short as NumPy's shortest repr of the float32 (which may add ".0")
    assert significant_digits(text) == significant_digits(str(single))


@pytest.mark.parametrize("value, text", [(math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf"),
                                         (1e300, "1e+300"), (-2.5e-300, "-2.5e-300")])
def test_a_number_no_32_bit_float_holds_keeps_its_own_text(value, text):
    assert number(value) == text  # never an infinity or 0 for a finite value beyond float32's range


@pytest.mark.parametrize("low, high", [(0.0, 1.0), (-0.003, 0.0021), (15572.1, 15572.3), (1e-9, 3.5e-9),
                                       (-1e20, 1e20), (0.9, 1.1), (-7.0, -6.5)])
def test_ticks_sit_at_round_steps_inside_the_range(low, high):
    values, step = round_ticks(low, high, 5)
    assert 2 <= len(values) <= 5
    assert round(step / 10 ** math.floor(math.log10(step)), 9) in (1, 2, 5)
    texts = [tick_text(value, step) for value in values]
    for value, text in zip(values, texts):
        assert low <= value <= high and abs(value / step - round(value / step)) < 1e-6
        assert math.isclose(float(text), value, rel_tol=1e-12, abs_tol=step * 1e-9)
    assert len(set(texts)) == len(texts) and not any("0000000" in text for text in texts)


def drawn_ticks(svg, anchor):
    """The tick labels of one drawing's value axis (labels anchored at `anchor`), as numbers."""
    return [float(text) for text in re.findall(f'<text class="tick"[^>]*text-anchor="{anchor}">([^<]*)</text>', svg)]


def assert_round_ticks(page, drawing, anchor):
    """Every number line (or value axis) of a page has at least two ticks, evenly spaced at a
    round step."""
    svgs = re.findall(f'<svg class="{drawing}".*?</svg>', page, re.S)
    assert svgs
    for svg in svgs:
        ticks = drawn_ticks(svg, anchor)
        assert len(ticks) >= 2, svg[:200]
        steps = {round(b - a, 12) for a, b in zip(ticks, ticks[1:])}
        step = abs(next(iter(steps)))
        assert len(steps) == 1 and round(step / 10 ** math.floor(math.log10(step)), 9) in (1, 2, 5), ticks


@pytest.mark.parametrize("baseline, latest, css", [
    (0.5, math.nan, "undefined"),  # finite in the baseline: the check fails on it
    (0.5, math.inf, "undefined"),
    (math.nan, math.nan, "undefined quiet"),  # the rule could never compare it: undefined, drawn quiet
    (math.nan, 0.4, "undefined quiet"),
], ids=["NaN", "infinite", "NaN in both", "NaN baseline"])
def test_a_metric_without_a_number_shows_undefined_never_passed(tmp_path, capsys, baseline, latest, css):
    keys = [metric.report_key for metric in checked_metrics("logistic", None)]
    reports = {"b": dict.fromkeys(keys, 0.5), "l": dict.fromkeys(keys, 0.5)}
    reports["b"]["LogLoss"], reports["l"]["LogLoss"] = baseline, latest
    for name, report in reports.items():
        (tmp_path / f"{name}.json").write_text(json.dumps(report))
    cli.main(["check", "--kind", "logistic", "--baseline", str(tmp_path / "b.json"), "--latest", str(tmp_path / "l.json"),
              "--html", str(tmp_path / "check.html")])
    capsys.readouterr()
    page = (tmp_path / "check.html").read_text()
    row = re.search(r'<tr class="([^"]*)"><td class="metric">Log<wbr>Loss<span class="state">([^<]*)', page)
    assert row.groups() == (css, "UNDEFINED")
    assert page.count('<tr class="pass">') == len(keys) - 1


AGES = ["under 40", "40 to 64", "65+"]  # values whose verdict file names carry a digest
WITHIN_NOISE_SEED = 8  # the latest data of this seed moves each age group within noise only


def test_a_group_check_is_named_by_its_value_and_its_banner_says_what_the_run_printed(tmp_path):
    (tmp_path / "monitor.toml").write_text(GROUPS_MONITOR.format(extra=EVERY))
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        for seed, arguments in ((3, ["--write-baseline"]), (WITHIN_NOISE_SEED, ["--html", str(tmp_path / "page.html")])):
            groups_csv = groups_window(groups=AGES, rows=900, seed=seed)
            write_csv_columns(tmp_path / "latest.csv", groups_csv)
            assert cli.main(["run", str(tmp_path / "monitor.toml"), *arguments]) == 0
    printed = re.search(r"^(\d+ of \d+ checks passed[^;]*); alert on .*: passed$", out.getvalue(), re.M).group(1)
    assert printed == "0 of 3 checks passed, 3 within noise"
    page = (tmp_path / "page.html").read_text()
    text = PageText(page)
    assert f"PASSED within noise: {printed}" in text.text and "no check drifted beyond noise" in text.text
    for age in AGES:
        assert f"data-bias group {age} WITHIN NOISE" in text.text  # the section's heading
        assert f">{html.escape(age)}</a></td>" in page  # the row of the group table
    assert not re.search(r"_-?[0-9a-f]{10}\b", text.text)  # no verdict file name with its digest


def write_csv_columns(path, columns):
    lines = [",".join(columns)] + [",".join(map(str, row)) for row in zip(*(v.tolist() for v in columns.values()))]
    path.write_text("\n".join(lines) + "\n")


def split_visits(visits, parts):
    """CSV files of the example's visits whose visit_time lies in [start, end), per (path, start, end);
    ISO-8601 times in UTC compare as text."""
    with open(visits, newline="") as stream:
        rows = list(csv.reader(stream))
    for path, start, end in parts:
        with open(path, "w", newline="") as stream:
            csv.writer(stream).writerows([rows[0]] + [row for row in rows[1:] if start <= row[0] < end])


@pytest.fixture(scope="module")
def example_run(tmp_path_factory):
    """The per-run report on the README example's real data: its analyses and checks in a monitor
    without windows, its four baseline weeks as the baseline and the first drifted week as the run."""
    if not DIABETES_DATA.exists():
        pytest.skip("the diabetes data is missing: bash scripts/setup.sh installs python3-sklearn")
    root = tmp_path_factory.mktemp("example")
    subprocess.run([sys.executable, str(ROOT / "examples" / "prepare_diabetes.py"), "--out", str(root / "work")],
                   check=True, capture_output=True, timeout=300)
    split_visits(root / "work" / "visits.csv", [(root / "work" / "baseline-weeks.csv", "2024-01-04", "2024-02-01"),
                                                (root / "work" / "drifted-week.csv", "2024-03-07", "2024-03-14")])
    example = (ROOT / "examples" / "diabetes-monitor.toml").read_text()
    (root / "monitor.toml").write_text('name = "diabetes progression model"\nbaseline = "work/baseline"\n'
                                       'output = "work/latest"\n\n[data]\npath = "work/drifted-week.csv"\n\n'
                                       + example[example.index("[columns]"):])
    with contextlib.redirect_stdout(io.StringIO()):
        assert cli.main(["run", str(root / "monitor.toml"), "--data", str(root / "work" / "baseline-weeks.csv"),
                         "--write-baseline", "--output", str(root / "work" / "baseline-run")]) == 0
        status = cli.main(["run", str(root / "monitor.toml"), "--html", str(root / "report.html")])
    assert status == 1  # the week drifted: some metrics beyond noise
    return root


def test_the_example_report_shows_every_check(example_run):
    page = (example_run / "report.html").read_text()
    assert_self_contained(page)
    assert_shows_run(PageText(page), example_run / "work" / "latest")
    assert_round_ticks(page, "chart", "middle")


def section_markup(page, name):
    """The markup of one check's section."""
    return re.search(f'<section class="check [a-z]+" id="check-{re.escape(name)}">(.*?)</section>', page, re.S).group(1)


def drawn_error_bars(value, error, z):
    return error is not None and error > 0 and math.isfinite(value - z * error) and math.isfinite(value + z * error)


# (latest window, whether the baseline keeps its statistics)
NOISE_PAGES = {"within noise": ("noisy", True), "drifted": ("drifted", True), "rule alone": ("noisy", False)}


@pytest.mark.parametrize("data, with_statistics", NOISE_PAGES.values(), ids=list(NOISE_PAGES))
def test_a_run_report_tells_drift_from_noise_with_error_bars(tmp_path, capsys, data, with_statistics):
    (tmp_path / "monitor.toml").write_text(MONITOR)
    for name, columns in (("baseline", window()), ("noisy", window(seed=NOISY_SEED)), ("drifted", window(shift=40.0))):
        write_csv(tmp_path / f"{name}.csv", columns)
    assert cli.main(["run", str(tmp_path / "monitor.toml"), "--data", str(tmp_path / "baseline.csv"), "--create"]) == 0
    if not with_statistics:
        for path in (tmp_path / "baseline").glob("*.statistics"):
            path.unlink()
    status = cli.main(["run", str(tmp_path / "monitor.toml"), "--data", str(tmp_path / f"{data}.csv"),
                       "--html", str(tmp_path / "report.html")])
    capsys.readouterr()
    page = (tmp_path / "report.html").read_text()
    assert_self_contained(page)
    assert_shows_run(PageText(page), tmp_path / "out")
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    assert status == int(summary["failed"])
    assert f"noise {summary['noise']}" in PageText(page).text
    z = summary["alert"]["z"]
    baseline = {kind: json.loads((tmp_path / "baseline" / f"{kind}.json").read_text()) for kind in summary["data"]["analyses"]}
    latest = {kind: json.loads((tmp_path / "out" / "reports" / f"{kind}.json").read_text()) for kind in baseline}
    bars = 0
    for check in summary["checks"]:
        markup = section_markup(page, check["name"])
        compared = check["compared_metrics"].values()
        # One row per compared metric in its state: passed, drifted (beyond noise) or within noise.
        assert markup.count('<tr class="pass">') == sum(not metric["rule_failed"] for metric in compared)
        assert markup.count('<tr class="fail">') == sum(metric["significant"] for metric in compared)
        assert markup.count('<tr class="noise">') == sum(metric["rule_failed"] and not metric["significant"]
                                                         for metric in compared)
        assert markup.count(">within noise<") == markup.count('<tr class="noise">')
        expected = [(side, key) for key, metric in check["compared_metrics"].items()
                    for side, values in (("baseline", baseline), ("latest", latest))
                    if drawn_error_bars(values[check["analysis"]][key], metric[f"{side}_error"], z)]
        assert markup.count('class="error-bar of-baseline"') == sum(side == "baseline" for side, _ in expected)
        assert markup.count('class="error-bar of-latest') == sum(side == "latest" for side, _ in expected)
        bars += len(expected)
    assert (bars > 0) is with_statistics
    # The legend explains the third state and the bars only where some noise is known.
    assert ("latest, within noise" in page) is with_statistics
    assert (f"± {number(z)} standard errors" in page) is with_statistics


# ------------------------------------------------------------------------------- in the browser

CHROMIUM = shutil.which("chromium")
browser = pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (bash scripts/setup.sh installs it)")


def chromium(page, profile, *arguments):
    # The browser is not ours to sanitize: it runs without a sanitizer runtime the tests may run under.
    environment = {key: value for key, value in os.environ.items()
                   if key != "LD_PRELOAD" and not key.startswith(("ASAN_", "UBSAN_"))}
    result = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                             f"--user-data-dir={profile}", *arguments, page.as_uri()],
                            capture_output=True, text=True, timeout=120, env=environment)
    assert result.returncode == 0, result.stderr
    return result.stdout


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of an 8-bit truecolour PNG, decoded with zlib and
    the five PNG row filters."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, header, compressed = 8, None, []
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed.append(body)
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(compressed))
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - step] if i >= step else 0
            up, corner = previous[i], (previous[i - step] if i >= step else 0)
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(row)
        previous = row
    return width, height, step, rows


@browser
def test_chromium_renders_every_check_of_the_example(example_run, tmp_path):
    dom = chromium(example_run / "report.html", tmp_path / "profile", "--dump-dom")
    assert_shows_run(PageText(dom), example_run / "work" / "latest")


@browser
def test_chromium_screenshot_of_the_example_is_not_blank(example_run, tmp_path):
    shot = tmp_path / "report.png"
    chromium(example_run / "report.html", tmp_path / "profile", "--window-size=1000,1800", f"--screenshot={shot}")
    width, height, step, rows = png_pixels(shot)
    assert (width, height) == (1000, 1800)
    pixels = [tuple(row[i:i + 3]) for row in rows for i in range(0, len(row), step)]
    not_white = sum(pixel != (255, 255, 255) for pixel in pixels)
    assert not_white > 0.05 * len(pixels)  # text, tables and charts cover the page

    def near(colour):
        return sum(all(abs(a - b) <= 12 for a, b in zip(pixel, colour)) for pixel in pixels)

    assert near((0xC6, 0x28, 0x28)) > 50  # the failure banner and drifted values
    assert near((0x4D, 0x6B, 0x59)) > 50  # within-noise badges and values, in their quiet green-grey
    assert near((0x1A, 0x7F, 0x37)) > 100  # passed values and their "passed" labels
    assert near((0xD8, 0xF0, 0xDC)) > 5000  # the allowance bands of the first checks' charts


@browser
def test_chromium_prints_the_example_report(example_run, tmp_path):
    pdf = tmp_path / "report.pdf"
    chromium(example_run / "report.html", tmp_path / "profile", "--no-pdf-header-footer", f"--print-to-pdf={pdf}")
    data = pdf.read_bytes()
    assert data.startswith(b"%PDF") and data.count(b"/Type /Page\n") + data.count(b"/Type /Page ") >= 2
