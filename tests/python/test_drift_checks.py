"""The data-bias and model-bias drift checks: their documents, precedence and round trips."""
import json
import math

import numpy
import pytest

import _quorvane
from drift_documents import PASSED, failures, number_text, value_error

f32 = numpy.float32
NAN = float("nan")


# ---------------------------------------------------------------- data bias

# report key, list name, failure key, compared by magnitude, message prefix
DATA_BIAS_TABLE = [
    ("ClassImbalance", "ClassImbalance", "ClassImbalance", True, "Exceeded baseline by: "),
    ("DifferenceInProportionOfLabels", "DifferenceInProportionOfLabels", "DfferenceInProportionOfLabels", True,
     "Exceed baseline by: "),
    ("KlDivergence", "KlDivergence", "KlDivergence", False, "Execeed baseline by: "),
    ("JsDivergence", "JsDivergence", "JsDivergance", False, "Execeed baseline by: "),
    ("LpNorm", "LpNorm", "LpNorm", False, "Exceeded baseline by: "),
    ("TotalVarationDistance", "TotalVariationDistance", "TotalVariationDistance", False, "Exceed baseline by: "),
    ("KolmorogvSmirnov", "KolmorogvSmirnov", "KolmorogvSmirnov", False, "Exceed baseline by: "),
]
DATA_BIAS_KEYS = [row[0] for row in DATA_BIAS_TABLE]


@pytest.fixture
def data_report():
    return {key: 0.5 for key in DATA_BIAS_KEYS}


def data_check(baseline, latest, *threshold):
    return _quorvane.data_bias_runtime_check(baseline, latest, *threshold)


def with_values(report, **values):
    return dict(report, **values)


def test_data_bias_equal_reports_pass(data_report):
    assert data_check(data_report, dict(data_report)) == PASSED


@pytest.mark.parametrize(
    "key, baseline, latest, threshold, document",
    [
        ("ClassImbalance", 0.25, -0.5, (),
         '{"passed":false,"failReport":{"ClassImbalance":"Exceeded baseline by: 0.25"}}'),
        ("ClassImbalance", 0.5, -0.5, (), PASSED),
        ("DifferenceInProportionOfLabels", -0.25, 0.5, (),
         '{"passed":false,"failReport":{"DfferenceInProportionOfLabels":"Exceed baseline by: 0.25"}}'),
        ("KlDivergence", 0.25, 0.4, (), '{"passed":false,"failReport":{"KlDivergence":"Execeed baseline by: 0.15"}}'),
        ("JsDivergence", 0.25, 0.4, (), '{"passed":false,"failReport":{"JsDivergance":"Execeed baseline by: 0.15"}}'),
        ("LpNorm", 1.0, 1.1, (), PASSED),
        ("LpNorm", 1.0, 0.8, (-0.5,),
         '{"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: -0.19999999"}}'),
        ("KolmorogvSmirnov", 0.0, 0.125, (),
         '{"passed":false,"failReport":{"KolmorogvSmirnov":"Exceed baseline by: 0.125"}}'),
        ("TotalVarationDistance", 0.5, 0.1, (), PASSED),
        ("KlDivergence", 0.25, NAN, (), PASSED),
        ("KlDivergence", 0.25, math.inf, (), '{"passed":false,"failReport":{"KlDivergence":"Execeed baseline by: inf"}}'),
        ("LpNorm", 0.25, 1.0, (NAN,), PASSED),
    ],
    ids=["magnitude-fails", "equal-magnitudes", "difference-key-spelling", "kl", "js-key-spelling",
         "allowance-boundary", "negative-threshold", "zero-baseline", "fall-never-fails", "nan-latest",
         "infinite-latest", "nan-threshold"],
)
def test_data_bias_documents(key, baseline, latest, threshold, document):
    # the other metrics are 0 in both reports, which no threshold makes fail
    others = {name: 0.0 for name in DATA_BIAS_KEYS}
    assert data_check(with_values(others, **{key: baseline}), with_values(others, **{key: latest}),
                      *threshold) == document


