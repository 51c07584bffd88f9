"""The quorvane command end to end on small files: a run writes the baseline with its statistics,
then passes or fails with exit status 0 or 1 under the alert policy, telling drift from noise; every
usage or input error exits 2 naming the file, key or column; the report and verdict files hold what
the native functions return; `check` compares two report files; the drift band table agrees with
the native checks."""

import csv
import io
import json
import math
import os
import pathlib
import subprocess
import sys

import numpy
import pytest

import _quorvane
import quorvane
from conftest import assert_same_bits
from drift_documents import PASSED, failures
from quorvane.command import cli
from quorvane.files import data_files
from quorvane.analyses.kinds import ANALYSIS_KINDS, METRIC_KINDS
from quorvane.drift.rules import METRICS, Rule, allowance, checked_metrics, run_check, verdict_passed
from quorvane.command.monitor_file import Analysis
from quorvane.command.gathering import ONE_FACET, gather_all_rows

MONITOR = """\
name = "small model"
baseline = "baseline"
output = "out"

[data]
path = "latest.csv"

[columns]
feature = "sex"
ground_truth = "score"
prediction = "predicted"
probability = "probability"

[analyses.data-bias]
facet = 2
ground_truth_label = 140.0

[analyses.model-bias]
facet = 2
ground_truth_label = 140.0
prediction_label = 140.0

[analyses.regression]

[analyses.classification]
prediction = "flag"
ground_truth = "high"

[analyses.logistic]
ground_truth = "high"
decision_threshold = 0.5

[[checks]]
analysis = "data-bias"

[[checks]]
name = "bias-gaps"
analysis = "model-bias"
metrics = ["DisparateImpact", "AccuracyDifference"]
threshold = 0.25

[[checks]]
analysis = "regression"

[[checks]]
name = "errors"
analysis = "regression"
metrics = ["RootMeanSquaredError", "MeanAbsoluteError"]

[[checks]]
analysis = "classification"

[[checks]]
analysis = "logistic"
"""

KINDS = ["data-bias", "model-bias", "regression", "classification", "logistic"]
# A window of the same distribution as window()'s whose checks fail their drift rules on 40 rows, each
# by no more than noise.
NOISY_SEED = 8


def window(shift=0.0, rows=40, seed=7):
    """A small window: sex codes 1 and 2, a score, the model's prediction (shifted to make it
    drift), its probability of score >= 140, and the true and predicted classes. Another seed
    draws another window of the same distribution."""
    rng = numpy.random.RandomState(seed)
    sex = rng.choice([1.0, 2.0], size=rows)
    score = numpy.round(rng.uniform(60.0, 240.0, size=rows), 1)
    predicted = numpy.round(score + rng.normal(0.0, 25.0, size=rows) + shift, 3)
    probability = numpy.round(1.0 / (1.0 + numpy.exp(-(predicted - 140.0) / 30.0)), 6)
    return {"sex": sex, "score": score, "predicted": predicted, "probability": probability,
            "high": (score >= 140.0).astype(numpy.float64), "flag": (predicted >= 140.0).astype(numpy.float64)}


def write_csv(path, columns):
    with open(path, "w", newline="") as stream:
        writer = csv.writer(stream)
        writer.writerow(list(columns))
        writer.writerows(zip(*(values.tolist() for values in columns.values())))


def native_statistics(columns):
    """The five analyses' statistics, gathered by the package's classes from these arrays."""
    c = columns
    return {
        "data-bias": quorvane.DataBiasStatistics.gather(c["sex"], c["score"], 2, 140.0),
        "model-bias": quorvane.ModelBiasStatistics.gather(c["sex"], c["score"], c["predicted"], 2, 140.0, 140.0),
        "regression": quorvane.RegressionStatistics.gather(c["predicted"], c["score"]),
        "classification": quorvane.ClassificationStatistics.gather(c["flag"], c["high"]),
        "logistic": quorvane.LogisticRegressionStatistics.gather(c["probability"], c["high"], 0.5),
    }


def native_reports(columns):
    """The five reports as the native functions return them for these arrays."""
    c = columns
    return {
        "data-bias": _quorvane.data_bias_analyzer(c["sex"], c["score"], 2, 140.0),
        "model-bias": _quorvane.model_bias_analyzer(c["sex"], c["score"], c["predicted"], 2, 140.0, 140.0),
        "regression": _quorvane.model_performance_regression(c["predicted"], c["score"]),
        "classification": _quorvane.model_performance_classification(c["flag"], c["high"]),
        "logistic": _quorvane.model_performance_logisitic_regression(c["probability"], c["high"], 0.5),
    }


class Workspace:
    def __init__(self, root, capsys):
        self.root, self.capsys = root, capsys
        self.monitor = root / "monitor.toml"
        self.monitor.write_text(MONITOR)
        write_csv(root / "latest.csv", window())
        write_csv(root / "baseline.csv", window())
        write_csv(root / "drifted.csv", window(shift=40.0))
        write_csv(root / "noisy.csv", window(seed=NOISY_SEED))

    def run(self, *arguments):
        """Runs the command in process: (exit status, standard output, standard error)."""
        status = cli.main([str(argument) for argument in arguments])
        captured = self.capsys.readouterr()
        return status, captured.out, captured.err

    def edit_monitor(self, old, new):
        text = self.monitor.read_text()
        assert old in text
        self.monitor.write_text(text.replace(old, new, 1))

    def summary(self, output="out"):
        """The run's summary.json, which must be strict JSON (no NaN or Infinity)."""
        return json.loads((self.root / output / "summary.json").read_text(), parse_constant=_not_json)


