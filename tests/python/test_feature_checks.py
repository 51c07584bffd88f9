"""The features analysis in `quorvane run`: one check per column, its missing cells measured, its
statistics stored per window and merged into the baseline exactly as one gather of the rows; the
run page overlays each numeric column's two histograms on shared bins."""

import contextlib
import csv
import io
import json
import math
import re
from xml.etree import ElementTree

import numpy
import pytest

from quorvane.analyses.features import FeatureStatistics
from quorvane.command import cli
from quorvane.command.baselines import period_baseline
from quorvane.command.monitor_file import load_monitor
from quorvane.history.store import writing
from quorvane.reports.feature_charts import number_histogram

ROWS = 600


def write_csv(path, seed, shift=0.0, missing_age=0, missing_truth=0):
    """Visits: age (its first `missing_age` cells empty), bmi (shifted by `shift`), city (text), and
    a classifier's truth and prediction (the first `missing_truth` truth cells empty)."""
    rng = numpy.random.RandomState(seed)
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(["t", "age", "bmi", "city", "y", "p"])
        for row in range(ROWS):
            writer.writerow([row, "" if row < missing_age else repr(float(rng.normal(50, 10))),
                             repr(float(rng.normal(25 + shift, 4))), rng.choice(["north", "south", "west"]),
                             "" if row < missing_truth else float(rng.rand() < 0.5), float(rng.rand() < 0.5)])


FEATURES = '''
[analyses.features]
columns = ["age", "bmi", "city"]
texts = ["city"]
'''


def monitor(path, extra="", alert="significant", features=FEATURES):
    path.write_text(f'baseline = "baseline"\noutput = "out"\n[data]\npath = "latest.csv"\n[columns]\n'
                    f'ground_truth = "y"\nprediction = "p"\n[analyses.classification]\n{features}{extra}\n'
                    f'[alert]\non = "{alert}"\n')
    return path


def run(*arguments):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.main([str(argument) for argument in arguments])
    return status, out.getvalue(), err.getvalue()


@pytest.mark.parametrize("alert", ["significant", "rule"])
def test_a_drifted_column_fails_its_check_and_missing_cells_are_counted(tmp_path, alert):
    write_csv(tmp_path / "baseline.csv", 1)
    write_csv(tmp_path / "latest.csv", 2, shift=2.0, missing_age=30)
    path = monitor(tmp_path / "monitor.toml", alert=alert)
    assert run("run", path, "--data", tmp_path / "baseline.csv", "--create")[0] == 0
    status, out, _ = run("run", path, "--html", tmp_path / "page.html")
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    checks = {check["name"]: check for check in summary["checks"]}
    assert status == 1 and summary["failed"]
    assert [name for name in checks if name.startswith("features/")] == ["features/age", "features/bmi", "features/city"]
    bmi, city, age = checks["features/bmi"], checks["features/city"], checks["features/age"]
    assert (bmi["state"], bmi["passed"], bmi["significant"], bmi["failed"]) == ("drifted", False, True, True)
    assert bmi["exceeded"] == ["wasserstein"] and bmi["distances"]["wasserstein"] > bmi["thresholds"]["wasserstein"]
    assert (city["state"], city["failed"]) == ("passed", False) and set(city["thresholds"]) == {"js", "missing_change"}
    # 30 of 600 age cells missing: measured (a 5 % missing share, beyond 0.02), not refused.
    assert summary["data"]["analyses"]["features"]["missing_cells"] == {"age": 30, "bmi": 0, "city": 0}
    assert age["latest_missing_share"] == 0.05 and age["exceeded"] == ["missing_change"] and age["state"] == "drifted"
    assert summary["data"]["analyses"]["classification"]["rows"] == ROWS
    assert "features/bmi    features" in out and "DRIFTED: wasserstein" in out
    verdict = json.loads((tmp_path / "out" / "verdicts" / "features" / "bmi.json").read_text())
    assert verdict["passed"] is False and "wasserstein" in verdict["failReport"] and verdict["drifted"] is True
    page = (tmp_path / "page.html").read_text()
    assert 'id="check-features/bmi"' in page and "<script" not in page


BAR_TITLE = re.compile(r"(baseline|latest): ([\d,]+) of ([\d,]+) rows \((\S+)\) from (\S+) to (\S+)$")


def histogram_bars(svg_text):
    """The bars of a numeric column's drawing, per side: (count, rows, share, bin's low, bin's high)
    read from each bar's tooltip, and the drawing's texts."""
    svg = ElementTree.fromstring(svg_text)
    bars = {"baseline": [], "latest": []}
    for rect in svg.iter("rect"):
        side, count, rows, share, low, high = BAR_TITLE.match(rect.find("title").text).groups()
        assert rect.get("class") == side
        bars[side].append((int(count.replace(",", "")), int(rows.replace(",", "")), float(share), float(low),
                           float(high)))
    return bars, [text.text for text in svg.iter("text")]


