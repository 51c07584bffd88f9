"""The run command's checks of every group of a feature: facet = "*", facets = [...], intersections
of several features and min_rows; a verdict per group with that group's noise, the groups new in or
missing from the latest data reported and not checked, the summary's rows and rates per group, and
the page's group × metric table."""

import json
import re

import numpy
import pytest

import quorvane
from drift_documents import PASSED
from quorvane import noise
from quorvane.command import cli
from quorvane.command.group_names import verdict_names

GROUPS = ["g0", "g1", "g2", "g3", "g4", "g5"]

MONITOR = """\
baseline = "baseline"
output = "out"

[data]
path = "latest.csv"

[columns]
feature = "band"
ground_truth = "score"
prediction = "predicted"

[analyses.data-bias]
ground_truth_label = 140.0
{extra}
"""

EVERY = 'facet = "*"\n'



def groups_window(drifted=None, share=None, groups=GROUPS, rows=1200, seed=3):
    """Bands g0 to g5 in the shares `share` (equal by default) in a shuffled order, sex codes 1
    and 2, a score; the scores of band `drifted` raised so that three in four of its rows are
    positive. The other bands' rows are the same whichever band drifted or is named otherwise, so
    their checks move only by what the drifted band changes in their rest."""
    rng = numpy.random.RandomState(seed)
    counts = numpy.round(numpy.asarray(share or [1 / len(groups)] * len(groups)) * rows).astype(int)
    band = numpy.repeat(groups, counts)
    rng.shuffle(band)
    rows = band.size
    score = numpy.round(rng.uniform(60.0, 220.0, size=rows), 1)
    if drifted is not None:
        score[band == drifted] += 40.0
    predicted = numpy.round(score + rng.normal(0.0, 20.0, size=rows), 1)
    sex = rng.choice([1.0, 2.0], size=rows)
    return {"band": band, "sex": sex, "score": score, "predicted": predicted}


def write_csv(path, columns):
    lines = [",".join(columns)] + [",".join(map(str, row)) for row in zip(*(v.tolist() for v in columns.values()))]
    path.write_text("\n".join(lines) + "\n")


class Groups:
    def __init__(self, root, capsys):
        self.root, self.capsys = root, capsys
        self.monitor = root / "monitor.toml"

    def setup(self, extra=EVERY, baseline=None):
        self.monitor.write_text(MONITOR.format(extra=extra))
        write_csv(self.root / "latest.csv", baseline or groups_window())
        assert self.run("--write-baseline")[0] == 0

    def run(self, *arguments, data=None):
        if data is not None:
            write_csv(self.root / "latest.csv", data)
        status = cli.main(["run", str(self.monitor), *map(str, arguments)])
        captured = self.capsys.readouterr()
        return status, captured.out, captured.err

    def summary(self):
        return json.loads((self.root / "out" / "summary.json").read_text())


@pytest.fixture
def groups(tmp_path, capsys):
    return Groups(tmp_path, capsys)


def _checked(summary):
    return {check["group"] if isinstance(check["group"], str) else tuple(check["group"]): check
            for check in summary["checks"]}