def _not_json(constant):
    raise AssertionError(f"summary.json holds {constant}, which is not JSON")


@pytest.fixture
def workspace(tmp_path, capsys):
    return Workspace(tmp_path, capsys)


@pytest.fixture
def monitored(workspace):
    """A workspace whose baseline was written from baseline.csv."""
    assert workspace.run("run", workspace.monitor, "--data", workspace.root / "baseline.csv",
                         "--write-baseline")[0] == 0
    return workspace


# ------------------------------------------------------------------------------- run

def test_first_run_writes_the_baseline_then_the_same_data_passes(workspace):
    status, out, err = workspace.run("run", workspace.monitor, "--create")
    assert (status, err) == (0, "")
    assert "as the new baseline" in out and "there was no baseline yet" in out
    for kind in KINDS:
        baseline = json.loads((workspace.root / "baseline" / f"{kind}.json").read_text())
        assert baseline == json.loads((workspace.root / "out" / "reports" / f"{kind}.json").read_text())
        stored = (workspace.root / "baseline" / f"{kind}.statistics").read_bytes()
        assert stored == native_statistics(window())[kind].to_bytes()
    assert not (workspace.root / "out" / "verdicts").exists()
    assert workspace.summary()["failed"] is False

    status, out, err = workspace.run("run", workspace.monitor)
    assert (status, err) == (0, "")
    assert "6 of 6 checks passed" in out and "Noise unknown" not in out
    verdicts = sorted(path.name for path in (workspace.root / "out" / "verdicts").iterdir())
    assert verdicts == ["bias-gaps.json", "classification.json", "data-bias.json", "errors.json",
                        "logistic.json", "regression.json"]
    assert all((workspace.root / "out" / "verdicts" / name).read_text() == PASSED for name in verdicts)
    assert json.loads((workspace.root / "out" / "summary.json").read_text())["passed"] is True


def test_a_drifted_window_fails_with_status_1_and_the_files_hold_the_native_results(monitored):
    status, out, err = monitored.run("run", monitored.monitor, "--data", monitored.root / "drifted.csv")
    assert (status, err) == (1, "")
    out_dir = monitored.root / "out"
    baselines = native_reports(window())
    latest = native_reports(window(shift=40.0))
    for kind in KINDS:
        assert_same_bits(json.loads((out_dir / "reports" / f"{kind}.json").read_text()), latest[kind])
        assert_same_bits(json.loads((monitored.root / "baseline" / f"{kind}.json").read_text()), baselines[kind])

    expected = {
        "data-bias": _quorvane.data_bias_runtime_check(baselines["data-bias"], latest["data-bias"]),
        "bias-gaps": _quorvane.model_bias_partial_check(baselines["model-bias"], latest["model-bias"],
                                                        ["DisparateImpact", "AccuracyDifference"], 0.25),
        "regression": _quorvane.model_performance_runtime_entry_full(
            "LinearRegression", baselines["regression"], latest["regression"]),
        "errors": _quorvane.model_performance_runtime_entry_partial(
            "LinearRegression", baselines["regression"], latest["regression"],
            ["RootMeanSquaredError", "MeanAbsoluteError"]),
        "classification": _quorvane.model_performance_runtime_entry_full(
            "BinaryClassification", baselines["classification"], latest["classification"]),
        "logistic": _quorvane.model_performance_runtime_entry_full(
            "LogisticRegression", baselines["logistic"], latest["logistic"]),
    }
    summary = monitored.summary()
    assert summary["passed"] is False and summary["failed"] is True
    assert [check["name"] for check in summary["checks"]] == list(expected)
    for check in summary["checks"]:
        document = (out_dir / check["verdict"]).read_text()
        # A failure report's entry order is not fixed between calls; its entries are.
        assert failures(document) == failures(expected[check["name"]])
        assert check["passed"] is (document == PASSED)
        line = next(line for line in out.splitlines() if line.split()[:1] == [check["name"]])
        assert _result_word(check) in line
    assert any(check["significant"] for check in summary["checks"])
    assert f"{sum(c['passed'] for c in summary['checks'])} of 6 checks passed" in out


def _result_word(check):
    """What the printed table says of a check in its summary entry."""
    return "passed" if check["passed"] else "DRIFTED: " if check["significant"] else "within noise: "


def test_every_data_format_gives_the_reports_of_the_csv_file(monitored, tmp_path):
    columns = window(shift=40.0)
    numpy.savez(tmp_path / "latest.npz", **columns)
    table = numpy.zeros(len(columns["sex"]), dtype=[(name, numpy.float64) for name in columns])
    for name, values in columns.items():
        table[name] = values
    numpy.save(tmp_path / "latest.npy", table)
    files = ["drifted.csv", tmp_path / "latest.npz", tmp_path / "latest.npy"]
    try:
        import pyarrow
        import pyarrow.parquet
        pyarrow.parquet.write_table(pyarrow.table(columns), tmp_path / "latest.parquet")
        files.append(tmp_path / "latest.parquet")
    except ImportError:
        pass  # Parquet is read only where pyarrow is installed
    reports = []
    for data in files:
        output = tmp_path / f"out-{len(reports)}"
        status, _, err = monitored.run("run", monitored.monitor, "--data", monitored.root / data, "--output", output)
        assert (status, err) == (1, "")
        reports.append({kind: json.loads((output / "reports" / f"{kind}.json").read_text()) for kind in KINDS})
    for report in reports[1:]:
        for kind in KINDS:
            assert_same_bits(report[kind], reports[0][kind])


