"""Standard errors of the metrics: the same bits for every split of the rows and every engine, close
to the closed form where there is one, and the drift check that tells a real move from noise."""
import importlib.util
import math

import numpy
import pytest

import quorvane.chunked
import quorvane.drift.rules
import quorvane.noise
from quorvane.statistics import (
    ClassificationStatistics,
    ColumnProfile,
    DataBiasStatistics,
    LogisticRegressionStatistics,
    ModelBiasStatistics,
    RegressionStatistics,
)

ROWS = 20_000


def columns(rows, seed=5, shift=0.0):
    generator = numpy.random.default_rng(seed)
    facet = (generator.random(rows) < 0.45).astype(numpy.int64)
    truth = (generator.random(rows) < 0.4 + (0.04 + shift) * facet).astype(numpy.int64)
    score = generator.random(rows) * 0.6 + 0.4 * truth
    prediction = (score > 0.5).astype(numpy.int64)
    y_true = (50 + 10 * generator.standard_normal(rows)).astype(numpy.float32)
    y_pred = (y_true + 5 * generator.standard_normal(rows)).astype(numpy.float32)
    return {
        "data-bias": (facet, truth, 1, 1),
        "model-bias": (facet, truth, prediction, 1, 1, 1),
        "regression": (y_pred, y_true),
        "classification": (prediction.astype(numpy.float32), truth.astype(numpy.float32)),
        "logistic": (score.astype(numpy.float32), truth.astype(numpy.float32)),
    }


STATISTICS = {
    "data-bias": DataBiasStatistics,
    "model-bias": ModelBiasStatistics,
    "regression": RegressionStatistics,
    "classification": ClassificationStatistics,
    "logistic": LogisticRegressionStatistics,
}
ARRAYS = {"data-bias": 2, "model-bias": 3, "regression": 2, "classification": 2, "logistic": 2}


def bits(errors):
    return {key: numpy.float64(value).tobytes() for key, value in errors.items()}


def gathered_in_pieces(kind, arguments, cuts):
    """Each piece gathered with its first row, merged in row order (and the regression spread); bias
    pieces are labelled by their whole columns' profiles."""
    arrays, labels = arguments[: ARRAYS[kind]], arguments[ARRAYS[kind]:]
    profiles = {}
    if kind.endswith("bias"):
        names = ("feature_profile", "ground_truth_profile", "prediction_profile")
        profiles = {name: ColumnProfile.gather(array) for name, array in zip(names, arrays)}
    pieces = [STATISTICS[kind].gather(*(array[a:b] for array in arrays), *labels, first_row=a, **profiles)
              for a, b in zip(cuts, cuts[1:])]
    total = pieces[0]
    for piece in pieces[1:]:
        total = total.merge(piece)
    if kind != "regression":
        return total.standard_errors()
    spreads = [total.gather_spread(arguments[1][a:b], first_row=a) for a, b in zip(cuts, cuts[1:])]
    spread = spreads[0]
    for piece in spreads[1:]:
        spread = spread.merge(piece)
    return total.standard_errors(spread)


@pytest.mark.parametrize("kind", sorted(STATISTICS))
def test_errors_are_the_same_bits_for_every_split_and_engine(kind):
    arguments = columns(ROWS)[kind]
    expected = STATISTICS[kind].gather(*arguments).standard_errors()
    assert set(expected) == set(STATISTICS[kind].gather(*arguments).finalise())
    assert all(math.isfinite(value) and value > 0 for value in expected.values()), expected
    splits = {
        "uneven pieces": gathered_in_pieces(kind, arguments, [0, 1, 1, 4099, 4100, 13_000, ROWS]),
        "quorvane.chunked": quorvane.chunked.gather(kind, *arguments, chunk_rows=3_001).standard_errors(),
    }
    if importlib.util.find_spec("dask") is not None:
        da = importlib.import_module("dask.array")
        dask_engine = importlib.import_module("quorvane.dask")
        dask_arguments = [da.from_array(value, chunks=(7_000,)) if isinstance(value, numpy.ndarray) else value
                          for value in arguments]
        splits["quorvane.dask"] = dask_engine.gather(kind, *dask_arguments, scheduler="sync").standard_errors()
    for name, errors in splits.items():
        assert bits(errors) == bits(expected), name


def closed_form_cases():
    arguments = columns(200_000, seed=11)
    facet, truth = arguments["data-bias"][:2]
    a, d = truth[facet == 1], truth[facet == 0]
    y_pred, y_true = arguments["regression"]
    absolute = numpy.abs(y_true.astype(numpy.float64) - y_pred)
    predicted, classes = arguments["classification"]
    accuracy = numpy.mean(predicted == classes)
    return [
        # a difference of two proportions: √(p_a(1 − p_a)/n_a + p_d(1 − p_d)/n_d)
        ("data-bias", "DifferenceInProportionOfLabels",
         math.sqrt(a.mean() * (1 - a.mean()) / a.size + d.mean() * (1 - d.mean()) / d.size)),
        # a mean: σ/√n
        ("regression", "MeanAbsoluteError", absolute.std() / math.sqrt(absolute.size)),
        # a proportion: √(p(1 − p)/n)
        ("classification", "Accuracy", math.sqrt(accuracy * (1 - accuracy) / classes.size)),
    ], arguments