def assert_overlaid_on_shared_bins(bars, present_rows, rows):
    """Both sides drawn, on one set of equal bins, each side's bars adding up to its values present."""
    widths = {round(high - low, 9) for side in bars.values() for _, _, _, low, high in side}
    assert len(widths) == 1
    width = widths.pop()
    for side, drawn in bars.items():
        assert drawn, side
        assert sum(count for count, *_ in drawn) == present_rows[side]
        assert {total for _, total, *_ in drawn} == {rows[side]}
        assert math.isclose(sum(share for _, _, share, *_ in drawn), present_rows[side] / rows[side], rel_tol=1e-5)
        assert all(math.isclose(low / width, round(low / width), abs_tol=1e-6) for _, _, _, low, _ in drawn)


def test_the_run_page_overlays_each_numeric_columns_histograms(tmp_path):
    write_csv(tmp_path / "baseline.csv", 1)
    write_csv(tmp_path / "latest.csv", 2, shift=2.0, missing_age=30)
    path = monitor(tmp_path / "monitor.toml")
    assert run("run", path, "--data", tmp_path / "baseline.csv", "--create")[0] == 0
    assert run("run", path, "--html", tmp_path / "page.html")[0] == 1
    page = (tmp_path / "page.html").read_text()
    sections = {name: page[page.index(f'id="check-features/{name}"'):] for name in ("age", "bmi", "city")}
    sections = {name: section[:section.index("</section>")] for name, section in sections.items()}
    for name, missing in (("age", 30), ("bmi", 0)):
        svg = re.search(r'<svg class="distribution".*?</svg>', sections[name], re.S).group(0)
        bars, texts = histogram_bars(svg)
        assert_overlaid_on_shared_bins(bars, {"baseline": ROWS, "latest": ROWS - missing},
                                       {"baseline": ROWS, "latest": ROWS})
        assert name in texts and "share of rows" in texts  # the value axis is the column's
        assert "each bar: the share of that side's rows in its bin" in sections[name]
        assert "mean ± 1 standard deviation" not in sections[name]
    # The 2-unit shift of bmi shows: the latest side's bars lie to the right of the baseline's.
    bmi, _ = histogram_bars(re.search(r'<svg class="distribution".*?</svg>', sections["bmi"], re.S).group(0))
    centre = {side: sum(count * (low + high) / 2 for count, _, _, low, high in drawn) / ROWS
              for side, drawn in bmi.items()}
    assert 1.5 < centre["latest"] - centre["baseline"] < 2.5
    assert "(missing, of all rows)" in sections["city"] and "share of rows" not in sections["city"]


def test_values_far_out_and_infinities_fall_in_the_end_bins_and_the_note_says_so():
    rng = numpy.random.default_rng(4)
    baseline = rng.normal(0.0, 1.0, 2_000)
    baseline[:2] = -numpy.inf
    latest = rng.normal(0.5, 1.0, 1_000)
    latest[:10], latest[10:15], latest[15] = 1e6, numpy.nan, numpy.inf
    drawing = number_histogram(FeatureStatistics.gather({"x": baseline}), FeatureStatistics.gather({"x": latest}), "x")
    bars, _ = histogram_bars(re.search(r'<svg class="distribution".*?</svg>', drawing, re.S).group(0))
    assert_overlaid_on_shared_bins(bars, {"baseline": 2_000, "latest": 995}, {"baseline": 2_000, "latest": 1_000})
    highest = max(high for side in bars.values() for *_, high in side)
    assert 3 < highest < 10  # the far values do not stretch the bins: they are counted in the last
    assert bars["latest"][-1][0] >= 11 and bars["baseline"][0][0] >= 2
    note = re.search(r'<p class="facts">(.*?)</p>', drawing).group(1)
    assert note.startswith("The first bin also holds the 2 baseline values at −inf;")
    assert re.search(r"the last bin also holds the 11 latest values above \S+, \+inf included\.$", note)