def test_a_text_feature_column_takes_a_text_facet(workspace):
    columns = window()
    text = dict(columns, sex=numpy.where(columns["sex"] == 2.0, "F", "M"))
    write_csv(workspace.root / "latest.csv", text)
    workspace.edit_monitor("[analyses.data-bias]\nfacet = 2", '[analyses.data-bias]\nfacet = "F"')
    workspace.edit_monitor("[analyses.model-bias]\nfacet = 2", '[analyses.model-bias]\nfacet = "F"')
    status, _, err = workspace.run("run", workspace.monitor, "--create")
    assert (status, err) == (0, "")
    expected = native_reports(columns)
    for kind in ("data-bias", "model-bias"):
        assert_same_bits(json.loads((workspace.root / "out" / "reports" / f"{kind}.json").read_text()), expected[kind])
    summary = json.loads((workspace.root / "out" / "summary.json").read_text())["data"]["analyses"]["data-bias"]
    assert summary["facet_a_rows"] == int(numpy.sum(columns["sex"] == 2.0))


def test_the_data_summary_counts_facets_and_label_rates(workspace):
    assert workspace.run("run", workspace.monitor, "--create")[0] == 0
    columns = window()
    summary = json.loads((workspace.root / "out" / "summary.json").read_text())["data"]
    facet_a = columns["sex"] == 2.0
    high = columns["score"] >= 140.0
    bias = summary["analyses"]["model-bias"]
    assert (summary["rows"], bias["rows"]) == (40, 40)
    assert (bias["facet_a_rows"], bias["facet_d_rows"]) == (int(facet_a.sum()), int((~facet_a).sum()))
    assert bias["ground_truth_positive_rate"] == {
        "all": float(high.mean()), "facet_a": float(high[facet_a].mean()), "facet_d": float(high[~facet_a].mean())}
    assert bias["prediction_positive_rate"]["all"] == float((columns["predicted"] >= 140.0).mean())
    assert summary["analyses"]["logistic"]["prediction_positive_rate"] == float((columns["probability"] >= 0.5).mean())


# Small windows whose facet sizes and rates the old restated labelling got wrong: float labels on
# int64 columns near 3·10^9 (clamped to 32 bits there), classes held as 0.9999999 (compared with
# == 1 there), probabilities that reach the decision threshold only in 32 bits (float64 there).
INT64 = numpy.int64
NEAR_3E9 = numpy.array([2_999_999_999, 3_000_000_000, 3_000_000_001, 3_000_000_001, 2_999_999_999,
                        3_000_000_000], dtype=INT64)
TWO_NEAR_3E9 = numpy.array([3_000_000_000, 3_000_000_001, 3_000_000_001, 3_000_000_001, 3_000_000_000,
                            3_000_000_000], dtype=INT64)
SUMMARY_CASES = {
    # facet a: >= 3e9 (three distinct values: a threshold); positives: == 3000000001 (two: a label)
    "int64-near-3e9": ("data-bias", {"feature": NEAR_3E9, "ground_truth": TWO_NEAR_3E9},
                       {"facet": 3_000_000_000.0, "ground_truth_label": 3_000_000_001.0}, {},
                       {"facet_a_rows": 4, "facet_d_rows": 2,
                        "ground_truth_positive_rate": {"all": 0.5, "facet_a": 0.75, "facet_d": 0.0}}),
    "int64-threshold-between": ("model-bias",
                                {"feature": NEAR_3E9, "ground_truth": TWO_NEAR_3E9, "prediction": NEAR_3E9},
                                {"facet": 3_000_000_000.5, "ground_truth_label": 3_000_000_001,
                                 "prediction_label": 3_000_000_001.9},
                                {}, {"facet_a_rows": 4, "facet_d_rows": 2,
                                     "ground_truth_positive_rate": {"all": 0.5, "facet_a": 0.75, "facet_d": 0.0},
                                     "prediction_positive_rate": {"all": 2 / 6, "facet_a": 0.5, "facet_d": 0.0}}),
    "text-facet-and-threshold": ("model-bias", {"feature": numpy.array(["F", "M", "F", "M", "F"]),
                                          "ground_truth": numpy.array([150.0, 130.0, 100.0, 90.0, 200.0]),
                                          "prediction": numpy.array([1.0, 0.0, 0.0, 1.0, 1.0])},
                           {"facet": "F", "ground_truth_label": 140.0, "prediction_label": 1}, {},
                           {"facet_a_rows": 3, "facet_d_rows": 2,
                            "ground_truth_positive_rate": {"all": 0.4, "facet_a": 2 / 3, "facet_d": 0.0},
                            "prediction_positive_rate": {"all": 0.6, "facet_a": 2 / 3, "facet_d": 0.5}}),
    # the class totals are the sums of the values as 32-bit floats
    "class-0.9999999": ("classification", {"prediction": numpy.array([1.0, 1.0, 0.0, 0.0]),
                                           "ground_truth": numpy.array([1.0, 0.9999999, 0.0, 1.0])}, {}, {},
                        {"ground_truth_positive_rate": float(numpy.float32(1.0) + numpy.float32(0.9999999)
                                                             + numpy.float32(1.0)) / 4,
                         "prediction_positive_rate": 0.5}),
    "probability-at-the-threshold-in-32-bits": (
        "logistic", {"probability": numpy.array([0.49999999, 0.2, 0.7, 0.5]),
                     "ground_truth": numpy.array([1.0, 0.0, 1.0, 0.0])}, {}, {"decision_threshold": 0.5},
        {"ground_truth_positive_rate": 0.5, "prediction_positive_rate": 0.75}),
    "regression": ("regression", {"prediction": numpy.array([1.0, 2.5, 3.0]),
                                  "ground_truth": numpy.array([1.5, 2.0, 3.0])}, {}, {}, {}),
}