def test_every_group_is_checked_with_its_own_noise_and_only_the_drifted_one_fails(groups):
    groups.setup()
    page = groups.root / "page.html"
    status, out, err = groups.run("--html", page, data=groups_window(drifted="g3"))
    assert (status, err) == (1, "")
    # Standard output names each group by its value, as the page does.
    assert [line.split()[:3] for line in out.splitlines() if " group " in line] == [
        ["data-bias", "group", group] for group in GROUPS]
    summary = groups.summary()
    checked = _checked(summary)
    assert list(checked) == GROUPS
    assert [group for group, check in checked.items() if check["significant"]] == ["g3"]
    assert checked["g3"]["failed"] is True and summary["failed"] is True
    assert summary["unchecked"] == []
    verdicts = groups.root / "out" / "verdicts" / "data-bias"
    assert sorted(path.name for path in verdicts.iterdir()) == [f"{group}.json" for group in GROUPS]
    assert (verdicts / "g3.json").read_text() != PASSED
    for group, check in checked.items():
        assert check["verdict"] == f"verdicts/data-bias/{group}.json" and check["name"] == "data-bias"

    # The verdict and errors are those of the group's indicator column, checked alone.
    latest = groups_window(drifted="g3")
    baseline = groups_window()
    indicator = {name: quorvane.DataBiasStatistics.gather((data["band"] == "g3").astype(numpy.int64), data["score"],
                                                           1, 140.0)
                 for name, data in (("baseline", baseline), ("latest", latest))}
    alone = noise.check("data-bias", indicator["baseline"], indicator["latest"])
    assert (verdicts / "g3.json").read_text() == alone.verdict
    for key, metric in alone.metrics.items():
        assert checked["g3"]["compared_metrics"][key]["latest_error"] == pytest.approx(metric.latest_error, nan_ok=True)

    rows = {entry["group"]: entry for entry in summary["data"]["analyses"]["data-bias"]["groups"]}
    assert rows["g3"]["rows"] == int((latest["band"] == "g3").sum())
    assert rows["g3"]["facet_d_rows"] == len(latest["band"]) - rows["g3"]["rows"]
    assert rows["g3"]["ground_truth_positive_rate"]["facet_a"] > 0.7

    html = page.read_text()
    assert 'id="groups-data-bias"' in html and "data-bias: every group" in html
    table = html[html.index('id="groups-data-bias"'):html.index("</section>", html.index('id="groups-data-bias"'))]
    assert table.count("<tr>") == len(GROUPS) + 1
    assert 'class="num fail"' in table and 'class="num pass"' in table
    g3_row = table[table.index("#check-data-bias/g3"):].split("</tr>")[0]
    assert "DRIFTED" in g3_row


def test_chosen_facets_are_checked_in_their_order(groups):
    groups.setup('facets = ["g4", "g0", "absent"]')
    status, out, err = groups.run(data=groups_window())
    assert (status, err) == (0, "")
    summary = groups.summary()
    assert [check["group"] for check in summary["checks"]] == ["g4", "g0"]
    assert [entry["group"] for entry in summary["data"]["analyses"]["data-bias"]["groups"]] == ["g4", "g0", "absent"]
    assert [(entry["group"], entry["reason"]) for entry in summary["unchecked"]] == [
        ("absent", "no rows in the baseline nor in the latest data")]
    assert sorted(path.name for path in (groups.root / "out" / "verdicts" / "data-bias").iterdir()) == [
        "g0.json", "g4.json"]