def test_a_threshold_above_the_move_passes_and_rule_alerts_fail_on_a_threshold_alone(tmp_path):
    write_csv(tmp_path / "baseline.csv", 1)
    write_csv(tmp_path / "latest.csv", 2, shift=0.5)  # 0.12 deviations: beyond 0.1, within 1.0
    loose = FEATURES + "[analyses.features.thresholds]\nbmi = { wasserstein = 1.0 }\nage = { missing_change = false }\n"
    path = monitor(tmp_path / "monitor.toml", features=loose)
    assert run("run", path, "--data", tmp_path / "baseline.csv", "--create")[0] == 0
    assert run("run", path)[0] == 0
    checks = {check["name"]: check for check in json.loads((tmp_path / "out" / "summary.json").read_text())["checks"]}
    assert checks["features/bmi"]["thresholds"]["wasserstein"] == 1.0 and checks["features/bmi"]["state"] == "passed"
    assert checks["features/age"]["thresholds"]["missing_change"] is None


def test_the_missing_policy_still_refuses_the_other_analyses_columns(tmp_path):
    write_csv(tmp_path / "latest.csv", 2, missing_truth=3)
    path = monitor(tmp_path / "monitor.toml")
    status, _, err = run("run", path, "--create")
    assert status == 2 and "'y'" in err


MISTAKES = {
    "an unknown column": (FEATURES.replace('"city"]', '"city", "weight"]'), "", "weight"),
    "an unknown distance": (FEATURES + "[analyses.features.thresholds]\nbmi = { wasserstien = 0.2 }\n", "",
                            "wasserstien"),
    "a distance of the other kind": (FEATURES + "[analyses.features.thresholds]\ncity = { wasserstein = 0.2 }\n", "",
                                     "wasserstein"),
    "a threshold of a column not listed": (FEATURES + "[analyses.features.thresholds]\nweight = { js = 0.2 }\n", "",
                                           "weight"),
    "a negative threshold": (FEATURES + "[analyses.features.thresholds]\nbmi = { js = -1 }\n", "", "js"),
    "features in [[checks]]": (FEATURES, '[[checks]]\nanalysis = "features"\n', "leave it out"),
}


@pytest.mark.parametrize("features, extra, named", MISTAKES.values(), ids=list(MISTAKES))
def test_monitor_mistakes_are_input_errors(tmp_path, features, extra, named):
    write_csv(tmp_path / "baseline.csv", 1)
    write_csv(tmp_path / "latest.csv", 2)
    path = monitor(tmp_path / "monitor.toml", extra=extra, features=features)
    status, _, err = run("run", path, "--data", tmp_path / "baseline.csv", "--create")
    if status == 0:  # a mistake only the data shows is found when the baseline is checked against
        status, _, err = run("run", path)
    assert status == 2 and named in err and "Traceback" not in err


def test_windows_store_feature_statistics_and_the_baseline_is_one_gather_of_their_rows(tmp_path):
    rng = numpy.random.RandomState(5)
    x = rng.normal(size=1200)
    x[900:] += 1.0
    with open(tmp_path / "data.csv", "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(["x", "c", "y", "p"])
        for row in range(1200):
            writer.writerow(["" if row % 97 == 0 else repr(float(x[row])), rng.choice(["a", "b"]),
                             float(rng.rand() < 0.5), float(rng.rand() < 0.5)])
    (tmp_path / "monitor.toml").write_text(
        'output = "out"\n[data]\npath = "data.csv"\nrows = 300\n[baseline]\nfirst = 2\n[columns]\nground_truth = "y"\n'
        'prediction = "p"\n[analyses.classification]\n[analyses.features]\ncolumns = ["x", "c"]\ntexts = ["c"]\n')
    assert run("run", tmp_path / "monitor.toml", "--create")[0] == 1
    status, out, _ = run("history", tmp_path / "monitor.toml", "--json")
    windows = json.loads(out)
    assert status == 0 and [window["checks"] for window in windows[:2]] == [{}, {}]
    assert windows[3]["checks"]["features/x"] == {"passed": False, "significant": True}
    assert windows[3]["checks"]["features/c"]["significant"] is False
    # The baseline of the first two stored windows is one gather of their 600 rows, byte for byte.
    with open(tmp_path / "data.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))[:600]
    gathered = FeatureStatistics.gather({"x": numpy.array([float(row["x"]) if row["x"] else numpy.nan for row in rows]),
                                         "c": numpy.array([row["c"] for row in rows], dtype=object)})
    monitor_file = load_monitor(tmp_path / "monitor.toml")
    with writing(monitor_file.history) as writer:
        baseline = period_baseline(writer, monitor_file, monitor_file.baseline_period, {})
    assert baseline.analyses["features"].statistics.to_bytes() == gathered.to_bytes()
    status, _, _ = run("history", tmp_path / "monitor.toml", "--html", tmp_path / "timeline.html")
    page = (tmp_path / "timeline.html").read_text()
    assert status == 0 and 'id="check-features/x"' in page and "wasserstein per window; drifted in 1" in page