ONE_CALL = {
    "data-bias": _quorvane.data_bias_analyzer,
    "model-bias": _quorvane.model_bias_analyzer,
    "regression": _quorvane.model_performance_regression,
    "classification": _quorvane.model_performance_classification,
    "logistic": _quorvane.model_performance_logisitic_regression,
}


def analysed(kind, arrays, labels, options):
    """The command's report and summary of one analysis over these arrays (one column each)."""
    analysis = Analysis(kind, {role: role for role in arrays}, dict(labels), dict(options))
    measured = gather_all_rows(analysis, arrays)
    return measured.result(ONE_FACET).report, measured.summary


@pytest.mark.parametrize("kind, arrays, labels, options, expected", SUMMARY_CASES.values(), ids=list(SUMMARY_CASES))
def test_the_summary_holds_the_counts_the_analysis_used(kind, arrays, labels, options, expected):
    report, summary = analysed(kind, arrays, labels, options)
    assert summary == {"columns": {role: role for role in arrays}, "rows": len(arrays["ground_truth"]), **expected}
    # The metrics computed from the summary's counts, in 32 bits, are the native ones.
    f32 = numpy.float32
    if kind == "data-bias":
        rows_a, rows_d = f32(summary["facet_a_rows"]), f32(summary["facet_d_rows"])
        assert report["ClassImbalance"] == float(abs(rows_a - rows_d) / (rows_a + rows_d))
        rates = summary["ground_truth_positive_rate"]
        assert report["DifferenceInProportionOfLabels"] == float(f32(rates["facet_a"]) - f32(rates["facet_d"]))
    if kind == "classification":
        truth = f32(summary["ground_truth_positive_rate"] * summary["rows"])
        assert report["RecallPositive"] == float(f32(2.0) / truth)  # two true positives


@pytest.mark.parametrize("kind, arrays, labels, options", [case[:4] for case in SUMMARY_CASES.values()],
                         ids=list(SUMMARY_CASES))
def test_the_report_of_one_gather_is_the_one_call_report(kind, arrays, labels, options):
    report, _ = analysed(kind, arrays, labels, options)
    columns = [arrays[role] for role in ANALYSIS_KINDS[kind].columns]
    one_call = ONE_CALL[kind](*columns, *(labels[key] for key, _ in ANALYSIS_KINDS[kind].labels), **options)
    assert_same_bits(report, one_call)
    assert list(report) == list(one_call)


def test_the_kind_table_names_the_modules_kinds():
    assert METRIC_KINDS == tuple(METRICS) == tuple(ONE_CALL)
    assert set(ANALYSIS_KINDS) - set(METRIC_KINDS) == {"features"}


@pytest.mark.parametrize("kind", KINDS)
def test_checked_metrics_are_the_ones_the_partial_check_compares(kind):
    table = METRICS[kind]
    names = [metric.list_name for metric in reversed(table)][:4] + [table[-1].list_name]  # one named twice
    baseline = {metric.report_key: 1.0 for metric in table}
    # Past every band: a fall to 0, a rise or a magnitude to 10.
    latest = {metric.report_key: 0.0 if metric.rule is Rule.FALL else 10.0 for metric in table}
    document = run_check(kind, baseline, latest, names)
    checked = checked_metrics(kind, names)
    assert [metric.list_name for metric in checked] == list(dict.fromkeys(names))
    assert set(failures(document)) == {metric.failure_key for metric in checked}
    assert verdict_passed(document) is False and verdict_passed(run_check(kind, baseline, baseline, names)) is True


def test_progress_shows_on_a_terminal_only(workspace, monkeypatch):
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    monkeypatch.setattr(data_files, "PROGRESS_EVERY", 16)
    assert cli.main(["run", str(workspace.monitor), "--create"]) == 0
    shown = terminal.getvalue()
    assert "reading latest.csv: 32 rows" in shown
    assert "running the model-bias analysis on 40 rows" in shown
    assert shown.endswith("\r\033[K")  # the status line is cleared before the summary
    monkeypatch.undo()
    status, out, err = workspace.run("run", workspace.monitor)
    assert (status, err) == (0, "")


# ------------------------------------------------------------------------------- drift or noise

# (data file, [alert] table appended to the monitor, exit status)
ALERT_OUTCOMES = {
    "noise, default policy": ("noisy.csv", "", 0),
    "noise, on significant": ("noisy.csv", '[alert]\non = "significant"\n', 0),
    "noise, on the rule": ("noisy.csv", '[alert]\non = "rule"\n', 1),
    "noise, no allowance": ("noisy.csv", "[alert]\nz = 0\n", 1),
    "shift, default policy": ("drifted.csv", "", 1),
    "shift, on the rule": ("drifted.csv", '[alert]\non = "rule"\nz = 2.5\n', 1),
    "shift, a wide allowance": ("drifted.csv", "[alert]\nz = 1000\n", 0),
}