@pytest.mark.parametrize("row", DATA_BIAS_TABLE, ids=[row[0] for row in DATA_BIAS_TABLE])
def test_data_bias_zero_baseline(data_report, row):
    key, _, failure_key, magnitude, prefix = row
    baseline = with_values(data_report, **{key: 0.0})
    assert failures(data_check(baseline, with_values(data_report, **{key: 0.125}))) == {
        failure_key: prefix + "0.125"}
    negative = failures(data_check(baseline, with_values(data_report, **{key: -0.125})))
    assert negative == ({failure_key: prefix + "0.125"} if magnitude else {})


def test_data_bias_every_metric_failing_at_once(data_report):
    latest = {key: 0.75 for key in DATA_BIAS_KEYS}
    assert failures(data_check(data_report, latest)) == {
        failure_key: prefix + "0.25" for _, _, failure_key, _, prefix in DATA_BIAS_TABLE}


def test_data_bias_negative_baseline_is_not_drift_against_itself():
    report = {key: -0.5 for key in DATA_BIAS_KEYS}
    assert data_check(report, dict(report)) == PASSED
    assert data_check(report, dict(report), 0.0) == PASSED


@pytest.mark.parametrize("row", [row for row in DATA_BIAS_TABLE if not row[3]], ids=lambda row: row[0])
def test_data_bias_negative_baseline_fails_only_beyond_the_allowance(data_report, row):
    key, _, failure_key, _, prefix = row
    baseline = with_values(data_report, **{key: -1.0})
    # allowance |B| * t = 0.1 above B: -0.95 is within, -0.85 beyond, anything lower is better
    assert data_check(baseline, with_values(data_report, **{key: -0.95})) == PASSED
    assert data_check(baseline, with_values(data_report, **{key: -2.0})) == PASSED
    assert failures(data_check(baseline, with_values(data_report, **{key: -0.85}))) == {
        failure_key: prefix + number_text(f32(-0.85) - f32(-1.0))}


@pytest.mark.parametrize(
    "baseline_missing, latest_missing, message",
    [
        ("LpNorm", "LpNorm", "Invalid metrics body passed"),
        (None, "KolmorogvSmirnov", "Invalid metrics body passed"),
        ("ClassImbalance", None, "Invalid baseline body passed"),
        (None, "TotalVarationDistance", "Invalid metrics body passed"),
    ],
    ids=["both-latest-wins", "latest", "baseline", "misspelt-key-is-required"],
)
def test_data_bias_incomplete_reports(data_report, baseline_missing, latest_missing, message):
    baseline, latest = dict(data_report), dict(data_report)
    baseline.pop(baseline_missing, None)
    latest.pop(latest_missing, None)
    if latest_missing == "TotalVarationDistance":
        latest["TotalVariationDistance"] = 0.5  # the list name is not the report key
    assert value_error(lambda: data_check(baseline, latest)) == message
    assert value_error(lambda: _quorvane.data_bias_partial_check(baseline, latest, [])) == message


def test_data_bias_partial_empty_list_passes(data_report):
    assert _quorvane.data_bias_partial_check(data_report, with_values(data_report, LpNorm=9.0), []) == PASSED


def test_data_bias_partial_reports_only_listed_metrics_once(data_report):
    latest = with_values(data_report, LpNorm=1.0, KlDivergence=1.0)
    assert _quorvane.data_bias_partial_check(data_report, latest, ["LpNorm", "LpNorm"]) == (
        '{"passed":false,"failReport":{"LpNorm":"Exceeded baseline by: 0.5"}}')


def test_data_bias_partial_selects_by_list_name(data_report):
    latest = with_values(data_report, TotalVarationDistance=1.0)
    assert _quorvane.data_bias_partial_check(data_report, latest, ["TotalVariationDistance"]) == (
        '{"passed":false,"failReport":{"TotalVariationDistance":"Exceed baseline by: 0.5"}}')
    assert _quorvane.data_bias_partial_check(data_report, latest, ("KolmorogvSmirnov",), 0.0) == PASSED


