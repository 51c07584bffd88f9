"""A metric that becomes undefined (NaN or infinite where the baseline had a value) fails the run,
unless a count its denominator needs is likely to be 0 at the window's size; and a baseline
measured on another number of rows is compared at the window's rows for the metrics that grow with
the row count: the rule and its noise test on small cases, then the command end to end."""

import json
import math

import numpy
import pytest

import quorvane
from quorvane.command import cli
from quorvane.drift.noise import check_values, undefined_level, zero_count_chance
from quorvane.drift.rules import METRICS, at_rows
from quorvane.drift.states import CheckState, failed_under
from quorvane.history.store import read_history
from test_command import write_csv

# ------------------------------------------------------------------------------- the rule

LOGISTIC = {"BalancedAccuracy": 0.2, "PrecisionPositive": 0.6, "PrecisionNegative": 0.5, "RecallPositive": 0.5,
            "RecallNegative": 0.6, "Accuracy": 0.55, "F1Score": 0.55, "LogLoss": 0.3}
ERRORS = dict.fromkeys(LOGISTIC, 0.01)
# Classification counts of a baseline of 1000 rows, 400 of them positive and 400 predicted positive.
BASELINE_COUNTS = {"rows": 1000, "truth": 400.0, "predicted": 400.0, "true_positives": 300, "true_negatives": 500,
                   "equal": 800}


def _latest_counts(rows):
    """A window of `rows` rows without a positive, true or predicted."""
    return {"rows": rows, "truth": 0.0, "predicted": 0.0, "true_positives": 0, "true_negatives": rows, "equal": rows}


RULE_CASES = {
    # a certain but wrong probability: no count explains an infinite loss
    "infinite log loss": (dict(LOGISTIC, LogLoss=math.inf), _latest_counts(500), "LogLoss", True),
    # no positive among 3 rows: 0.6³ = 0.216 at the baseline's rate
    "no positive in 3 rows": (dict(LOGISTIC, RecallPositive=math.nan), _latest_counts(3), "RecallPositive", False),
    # ... among 300 rows: 0.6³⁰⁰, never noise
    "no positive in 300 rows": (dict(LOGISTIC, RecallPositive=math.nan), _latest_counts(300), "RecallPositive", True),
    # a NaN whose denominators all hold rows: something else broke
    "NaN with every count held": (dict(LOGISTIC, RecallPositive=math.nan), BASELINE_COUNTS, "RecallPositive", True),
    "no counts known": (dict(LOGISTIC, RecallPositive=math.nan), None, "RecallPositive", True),
}


@pytest.mark.parametrize("latest, counts, key, undefined", RULE_CASES.values(), ids=list(RULE_CASES))
@pytest.mark.parametrize("errors", [ERRORS, None], ids=["errors known", "rule alone"])
def test_a_metric_that_loses_its_value_is_undefined_unless_a_likely_zero_count_explains_it(
        latest, counts, key, undefined, errors):
    result = check_values("logistic", LOGISTIC, latest, errors, errors,
                          baseline_counts=None if counts is None else BASELINE_COUNTS, latest_counts=counts)
    metric = result.metrics[key]
    assert (metric.undefined, metric.significant) == (undefined, undefined)
    assert metric.reason.startswith(f"{key} is {latest[key]!r} in this window")
    assert result.state is (CheckState.UNDEFINED if undefined else CheckState.PASSED if result.rule_passed
                            else CheckState.WITHIN_NOISE)
    assert result.reason == (metric.reason if undefined else None)
    assert all(failed_under(result.state, policy) is undefined for policy in ("significant", "rule"))
    # The verdict is the native check's own: a NaN never fails it, an infinite loss does.
    assert result.rule_passed is (not math.isinf(latest[key]))


def test_a_metric_undefined_in_the_baseline_too_stays_as_it_was():
    baseline = dict(LOGISTIC, RecallPositive=math.nan, LogLoss=math.inf)
    result = check_values("logistic", baseline, dict(baseline), ERRORS, ERRORS,
                          baseline_counts=BASELINE_COUNTS, latest_counts=_latest_counts(500))
    assert result.state is CheckState.PASSED and not result.undefined and result.reason is None
    assert all(metric.reason is None for metric in result.metrics.values())


def test_the_chance_of_a_zero_count_and_the_level_it_is_held_to():
    assert zero_count_chance(400, 1000, 3) == pytest.approx(0.6 ** 3)
    assert zero_count_chance(0, 1000, 10**6) == 1.0  # a count the baseline never had: always likely
    assert math.isnan(zero_count_chance(0, 0, 10))  # no rows to take a rate from
    # The two-sided tail of the z test: 0.27 % at z = 3; at z = 0 no zero count is noise.
    assert undefined_level(3.0) == pytest.approx(0.0026998, rel=1e-4)
    assert undefined_level(0.0) == 1.0