@pytest.mark.parametrize("data, alert, status", ALERT_OUTCOMES.values(), ids=list(ALERT_OUTCOMES))
def test_the_alert_policy_sets_the_exit_status(monitored, data, alert, status):
    monitored.monitor.write_text(monitored.monitor.read_text() + alert)
    code, out, err = monitored.run("run", monitored.monitor, "--data", monitored.root / data)
    assert (code, err) == (status, "")
    summary = monitored.summary()
    on, z = summary["alert"]["on"], summary["alert"]["z"]
    assert (on, z) == ("rule" if "rule" in alert else "significant",
                       float(alert.split("z = ")[1]) if "z = " in alert else 3.0)
    assert summary["passed"] is False  # every window fails some rule
    assert summary["failed"] is (status == 1)
    assert summary["noise"].startswith("estimated")
    for check in summary["checks"]:
        compared = check["compared_metrics"]
        assert list(compared) == [metric.report_key for metric in checked_metrics(check["analysis"], check["metrics"])]
        assert check["passed"] is not any(metric["rule_failed"] for metric in compared.values())
        assert check["significant"] is any(metric["significant"] for metric in compared.values())
        assert all(metric["rule_failed"] for metric in compared.values() if metric["significant"])
        assert check["failed"] is (check["significant"] if on == "significant" else not check["passed"])
        line = next(line for line in out.splitlines() if line.split()[:1] == [check["name"]])
        assert _result_word(check) in line
    assert any(check["failed"] for check in summary["checks"]) is summary["failed"]
    assert out.splitlines()[-2].endswith(f"(z = {z!r}): " + ("FAILED" if status else "passed"))


def test_noise_fails_rules_but_no_metric_drifts_beyond_it(monitored):
    """The fixture of the within-noise cases: small windows of one distribution."""
    assert monitored.run("run", monitored.monitor, "--data", monitored.root / "noisy.csv")[0] == 0
    checks = monitored.summary()["checks"]
    assert sum(not check["passed"] for check in checks) >= 3
    assert not any(check["significant"] for check in checks)


def _error(value):
    return value if math.isfinite(value) else None


def test_the_summary_holds_each_metrics_errors_from_the_baseline_and_this_runs_statistics(monitored):
    monitored.run("run", monitored.monitor, "--data", monitored.root / "noisy.csv")
    baseline, latest = native_statistics(window()), native_statistics(window(seed=NOISY_SEED))
    for check in monitored.summary()["checks"]:
        kind = check["analysis"]
        baseline_errors, latest_errors = baseline[kind].standard_errors(), latest[kind].standard_errors()
        assert baseline_errors != latest_errors
        for key, metric in check["compared_metrics"].items():
            assert (metric["baseline_error"], metric["latest_error"]) == (_error(baseline_errors[key]),
                                                                        _error(latest_errors[key]))


@pytest.mark.parametrize("removed, noise", [
    (KINDS, "unknown: the baseline has no statistics"),
    (["logistic"], "unknown for logistic: the baseline has no statistics for it"),
], ids=["all", "one"])
def test_a_baseline_without_statistics_is_checked_by_the_rule_alone(monitored, removed, noise):
    for kind in removed:
        (monitored.root / "baseline" / f"{kind}.statistics").unlink()
    status, out, err = monitored.run("run", monitored.monitor, "--data", monitored.root / "noisy.csv",
                                     "--html", monitored.root / "report.html")
    assert (status, err) == (1, "")  # the noisy window passes with statistics: the rule alone fails it
    summary = monitored.summary()
    assert summary["noise"].startswith(noise)
    assert f"Noise {noise}" in out
    assert f"noise {noise}" in monitored.root.joinpath("report.html").read_text()
    for check in summary["checks"]:
        errors = [value for metric in check["compared_metrics"].values()
                  for value in (metric["baseline_error"], metric["latest_error"])]
        if check["analysis"] in removed:
            assert errors == [None] * len(errors)
            assert check["significant"] is not check["passed"]
            assert check["failed"] is not check["passed"]
        else:
            assert any(error is not None for error in errors)


# ------------------------------------------------------------------------------- input errors

def _drop_baseline(workspace):
    (workspace.root / "baseline" / "logistic.json").unlink()


def _replace_cell(workspace):
    lines = (workspace.root / "latest.csv").read_text().splitlines()
    cells = lines[4].split(",")
    cells[2] = "n/a"  # the predicted column
    lines[4] = ",".join(cells)
    (workspace.root / "latest.csv").write_text("\n".join(lines) + "\n")


def _ragged_line(workspace):
    with open(workspace.root / "latest.csv", "a") as stream:
        stream.write("1.0,2.0\n")


def _header_only(workspace):
    lines = (workspace.root / "latest.csv").read_text().splitlines()
    (workspace.root / "latest.csv").write_text(lines[0] + "\n")


def _edit(old, new):
    return lambda workspace: workspace.edit_monitor(old, new)


def _append(text):
    return lambda workspace: workspace.monitor.write_text(workspace.monitor.read_text() + text)


def _baseline_statistics(kind, content):
    """Replaces the baseline's statistics file of `kind` with content(its bytes, the baseline folder)."""
    def change(workspace):
        path = workspace.root / "baseline" / f"{kind}.statistics"
        path.write_bytes(content(path.read_bytes(), workspace.root / "baseline"))
    return change