@pytest.mark.parametrize("names", [["TotalVarationDistance"], ["lpnorm"], ["LpNorm", "LpNorm "], [""]])
def test_data_bias_partial_rejects_unknown_names_before_reading_reports(data_report, names):
    incomplete = {"LpNorm": 1.0}
    assert value_error(lambda: _quorvane.data_bias_partial_check(data_report, data_report, names)) == (
        "Invalid DataBias metric passed")
    assert value_error(lambda: _quorvane.data_bias_partial_check(incomplete, incomplete, names)) == (
        "Invalid DataBias metric passed")


# ---------------------------------------------------------------- model bias

MODEL_BIAS_KEYS = [
    "DifferenceInPositivePredictedLabels",
    "DisparateImpact",
    "AccuracyDifference",
    "RecallDifference",
    "DifferenceInConditionalAcceptance",
    "DifferenceInAcceptanceRate",
    "SpecialityDifference",
    "DifferenceInConditionalRejection",
    "DifferenceInRejectionRate",
    "TreatmentEquity",
    "ConditionalDemographicDesparityPredictedLabels",
    "GeneralizedEntropy",
]
SIGNED_MODEL_BIAS_KEYS = {"DisparateImpact", "GeneralizedEntropy"}
MODEL_PREFIX = "Exceed baseline by: "


@pytest.fixture
def model_report():
    return {key: 0.5 for key in MODEL_BIAS_KEYS}


def model_check(baseline, latest, *threshold):
    return _quorvane.model_bias_runtime_check(baseline, latest, *threshold)


def test_model_bias_equal_reports_pass(model_report):
    assert model_check(model_report, dict(model_report)) == PASSED


@pytest.mark.parametrize(
    "key, baseline, latest, threshold, message",
    [
        ("DisparateImpact", 1.0, 1.25, (), "0.25"),
        ("DisparateImpact", 1.0, 0.5, (), None),
        ("DisparateImpact", 1.0, 0.75, (-0.5,), "0.25"),
        ("AccuracyDifference", 0.1, -0.2, (), "0.1"),
        ("AccuracyDifference", 0.2, -0.2, (), None),
        ("GeneralizedEntropy", 0.5, 0.6, (), "0.100000024"),
        ("TreatmentEquity", 2.0, -2.5, (), "0.5"),
        ("TreatmentEquity", 2.0, NAN, (), None),
        ("GeneralizedEntropy", 0.5, NAN, (), None),
        ("RecallDifference", 0.0, -0.25, (), "0.25"),
        ("GeneralizedEntropy", 0.0, 0.25, (), "0.25"),
        ("GeneralizedEntropy", 0.0, -0.25, (), None),
        ("SpecialityDifference", 0.5, 0.55, (), None),
    ],
    ids=["rise-fails", "fall-passes", "negative-threshold-absolute", "magnitude", "equal-magnitudes",
         "float-difference", "sign-change", "nan-latest", "nan-latest-signed", "zero-baseline-magnitude",
         "zero-baseline-signed-rise", "zero-baseline-signed-fall", "within-allowance"],
)
def test_model_bias_documents(key, baseline, latest, threshold, message):
    # the other metrics are 0 in both reports, which no threshold makes fail
    others = {name: 0.0 for name in MODEL_BIAS_KEYS}
    document = model_check(dict(others, **{key: baseline}), dict(others, **{key: latest}), *threshold)
    if message is None:
        assert document == PASSED
    else:
        assert document == '{"passed":false,"failReport":{"%s":"%s%s"}}' % (key, MODEL_PREFIX, message)


@pytest.mark.parametrize("key", MODEL_BIAS_KEYS)
def test_model_bias_zero_baseline(model_report, key):
    baseline = dict(model_report, **{key: 0.0})
    assert failures(model_check(baseline, dict(model_report, **{key: 0.125}))) == {key: MODEL_PREFIX + "0.125"}
    negative = failures(model_check(baseline, dict(model_report, **{key: -0.125})))
    assert negative == ({} if key in SIGNED_MODEL_BIAS_KEYS else {key: MODEL_PREFIX + "0.125"})


def test_model_bias_every_metric_failing_at_once(model_report):
    latest = {key: 0.75 for key in MODEL_BIAS_KEYS}
    assert failures(model_check(model_report, latest)) == {key: MODEL_PREFIX + "0.25" for key in MODEL_BIAS_KEYS}