@pytest.mark.parametrize("key, power", [("GeneralizedEntropy", 2), ("MeanSquaredLogError", 3),
                                        ("RootMeanSquaredLogError", 2)])
def test_a_baseline_of_four_times_the_rows_scales_to_the_metric_of_one(key, power):
    """The metric of rows repeated four times, scaled to the rows once, is the metric of the rows
    once (up to 32-bit rounding): the powers of docs/metrics.md."""
    rng = numpy.random.default_rng(5)
    kind = next(kind for kind, table in METRICS.items() if any(m.report_key == key for m in table))
    if kind == "model-bias":
        columns = [rng.integers(0, 2, 500).astype(float) for _ in range(3)]
        gather = lambda arrays: quorvane.ModelBiasStatistics.gather(*arrays, 1, 1, 1)  # noqa: E731
    else:
        truth = rng.uniform(1.0, 9.0, 500)
        columns = [truth * rng.uniform(0.8, 1.5, 500), truth]
        gather = lambda arrays: quorvane.RegressionStatistics.gather(*arrays)  # noqa: E731
    once, four = gather(columns), gather([numpy.tile(column, 4) for column in columns])
    report, errors = four.finalise(), four.standard_errors()
    scaled, scaled_errors, keys = at_rows(kind, report, errors, 2000, 500)
    assert key in keys and set(keys) <= {"GeneralizedEntropy", "MeanSquaredLogError", "RootMeanSquaredLogError"}
    assert scaled[key] == pytest.approx(once.finalise()[key], rel=1e-4)
    assert scaled_errors[key] == pytest.approx(errors[key] / 4 ** power)
    assert all(scaled[other] == report[other] for other in report if other not in keys)
    assert at_rows(kind, report, errors, 500, 500) == (report, errors, [])


# ------------------------------------------------------------------------------- the command

def _rows(rng, rows, positive_rate=0.4):
    """`rows` rows of a classifier's probabilities, its classes and the true classes."""
    truth = (rng.random(rows) < positive_rate).astype(float)
    probability = numpy.round(numpy.clip(0.4 + 0.3 * (2 * truth - 1) + rng.normal(0, 0.15, rows), 0.02, 0.98), 4)
    return {"probability": probability, "truth": truth, "flag": (probability >= 0.5).astype(float)}


LOGISTIC_MONITOR = """\
name = "scores"
output = "out"
{baseline}

[data]
path = "latest.csv"
{rows}

[columns]
probability = "probability"
ground_truth = "truth"
prediction = "flag"

[analyses.logistic]

[analyses.classification]

[alert]
on = "{alert}"
"""


FOLDER = 'baseline = "baseline"'


class Command:
    """A workspace of small files and the command run in process."""

    def __init__(self, root, capsys):
        self.root, self.capsys = root, capsys

    def monitor(self, text):
        path = self.root / "monitor.toml"
        path.write_text(text)
        return path

    def run(self, *arguments):
        status = cli.main([str(argument) for argument in arguments])
        captured = self.capsys.readouterr()
        assert captured.err == ""
        return status, captured.out

    def summary(self):
        return json.loads((self.root / "out" / "summary.json").read_text())

    def entry(self, name, window=None):
        entries = [check for check in self.summary()["checks"] if check["name"] == name]
        return entries[-1] if window is None else entries[window]


@pytest.fixture
def command(tmp_path, capsys):
    return Command(tmp_path, capsys)


def _write_baseline(command, monitor, columns):
    write_csv(command.root / "baseline.csv", columns)
    assert command.run("run", monitor, "--data", command.root / "baseline.csv", "--write-baseline")[0] == 0