def _before_manifests(change):
    """The change, over a baseline written before baselines recorded what they measured: the run
    reads its data instead of refusing the baseline first."""
    def changed(workspace):
        (workspace.root / "baseline" / "baseline.json").unlink()
        change(workspace)
    return changed


def _edit_baseline_report(workspace):
    path = workspace.root / "baseline" / "data-bias.json"
    report = json.loads(path.read_text())
    report["ClassImbalance"] += 0.125
    path.write_text(json.dumps(report))


INPUT_ERRORS = {
    "missing column": (_before_manifests(_edit('feature = "sex"', 'feature = "gender"')),
                       ["latest.csv", "no column 'gender'", "'sex'"]),
    "unknown top-level key": (_edit('name = "small model"', 'name = "small model"\nthresholds = 0.2'),
                              ["monitor.toml", "thresholds: unknown key"]),
    "unknown key in an analysis": (_edit("[analyses.regression]", "[analyses.regression]\nthreshold = 0.2"),
                                   ["monitor.toml", "analyses.regression.threshold: unknown key",
                                    "allowed here: prediction, ground_truth"]),
    "unknown analysis": (_edit("[analyses.regression]", "[analyses.regresion]"),
                         ["analyses.regresion: unknown key"]),
    "unknown key in a check": (_edit('metrics = ["DisparateImpact"', 'metric = ["DisparateImpact"'),
                               ["checks[2].metric: unknown key"]),
    "label of the wrong type": (_edit("facet = 2", "facet = true"),
                                ["analyses.data-bias.facet: must be a number or a string"]),
    "missing label": (_edit("prediction_label = 140.0\n", ""), ["analyses.model-bias.prediction_label: missing"]),
    "check of an analysis not run": (_edit('analysis = "logistic"', 'analysis = "logistics"'),
                                     ["checks[6].analysis", "'logistics' is not an analysis of this monitor"]),
    "check of no metric": (_edit('metrics = ["RootMeanSquaredError", "MeanAbsoluteError"]', "metrics = []"),
                           ["checks[4].metrics: names no metric"]),
    "two checks of one name": (_edit('name = "errors"', 'name = "regression"'),
                               ["checks[4].name", "a second check named 'regression'"]),
    "not TOML": (_edit("[data]", "[data"), ["monitor.toml: not a valid TOML file"]),
    "non-numeric cell": (_replace_cell, ["latest.csv: line 5, column 'predicted': 'n/a' is not a number"]),
    "ragged CSV line": (_ragged_line, ["latest.csv: line 42: 2 fields, the header has 6"]),
    "CSV without data rows": (_header_only, ["latest.csv: no data rows below the header"]),
    "missing data file": (_edit('path = "latest.csv"', 'path = "missing.csv"'),
                          ["missing.csv: cannot read the data file"]),
    "missing baseline report": (_drop_baseline, ["logistic.json: baseline report missing", "--write-baseline"]),
    "unknown metric of a check": (_edit('"AccuracyDifference"]', '"AccuracyDiff"]'),
                                  ["monitor.toml: checks[2].metrics: 'AccuracyDiff' is not a metric of the model-bias "
                                   "check; did you mean 'AccuracyDifference'?", "(valid: DifferenceInPositive"]),
    "empty facet": (_before_manifests(_edit("facet = 2", "facet = 7.0")), ["analysis data-bias", "feature 'sex'", "No deviation"]),
    "alert of an unknown key": (_append("[alert]\nlevel = 2\n"), ["monitor.toml: alert.level: unknown key",
                                                                  "allowed here: on, z"]),
    "alert not a table": (_edit('name = "small model"', 'name = "small model"\nalert = "rule"'),
                          ["monitor.toml: alert: must be a table"]),
    "alert on an unknown policy": (_append('[alert]\non = "always"\n'),
                                   ["monitor.toml: alert.on: must be \"significant\"", "not 'always'"]),
    "alert on a number": (_append("[alert]\non = 1\n"), ["alert.on: must be a non-empty string, not 1"]),
    "negative z": (_append("[alert]\nz = -1.5\n"), ["monitor.toml: alert.z: must be a finite number >= 0, not -1.5"]),
    "infinite z": (_append("[alert]\nz = inf\n"), ["alert.z: must be a finite number >= 0, not inf"]),
    "NaN z": (_append("[alert]\nz = nan\n"), ["alert.z: must be a finite number >= 0, not nan"]),
    "z as text": (_append('[alert]\nz = "3"\n'), ["alert.z: must be a number, not '3'"]),
    "corrupt baseline statistics": (_baseline_statistics("model-bias", lambda data, _: b"not a record"),
                                    ["model-bias.statistics: not readable statistics of the model-bias analysis",
                                     "--write-baseline"]),
    "truncated baseline statistics": (_baseline_statistics("regression", lambda data, _: data[:len(data) // 2]),
                                      ["regression.statistics: not readable statistics of the regression analysis"]),
    "empty baseline statistics": (_baseline_statistics("logistic", lambda data, _: b""),
                                  ["logistic.statistics: not readable statistics of the logistic analysis"]),
    "statistics of another analysis": (
        _baseline_statistics("classification", lambda _, folder: (folder / "logistic.statistics").read_bytes()),
        ["classification.statistics: not readable statistics of the classification analysis"]),
    "statistics of another window": (
        _baseline_statistics("data-bias", lambda *_: native_statistics(window(seed=NOISY_SEED))["data-bias"].to_bytes()),
        ["data-bias.statistics: the statistics do not match the baseline report", "data-bias.json"]),
    "baseline of another facet": (_edit("facet = 2\nground_truth_label = 140.0\n\n[analyses.model-bias]",
                                        "facet = 1\nground_truth_label = 140.0\n\n[analyses.model-bias]"),
                                  ["baseline.json: the baseline measured otherwise than", "monitor.toml",
                                   "data-bias label facet: baseline 2, this run 1", "--write-baseline"]),
    "baseline of another prediction column": (
        _edit('prediction = "predicted"', 'prediction = "probability"'),
        ["model-bias column prediction: baseline 'predicted', this run 'probability'",
         "regression column prediction: baseline 'predicted', this run 'probability'"]),
    "edited baseline report": (_edit_baseline_report,
                               ["data-bias.statistics: the statistics do not match the baseline report",
                                "data-bias.json (ClassImbalance: the statistics give"]),
}


@pytest.mark.parametrize("change, fragments", INPUT_ERRORS.values(), ids=list(INPUT_ERRORS))
def test_input_errors_exit_2_naming_what_is_at_fault(monitored, change, fragments):
    change(monitored)
    status, out, err = monitored.run("run", monitored.monitor)
    assert status == 2
    assert err.startswith("quorvane: error: ") and err.count("\n") == 1
    for fragment in fragments:
        assert fragment in err
    assert "Traceback" not in err


@pytest.mark.parametrize("arguments", [
    [], ["run"], ["run", "a.toml", "--threshold", "0.2"], ["check", "--kind", "fairness", "--baseline", "a",
                                                           "--latest", "b"],
    ["check", "--kind", "regression", "--baseline", "a.json"], ["check", "--kind", "regression", "--baseline",
                                                                 "a", "--latest", "b", "--threshold", "x"],
])
def test_usage_errors_exit_2(arguments, capsys):
    assert cli.main(arguments) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and "usage: quorvane" in captured.err


def test_help_exits_0(capsys):
    assert cli.main(["run", "--help"]) == 0
    assert "--write-baseline" in capsys.readouterr().out


def test_a_missing_monitor_file_exits_2(tmp_path, capsys):
    assert cli.main(["run", str(tmp_path / "none.toml")]) == 2
    assert "none.toml: cannot read the monitor file" in capsys.readouterr().err


# ------------------------------------------------------------------------------- check

@pytest.fixture
def report_files(tmp_path):
    baseline, latest = native_reports(window()), native_reports(window(shift=40.0))
    files = {}
    for kind in KINDS:
        for name, reports in (("baseline", baseline), ("latest", latest)):
            path = tmp_path / f"{kind}-{name}.json"
            path.write_text(json.dumps(reports[kind]))
            files[kind, name] = path
    return files, baseline, latest


CHECK_CASES = [
    ("data-bias", None, None, lambda b, l: _quorvane.data_bias_runtime_check(b, l)),
    ("data-bias", ["ClassImbalance", "TotalVariationDistance"], 0.3,
     lambda b, l: _quorvane.data_bias_partial_check(b, l, ["ClassImbalance", "TotalVariationDistance"], 0.3)),
    ("model-bias", None, 0.05, lambda b, l: _quorvane.model_bias_runtime_check(b, l, 0.05)),
    ("model-bias", ["DisparateImpact"], None, lambda b, l: _quorvane.model_bias_partial_check(b, l, ["DisparateImpact"])),
    ("regression", None, None, lambda b, l: _quorvane.model_performance_runtime_entry_full("LinearRegression", b, l)),
    ("regression", ["RSquared"], 5.0,
     lambda b, l: _quorvane.model_performance_runtime_entry_partial("LinearRegression", b, l, ["RSquared"], 5.0)),
    ("classification", None, None,
     lambda b, l: _quorvane.model_performance_runtime_entry_full("BinaryClassification", b, l)),
    ("logistic", ["LogLoss", "Accuracy"], 0.2,
     lambda b, l: _quorvane.model_performance_runtime_entry_partial("LogisticRegression", b, l,
                                                                    ["LogLoss", "Accuracy"], 0.2)),
]


@pytest.mark.parametrize("kind, metrics, threshold, native", CHECK_CASES)
def test_check_prints_the_native_verdict_last_and_exits_by_it(report_files, capsys, kind, metrics, threshold, native):
    files, baseline, latest = report_files
    arguments = ["check", "--kind", kind, "--baseline", str(files[kind, "baseline"]),
                 "--latest", str(files[kind, "latest"])]
    if threshold is not None:
        arguments += ["--threshold", repr(threshold)]
    if metrics is not None:
        arguments += ["--metrics", *metrics]
    status = cli.main(arguments)
    captured = capsys.readouterr()
    expected = native(baseline[kind], latest[kind])
    document = captured.out.splitlines()[-1]
    assert failures(document) == failures(expected)
    assert status == (0 if expected == PASSED else 1)
    assert captured.err == ""


def test_a_report_checked_against_itself_passes(report_files, capsys):
    files, _, _ = report_files
    path = str(files["logistic", "baseline"])
    assert cli.main(["check", "--kind", "logistic", "--baseline", path, "--latest", path]) == 0
    assert capsys.readouterr().out == PASSED + "\n"


def test_a_metric_that_became_undefined_fails_the_check_though_the_verdict_passes(report_files, capsys, tmp_path):
    files, baseline, _ = report_files
    latest = tmp_path / "undefined.json"
    latest.write_text(json.dumps({**baseline["logistic"], "LogLoss": float("nan")}))
    status = cli.main(["check", "--kind", "logistic", "--baseline", str(files["logistic", "baseline"]),
                       "--latest", str(latest)])
    assert capsys.readouterr().out.splitlines()[-1] == PASSED  # the module's verdict, unchanged
    assert status == 1


def test_ctrl_c_stops_the_command_with_one_line_and_status_130(workspace, monkeypatch):
    def interrupted(*arguments, **keywords):
        raise KeyboardInterrupt
    monkeypatch.setattr("quorvane.command.cli.run", interrupted)
    status, out, err = workspace.run("run", workspace.monitor)
    assert (status, out, err) == (130, "", "quorvane: interrupted\n")


@pytest.mark.parametrize("content, fragments", [
    (None, ["cannot read the report"]),
    ("{not json", ["not a JSON file"]),
    ("[1, 2]", ["must hold a JSON object of metric name to number"]),
    ('{"ClassImbalance": "0.5"}', ["key 'ClassImbalance'", "is not a number"]),
    ('{"ClassImbalance": 0.5}', ["data-bias check of", "Invalid metrics body passed"]),
])
def test_check_input_errors_exit_2_with_the_message_on_stderr(report_files, capsys, tmp_path, content, fragments):
    files, _, _ = report_files
    latest = tmp_path / "broken.json"
    if content is not None:
        latest.write_text(content)
    status = cli.main(["check", "--kind", "data-bias", "--baseline", str(files["data-bias", "baseline"]),
                       "--latest", str(latest)])
    captured = capsys.readouterr()
    assert (status, captured.out) == (2, "")
    assert "broken.json" in captured.err
    for fragment in fragments:
        assert fragment in captured.err


def test_check_refuses_an_unknown_metric_name(report_files, capsys):
    files, _, _ = report_files
    status = cli.main(["check", "--kind", "classification", "--baseline", str(files["classification", "baseline"]),
                       "--latest", str(files["classification", "latest"]), "--metrics", "LogLoss"])
    assert status == 2
    assert ("--metrics: 'LogLoss' is not a metric of the classification check (valid: BalancedAccuracy, "
            "PrecisionPositive") in capsys.readouterr().err


# ------------------------------------------------------------------------------- the installed command

def _command_environment():
    return {key: value for key, value in os.environ.items() if key != "PYTHONPATH"} | {
        "PYTHONPATH": os.pathsep.join(sys.path)}


def test_python_dash_m_runs_the_command(report_files):
    files, _, _ = report_files
    result = subprocess.run([sys.executable, "-m", "quorvane", "check", "--kind", "regression",
                             "--baseline", str(files["regression", "baseline"]),
                             "--latest", str(files["regression", "latest"])],
                            capture_output=True, text=True, env=_command_environment(), timeout=120)
    assert result.returncode == 1, result.stderr
    assert json.loads(result.stdout.splitlines()[-1])["passed"] is False


def test_the_console_script_runs_a_monitor(workspace):
    script = pathlib.Path(sys.executable).parent / "quorvane"
    if not script.exists():
        pytest.skip("the package is not pip-installed in this interpreter's environment")
    for flags in (["--create"], []):  # the first run writes the baseline, the second checks against it
        result = subprocess.run([str(script), "run", str(workspace.monitor), *flags], capture_output=True, text=True,
                                timeout=120, cwd=workspace.root)
        expected = 0
        assert (result.returncode, result.stderr) == (expected, "")
    assert "6 of 6 checks passed" in result.stdout
    result = subprocess.run([str(script), "run", "monitor.toml", "--data", "drifted.csv", "--output", "drift"],
                            capture_output=True, text=True, timeout=120, cwd=workspace.root)
    assert result.returncode == 1, result.stderr
    assert (workspace.root / "drift" / "verdicts" / "regression.json").exists()


# ------------------------------------------------------------------------------- drift bands

@pytest.mark.parametrize("kind, metric", [(kind, metric) for kind, metrics in METRICS.items() for metric in metrics],
                         ids=lambda value: value if isinstance(value, str) else value.report_key)
def test_the_band_of_each_metric_is_where_the_native_check_passes(kind, metric):
    for baseline_value in (0.5, -0.5, 0.0, 3.0):
        for threshold in (None, 0.25):
            band = allowance(metric.rule, baseline_value, threshold)
            baseline = dict.fromkeys([m.report_key for m in METRICS[kind]], 1.0)
            baseline[metric.report_key] = baseline_value
            for edge, outward in ((band.high, math.inf), (band.low, -math.inf)):
                if math.isinf(edge):
                    continue
                beyond = float(numpy.nextafter(numpy.float32(edge), numpy.float32(outward)))
                for latest, passes in ((edge, True), (beyond, False)):
                    document = run_check(kind, baseline, dict(baseline, **{metric.report_key: latest}),
                                         [metric.list_name], threshold)
                    assert (document == PASSED) is passes, (baseline_value, threshold, latest, document)
                    if not passes:
                        assert list(failures(document)) == [metric.failure_key]


def test_a_nan_baseline_has_no_band():
    band = allowance(Rule.RISE, math.nan, None)
    assert math.isnan(band.high)