def test_an_intersection_checks_each_combination_under_a_safe_file_name(groups):
    groups.setup(EVERY + 'feature = ["band", "sex"]')
    status, out, err = groups.run(data=groups_window())
    assert (status, err) == (0, "")
    checked = _checked(groups.summary())
    assert list(checked) == [(band, sex) for band in GROUPS for sex in ("1.0", "2.0")]
    names = sorted(path.name for path in (groups.root / "out" / "verdicts" / "data-bias").iterdir())
    assert len(names) == 12 and all(re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*\.json", name) for name in names)
    assert groups.summary()["data"]["analyses"]["data-bias"]["groups"][0]["name"] == "g0 × 1.0"


def test_an_intersection_with_number_facets_reads_its_column_as_numbers(groups):
    groups.setup('feature = ["band", "sex"]\nfacets = [["g1", 2], ["g0", 1.0]]')
    status, out, err = groups.run(data=groups_window())
    assert (status, err) == (0, "")
    assert [check["group"] for check in groups.summary()["checks"]] == [["g1", 2], ["g0", 1.0]]


def test_groups_smaller_than_min_rows_are_reported_not_checked(groups):
    share = [0.24, 0.24, 0.24, 0.24, 0.02, 0.02]
    groups.setup(EVERY + "min_rows = 100", baseline=groups_window(share=share))
    status, out, err = groups.run(data=groups_window(share=share, drifted="g5"))
    assert (status, err) == (0, "")
    summary = groups.summary()
    assert [check["group"] for check in summary["checks"]] == ["g0", "g1", "g2", "g3"]
    assert [entry["group"] for entry in summary["unchecked"]] == ["g4", "g5"]
    assert all(entry["reason"].startswith("fewer than 100 rows") for entry in summary["unchecked"])
    assert "group g5: not checked: fewer than 100 rows" in out


def test_groups_missing_from_or_new_in_the_latest_data_are_reported(groups):
    groups.setup()
    latest = groups_window(groups=GROUPS[:5] + ["g6"])
    status, out, err = groups.run(data=latest)
    assert (status, err) == (0, "")
    summary = groups.summary()
    assert {entry["group"]: entry["reason"] for entry in summary["unchecked"]} == {
        "g5": "missing in the latest data", "g6": "new in the latest data: not in the baseline"}
    assert [check["group"] for check in summary["checks"]] == GROUPS[:5]
    assert "group g5: not checked: missing in the latest data" in out


@pytest.mark.parametrize("extra, fragment", [
    ('facet = "g0"\nfacets = ["g0"]', "facets: either facet or facets, not both"),
    ('feature = ["band", "sex"]\nfacet = 1', "several features are checked group by group"),
    ('feature = ["band", "sex"]\nfacets = [["g0"]]', "facets: each facet must be a list of 2 numbers or strings"),
    ('facets = []', "facets: must be a non-empty list of facet values"),
    (EVERY + 'min_rows = -1', "min_rows: must be a whole number of rows >= 0"),
    ('facet = "g0"\nmin_rows = 5', "min_rows: only for every group"),
    (EVERY + 'feature = []', "feature: must name one column or a list of columns"),
], ids=["facet and facets", "intersection of one facet", "intersection facet of one value", "no facets",
        "negative min_rows", "min_rows of one facet", "no feature"])
def test_group_keys_are_refused_with_the_key_at_fault(groups, extra, fragment):
    groups.monitor.write_text(MONITOR.format(extra=extra))
    write_csv(groups.root / "latest.csv", groups_window())
    status, out, err = groups.run()
    assert status == 2 and fragment in err and "Traceback" not in err


def test_a_windowed_monitor_refuses_every_group(groups):
    windowed = MONITOR.format(extra=EVERY).replace('path = "latest.csv"', 'path = "latest.csv"\nrows = 100')
    groups.monitor.write_text(windowed)
    write_csv(groups.root / "latest.csv", groups_window())
    status, out, err = groups.run()
    assert status == 2 and "a windowed monitor checks one facet" in err


@pytest.mark.parametrize("change, fragment", [
    (lambda folder: (folder / "data-bias.json").write_text(
        (folder / "data-bias.json").read_text().replace('"g1"', '"g9"')), "not the report of the statistics"),
    (lambda folder: (folder / "data-bias.json").write_text("{"), "not the report of the statistics"),
    (lambda folder: (folder / "data-bias.statistics").unlink(), "missing: a check of every group needs"),
], ids=["edited report", "report not JSON", "no statistics"])
def test_a_baseline_by_group_is_refused_when_its_files_disagree_or_are_missing(groups, change, fragment):
    groups.setup()
    change(groups.root / "baseline")
    status, out, err = groups.run()
    assert status == 2 and fragment in err and "--write-baseline" in err


def test_a_baseline_of_one_facet_is_refused_by_a_check_of_every_group(groups):
    groups.setup()
    groups.monitor.write_text(MONITOR.format(extra='facet = "g0"'))
    assert groups.run("--write-baseline")[0] == 0
    groups.monitor.write_text(MONITOR.format(extra=EVERY))
    status, out, err = groups.run()
    assert status == 2 and "the baseline measured otherwise" in err and "--write-baseline" in err
    assert "data-bias label facet: baseline 'g0', this run None" in err and "data-bias group features" in err
    # A baseline from before manifests is refused by its statistics, which are of one facet.
    (groups.root / "baseline" / "baseline.json").unlink()
    status, out, err = groups.run()
    assert status == 2 and "was the baseline written for one facet?" in err and "--write-baseline" in err


@pytest.mark.parametrize("values", [
    ["../etc/passwd", "a/b", "a_b", "", ".hidden", "x" * 300, "ok"],
    [("g0", 1.0), ("g0", "1.0"), (float("nan"), 2)],
    [1, 1.5, "1", -2],
])
def test_verdict_file_names_are_safe_and_distinct(values):
    names = verdict_names(values)
    assert len(set(names.values())) == len(values)
    for name in names.values():
        assert re.fullmatch(r"[A-Za-z0-9_-][A-Za-z0-9._-]{0,100}", name)
    assert names.get("ok", "ok") == "ok"