@pytest.mark.parametrize("alert", ["significant", "rule"])
def test_a_certain_wrong_probability_fails_the_run_as_undefined(command, alert):
    monitor = command.monitor(LOGISTIC_MONITOR.format(baseline=FOLDER, rows="", alert=alert))
    rng = numpy.random.default_rng(11)
    _write_baseline(command, monitor, _rows(rng, 400))
    latest = _rows(rng, 400)
    wrong = int(numpy.flatnonzero(latest["truth"] == 1)[0])
    latest["probability"][wrong] = 0.0  # certain, and wrong
    write_csv(command.root / "latest.csv", latest)
    status, out = command.run("run", monitor, "--html", command.root / "page.html")
    assert status == 1
    entry = command.entry("logistic")
    assert entry["state"] == "undefined" and entry["failed"] is True
    assert entry["compared_metrics"]["LogLoss"]["undefined"] is True
    assert entry["reason"].startswith("LogLoss is inf in this window (")
    assert command.entry("classification")["state"] != "undefined"  # the classes did not lose a value
    line = next(line for line in out.splitlines() if line.split()[:1] == ["logistic"])
    assert "UNDEFINED: LogLoss (LogLoss is inf in this window" in line and "passed" not in line
    assert "1 undefined" in out
    page = (command.root / "page.html").read_text()
    assert '<section class="check undefined" id="check-logistic"><h2>logistic <span class="badge undefined">' \
           'UNDEFINED</span>' in page
    assert "LogLoss is inf in this window" in page
    # The verdict file is the native check's document.
    assert json.loads((command.root / "out" / entry["verdict"]).read_text())["passed"] is False


# (latest rows, whether their truth is all 0 as in the baseline too, the state of the classification check)
EMPTY_DENOMINATORS = {
    "a tiny window: noise": (3, False, "passed"),
    "a large window: undefined": (300, False, "undefined"),
    "undefined in the baseline too": (300, True, "passed"),
}


@pytest.mark.parametrize("rows, baseline_without_positives, state", EMPTY_DENOMINATORS.values(),
                         ids=list(EMPTY_DENOMINATORS))
def test_a_window_without_positives_is_undefined_only_where_chance_does_not_explain_it(
        command, rows, baseline_without_positives, state):
    monitor = command.monitor(LOGISTIC_MONITOR.format(baseline=FOLDER, rows="", alert="significant"))
    rng = numpy.random.default_rng(12)
    _write_baseline(command, monitor, _rows(rng, 400, 0.0 if baseline_without_positives else 0.4))
    # No row positive, true or predicted: RecallPositive, PrecisionPositive, BalancedAccuracy and F1Score are 0/0.
    latest = _rows(rng, rows, 0.0)
    write_csv(command.root / "latest.csv", latest)
    status, out = command.run("run", monitor)
    entry = command.entry("classification")
    assert entry["state"] == state and status == (state == "undefined")
    recall = entry["compared_metrics"]["RecallPositive"]
    assert recall["undefined"] is (state == "undefined")
    if baseline_without_positives:
        assert "reason" not in recall and entry["reason"] is None
    else:
        assert "no actual positives (0 of " in recall["reason"]
        assert recall["reason"].endswith(", so noise explains it") is (state != "undefined")


def test_a_windowed_run_stores_the_undefined_state_for_the_listing_and_the_timeline(command):
    monitor = command.monitor(LOGISTIC_MONITOR.format(baseline="[baseline]\nfirst = 1", rows="rows = 400",
                                                      alert="significant"))
    rng = numpy.random.default_rng(13)
    first, second = _rows(rng, 400), _rows(rng, 400)
    second["probability"][int(numpy.flatnonzero(second["truth"] == 0)[0])] = 1.0  # certain, and wrong
    write_csv(command.root / "latest.csv", {key: numpy.concatenate([first[key], second[key]]) for key in first})
    assert command.run("run", monitor, "--create")[0] == 1
    assert command.entry("logistic")["state"] == "undefined"
    status, out = command.run("history", monitor, "--html", command.root / "timeline.html")
    assert status == 0
    header, *lines = out.splitlines()
    column = header.split().index("logistic")
    assert [line.split()[column] for line in lines[1:2]] == ["UNDEFINED"] and lines[0].split()[3] == "baseline"
    stored = read_history(command.root / "monitor.history.sqlite").windows[1].checks["logistic"]
    assert stored.reason.startswith("LogLoss is inf in this window") and stored.failed
    timeline = (command.root / "timeline.html").read_text()
    assert "UNDEFINED in 1 window" in timeline and "First failed window" in timeline
    assert "undefined: logistic (LogLoss is inf in this window" in timeline


# ------------------------------------------------------------------------------- like with like

ENTROPY_MONITOR = """\
name = "entropy"
output = "out"
{baseline}

[data]
path = "latest.csv"
{windows}

[columns]
feature = "sex"
ground_truth = "truth"
prediction = "predicted"

[analyses.model-bias]
facet = 2
ground_truth_label = 1
prediction_label = 1

[analyses.regression]
prediction = "amount_predicted"
ground_truth = "amount"

[[checks]]
analysis = "model-bias"
metrics = ["GeneralizedEntropy"]

[[checks]]
analysis = "regression"
metrics = ["MeanSquaredLogError", "RootMeanSquaredLogError"]
"""