def test_model_bias_negative_baseline_is_not_drift_against_itself():
    report = {key: -0.5 for key in MODEL_BIAS_KEYS}
    assert model_check(report, dict(report)) == PASSED
    assert model_check(report, dict(report), 0.0) == PASSED


@pytest.mark.parametrize("key", sorted(SIGNED_MODEL_BIAS_KEYS))
def test_model_bias_negative_baseline_fails_only_beyond_the_allowance(model_report, key):
    baseline = dict(model_report, **{key: -1.0})
    assert model_check(baseline, dict(model_report, **{key: -0.95})) == PASSED
    assert model_check(baseline, dict(model_report, **{key: -2.0})) == PASSED
    assert failures(model_check(baseline, dict(model_report, **{key: -0.8}))) == {
        key: MODEL_PREFIX + number_text(f32(-0.8) - f32(-1.0))}


@pytest.mark.parametrize(
    "baseline_missing, latest_missing, message",
    [
        ("GeneralizedEntropy", "GeneralizedEntropy", "Invalid metrics body passed"),
        (None, "GeneralizedEntropy", "Invalid metrics body passed"),
        ("DifferenceInAcceptanceRate", None, "Invalid baseline body passed"),
    ],
    ids=["both-latest-wins", "latest", "baseline"],
)
def test_model_bias_incomplete_reports(model_report, baseline_missing, latest_missing, message):
    baseline, latest = dict(model_report), dict(model_report)
    baseline.pop(baseline_missing, None)
    latest.pop(latest_missing, None)
    assert value_error(lambda: model_check(baseline, latest)) == message
    assert value_error(lambda: _quorvane.model_bias_partial_check(baseline, latest, [])) == message


def test_model_bias_partial_empty_list_passes(model_report):
    latest = dict(model_report, DisparateImpact=9.0)
    assert _quorvane.model_bias_partial_check(model_report, latest, []) == PASSED


def test_model_bias_partial_reports_only_listed_metrics_once(model_report):
    latest = dict(model_report, DisparateImpact=1.0, TreatmentEquity=1.0)
    expected = '{"passed":false,"failReport":{"DisparateImpact":"Exceed baseline by: 0.5"}}'
    assert _quorvane.model_bias_partial_check(model_report, latest, ["DisparateImpact"]) == expected
    assert _quorvane.model_bias_partial_check(model_report, latest, ["DisparateImpact", "DisparateImpact"]) == expected


@pytest.mark.parametrize("names", [["DifferenceInAcceptanceRates"], ["disparateImpact"], ["TreatmentEquity", "x"]])
def test_model_bias_partial_rejects_unknown_names_before_reading_reports(model_report, names):
    incomplete = {"DisparateImpact": 1.0}
    assert value_error(lambda: _quorvane.model_bias_partial_check(model_report, model_report, names)) == (
        "Invalid ModelBias metric passed")
    assert value_error(lambda: _quorvane.model_bias_partial_check(incomplete, incomplete, names)) == (
        "Invalid ModelBias metric passed")


# ---------------------------------------------------------------- round trips through the analyzers


def random_data_bias_report(seed):
    generator = numpy.random.default_rng(seed)
    size = int(generator.integers(4, 300))
    feature = generator.integers(0, 2, size=size).astype(numpy.float64)
    feature[:2] = [0.0, 1.0]
    truth = generator.integers(0, 2, size=size).astype(numpy.float64)
    return _quorvane.data_bias_analyzer(feature, truth, 1, 1)


def random_model_bias_report(seed):
    generator = numpy.random.default_rng(seed)
    size = int(generator.integers(4, 300))
    feature = generator.integers(0, 2, size=size).astype(numpy.float64)
    feature[:2] = [0.0, 1.0]
    truth = generator.integers(0, 2, size=size).astype(numpy.float64)
    prediction = numpy.where(generator.random(size) < 0.7, truth, 1.0 - truth)
    return _quorvane.model_bias_analyzer(feature, truth, prediction, 1, 1, 1)