@pytest.mark.parametrize("case", range(3))
def test_errors_of_metrics_known_in_closed_form(case):
    cases, arguments = closed_form_cases()
    kind, metric, expected = cases[case]
    error = STATISTICS[kind].gather(*arguments[kind]).standard_errors()[metric]
    # 32 groups estimate a variance with 31 degrees of freedom: about 13 % spread on the error
    assert 0.65 * expected < error < 1.35 * expected, (error, expected)


def test_errors_are_nan_where_they_cannot_be_estimated():
    # no positive label anywhere: the divergences are 0·ln(0/0)
    facet = numpy.arange(400) % 2
    errors = DataBiasStatistics.gather(facet, numpy.zeros(400, dtype=numpy.int64), 1, 1).standard_errors()
    assert math.isnan(errors["KlDivergence"])
    assert errors["DifferenceInProportionOfLabels"] == 0.0
    with pytest.raises(TypeError, match="No deviation"):  # as finalise fails
        DataBiasStatistics.gather(numpy.ones(10, dtype=numpy.int64), facet[:10], 1, 1).standard_errors()


@pytest.mark.parametrize("first_row, error", [(-1, ValueError), (2**64, ValueError), (1.5, TypeError),
                                               (True, TypeError), ("0", TypeError)])
def test_first_row_must_be_a_row_position(first_row, error):
    with pytest.raises(error, match="first_row"):
        ClassificationStatistics.gather(numpy.zeros(3), numpy.zeros(3), first_row=first_row)


@pytest.mark.parametrize("z, expected", [(3.0, True), (1e9, False)])
def test_a_move_is_significant_when_it_fails_the_rule_and_exceeds_the_noise(z, expected):
    baseline = DataBiasStatistics.gather(*columns(ROWS, seed=1)["data-bias"])
    shifted = DataBiasStatistics.gather(*columns(ROWS, seed=2, shift=0.2)["data-bias"])
    names = ["ClassImbalance", "DifferenceInProportionOfLabels"]
    result = quorvane.noise.check("data-bias", baseline, shifted, metrics=names, z=z)
    assert list(result.metrics) == names
    divergence = result.metrics["DifferenceInProportionOfLabels"]
    assert divergence.rule_failed and not result.rule_passed
    assert divergence.significant is expected and divergence.within_noise is not expected
    assert result.significant is expected
    assert result.verdict == quorvane.drift.rules.run_check(
        "data-bias", baseline.finalise(), shifted.finalise(), names)


def test_windows_of_one_distribution_fail_the_rule_within_noise():
    baseline = ModelBiasStatistics.gather(*columns(2_000, seed=3)["model-bias"])
    latest = ModelBiasStatistics.gather(*columns(2_000, seed=4)["model-bias"])
    result = quorvane.noise.check("model-bias", baseline, latest)
    assert not result.rule_passed  # the relative rule alarms on noise
    assert not result.significant
    assert all(m.within_noise for m in result.metrics.values() if m.rule_failed)


@pytest.mark.parametrize("baseline, latest, baseline_error, latest_error, expected", [
    (1.0, 1.5, 0.2, 0.2, False),               # |0.5| ≤ 3·√0.08
    (1.0, 1.5, 0.01, 0.01, True),
    (1.0, 1.5, math.nan, 0.01, False),         # noise without bound on these rows
    (1.0, -math.inf, 0.01, math.nan, False),   # a denominator count of 0 in the latest window
    (math.inf, math.inf, math.nan, math.nan, False),
])
def test_significant_move(baseline, latest, baseline_error, latest_error, expected):
    assert quorvane.noise.significant_move(baseline, latest, baseline_error, latest_error, 3.0) is expected


def test_without_errors_the_rule_alone_decides():
    baseline = ClassificationStatistics.gather(*columns(ROWS, seed=1)["classification"]).finalise()
    latest = {**baseline, "Accuracy": baseline["Accuracy"] / 2}
    result = quorvane.noise.check_values("classification", baseline, latest, None, None, metrics=["Accuracy"])
    assert result.metrics["Accuracy"].rule_failed and result.significant
    assert math.isnan(result.metrics["Accuracy"].baseline_error)


@pytest.mark.parametrize("z", [-1.0, math.nan, math.inf, "3", True])
def test_z_must_be_a_finite_number_at_least_0(z):
    report = ClassificationStatistics.gather(*columns(100)["classification"]).finalise()
    with pytest.raises(ValueError, match="z must be"):
        quorvane.noise.check_values("classification", report, report, None, None, metrics=["Accuracy"], z=z)