def _entropy_rows(rng, rows, missed):
    """`rows` rows, half of them positive; `missed` of the positives predicted 0 (benefit 0), the
    rest right; every negative has benefit 2. The entropy index per row depends on `missed` only.
    Beside them an amount and its prediction, 10 % high on average."""
    truth = numpy.array([1.0] * (rows // 2) + [0.0] * (rows - rows // 2))
    predicted = truth.copy()
    predicted[:missed] = 0.0
    order = rng.permutation(rows)
    amount = rng.uniform(10.0, 100.0, rows)
    return {"sex": (numpy.arange(rows) % 2 + 1).astype(float), "truth": truth[order], "predicted": predicted[order],
            "amount": amount, "amount_predicted": amount * rng.uniform(1.0, 1.2, rows)}


def _index(rows, missed):
    """The entropy index per row, Σ((b/μ)² − 1) / n, of `_entropy_rows`."""
    benefits = numpy.array([0.0] * missed + [1.0] * (rows // 2 - missed) + [2.0] * (rows - rows // 2))
    return float(numpy.mean((benefits / benefits.mean()) ** 2 - 1))


@pytest.mark.parametrize("missed, status", [(10, 0), (57, 1)], ids=["unchanged", "entropy per row tripled"])
def test_a_baseline_of_four_windows_is_compared_at_one_windows_rows(command, missed, status):
    assert _index(200, 57) == pytest.approx(3 * _index(200, 10), rel=0.01)
    monitor = command.monitor(ENTROPY_MONITOR.format(baseline="[baseline]\nfirst = 4", windows="rows = 200"))
    rng = numpy.random.default_rng(14)
    parts = [_entropy_rows(rng, 200, 10) for _ in range(4)] + [_entropy_rows(rng, 200, missed)]
    write_csv(command.root / "latest.csv", {key: numpy.concatenate([part[key] for part in parts]) for key in parts[0]})
    assert command.run("run", monitor, "--create")[0] == status
    entropy = command.entry("model-bias")
    compared = entropy["compared_metrics"]["GeneralizedEntropy"]
    assert compared["baseline_scaled_from_rows"] == 800
    assert entropy["state"] == ("passed" if status == 0 else "drifted")
    # Scaled by (200 / 800)²: the merged baseline's entropy is sixteen times one window's.
    stored = read_history(command.root / "monitor.history.sqlite")
    merged = quorvane.ModelBiasStatistics.from_bytes(stored.windows[0].analyses["model-bias"].record)
    for window in stored.windows[1:4]:
        merged = merged.merge(quorvane.ModelBiasStatistics.from_bytes(window.analyses["model-bias"].record))
    assert compared["scaled_baseline"] == pytest.approx(merged.finalise()["GeneralizedEntropy"] / 16, rel=1e-6)
    errors = command.entry("regression")["compared_metrics"]
    assert [errors[key]["baseline_scaled_from_rows"] for key in errors] == [800, 800]
    assert command.entry("regression")["state"] in ("passed", "within noise")


@pytest.mark.parametrize("baseline_rows, latest_rows", [(400, 200), (200, 400)],
                         ids=["baseline of 2n rows", "baseline of n/2 rows"])
def test_a_folder_baseline_of_other_rows_is_quiet_on_unchanged_data(command, baseline_rows, latest_rows):
    monitor = command.monitor(ENTROPY_MONITOR.format(baseline='baseline = "baseline"', windows=""))
    rng = numpy.random.default_rng(15)
    write_csv(command.root / "baseline.csv", _entropy_rows(rng, baseline_rows, baseline_rows // 20))
    assert command.run("run", monitor, "--data", command.root / "baseline.csv", "--write-baseline")[0] == 0
    write_csv(command.root / "latest.csv", _entropy_rows(rng, latest_rows, latest_rows // 20))
    status, out = command.run("run", monitor, "--html", command.root / "page.html")
    assert status == 0, out
    for name, keys in (("model-bias", ["GeneralizedEntropy"]),
                       ("regression", ["MeanSquaredLogError", "RootMeanSquaredLogError"])):
        entry = command.entry(name)
        assert entry["state"] in ("passed", "within noise")
        assert [entry["compared_metrics"][key]["baseline_scaled_from_rows"] for key in keys] == [baseline_rows] * len(keys)
    assert f"scaled to the latest rows from {baseline_rows:,} rows" in (command.root / "page.html").read_text()