def expected_data_bias_failures(baseline, latest):
    k = f32(0.1) + f32(1.0)
    entries = {}
    for key, _, failure_key, magnitude, prefix in DATA_BIAS_TABLE:
        b, l = f32(baseline[key]), f32(latest[key])
        if magnitude:
            failed, number = abs(l) > k * abs(b), abs(abs(l) - abs(b))
        else:
            failed, number = l > k * b, l - b
        if failed:
            entries[failure_key] = prefix + number_text(number)
    return entries


def expected_model_bias_failures(baseline, latest):
    k = f32(0.1) + f32(1.0)
    entries = {}
    for key in MODEL_BIAS_KEYS:
        b, l = f32(baseline[key]), f32(latest[key])
        if key in SIGNED_MODEL_BIAS_KEYS:
            failed, number = l > k * b, abs(l - b)
        else:
            failed, number = abs(l) > k * abs(b), abs(abs(l) - abs(b))
        if failed:
            entries[key] = MODEL_PREFIX + number_text(number)
    return entries


@pytest.mark.parametrize("seed", range(5))
def test_data_bias_report_round_trip(seed):
    report = random_data_bias_report(seed)
    assert data_check(report, dict(report)) == PASSED
    assert _quorvane.data_bias_partial_check(report, report, [row[1] for row in DATA_BIAS_TABLE]) == PASSED
    perturbed = {key: value * 1.5 + 0.01 if index % 2 == 0 else value
                 for index, (key, value) in enumerate(report.items())}
    expected = expected_data_bias_failures(report, perturbed)
    assert expected
    assert failures(data_check(report, perturbed)) == expected


@pytest.mark.parametrize("seed", range(5))
def test_model_bias_report_round_trip(seed):
    report = random_model_bias_report(seed)
    assert model_check(report, dict(report)) == PASSED
    assert _quorvane.model_bias_partial_check(report, report, MODEL_BIAS_KEYS) == PASSED
    perturbed = {key: value * 1.5 + 0.01 if index % 3 == 0 else value
                 for index, (key, value) in enumerate(report.items())}
    expected = expected_model_bias_failures(report, perturbed)
    assert expected
    assert failures(model_check(report, perturbed)) == expected


def test_worked_example_reports_round_trip():
    data_report = _quorvane.data_bias_analyzer(
        numpy.array([1.0] * 4 + [0.0] * 4), numpy.array([1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0]), 1, 1)
    model_report = _quorvane.model_bias_analyzer(
        numpy.array([1.0] * 5 + [0.0] * 6),
        numpy.array([1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0]),
        numpy.array([1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0]), 1, 1, 1)
    assert data_check(data_report, data_report) == PASSED
    assert model_check(model_report, model_report) == PASSED
    worse = dict(model_report, AccuracyDifference=-0.2, GeneralizedEntropy=40.0)
    assert failures(model_check(model_report, worse)) == {
        "AccuracyDifference": MODEL_PREFIX + number_text(f32(0.2) - abs(f32(model_report["AccuracyDifference"]))),
        "GeneralizedEntropy": MODEL_PREFIX + number_text(f32(40.0) - f32(model_report["GeneralizedEntropy"])),
    }


def test_reports_with_nan_metrics_pass_against_anything():
    # a facet without positive labels gives NaN divergences: no comparison with NaN fails
    report = _quorvane.data_bias_analyzer(numpy.array([1.0, 1.0, 0.0, 0.0]), numpy.array([0.0, 0.0, 1.0, 0.0]), 1, 1)
    assert math.isnan(report["KlDivergence"])
    assert data_check(report, report) == PASSED
    assert data_check(dict(report, KlDivergence=0.0), report) == PASSED


def test_analysis_with_a_rounded_negative_divergence_passes_against_itself():
    # near-equal proportions: 32-bit rounding leaves JsDivergence a little below zero
    feature = numpy.array([1.0] * 27 + [0.0] * 182)
    truth = numpy.array([1.0] * 4 + [0.0] * 23 + [1.0] * 27 + [0.0] * 155)
    report = _quorvane.data_bias_analyzer(feature, truth, 1, 1)
    assert report["JsDivergence"] < 0.0
    assert data_check(report, report) == PASSED
    assert data_check(report, report, 0.0) == PASSED
