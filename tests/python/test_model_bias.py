"""model_bias_analyzer: the twelve post-training bias metrics of facet a against facet d."""
import math

import numpy
import pytest

import _quorvane

KEYS = [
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

f32 = numpy.float32


def analyze(facet_a, facet_d):
    """facet_a and facet_d are (predictions, ground truth) pairs of 0/1 lists."""
    (pred_a, truth_a), (pred_d, truth_d) = facet_a, facet_d
    feature = numpy.array([1.0] * len(pred_a) + [0.0] * len(pred_d))
    truth = numpy.array(truth_a + truth_d, dtype=numpy.float64)
    prediction = numpy.array(pred_a + pred_d, dtype=numpy.float64)
    return _quorvane.model_bias_analyzer(feature, truth, prediction, 1, 1, 1)


@numpy.errstate(divide="ignore", invalid="ignore")  # IEEE results are the point
def reference(facet_a, facet_d):
    """The twelve metrics step by step in 32-bit floats, in the stated order."""
    one, zero = f32(1.0), f32(0.0)

    def quantities(pred, truth):
        counts = dict(tp=zero, fp=zero, fn=zero, tn=zero)
        for p, t in zip(pred, truth):
            name = ("tp" if t else "fp") if p else ("fn" if t else "tn")
            counts[name] = counts[name] + one
        return dict(
            counts,
            n=f32(len(pred)),
            P=f32(sum(pred)),
            Y=f32(sum(truth)),
            PP=f32(sum(pred)),
            PN=f32(len(pred) - sum(pred)),
            YN=f32(len(truth) - sum(truth)),
        )

    a, d = quantities(*facet_a), quantities(*facet_d)
    r_a, r_d = a["P"] / a["Y"], d["P"] / d["Y"]
    benefits = []
    for pred, truth in (facet_a, facet_d):
        for p, t in zip(pred, truth):
            benefits.append(f32(0.0) if (p == 0 and t == 1) else f32(1.0) if (p == 1 and t == 1) else f32(2.0))
    total = zero
    for b in benefits:
        total = total + b
    mean = total / f32(len(benefits))
    spread = zero
    for b in benefits:
        ratio = b / mean
        spread = spread + (ratio * ratio - one)
    return {
        "DifferenceInPositivePredictedLabels": r_a - r_d,
        "DisparateImpact": f32(0.0) if r_d == 0 else r_a / r_d,
        "AccuracyDifference": (a["tp"] + a["tn"]) / a["n"] - (d["tp"] + d["tn"]) / d["n"],
        "RecallDifference": a["tp"] / (a["tp"] + a["fn"]) - d["tp"] / (d["tp"] + d["fn"]),
        "DifferenceInConditionalAcceptance": a["Y"] / a["P"] - d["Y"] / d["P"],
        "DifferenceInAcceptanceRate": a["tp"] / (a["tp"] + a["fp"]) - d["tp"] / (d["tp"] + d["fp"]),
        "SpecialityDifference": d["tn"] / (d["tn"] + d["fp"]) - a["tn"] / (a["tn"] + a["fp"]),
        "DifferenceInConditionalRejection": d["YN"] / d["PN"] - a["YN"] / a["PN"],
        "DifferenceInRejectionRate": d["tn"] / (d["tn"] + d["fn"]) - a["tn"] / (a["tn"] + a["fn"]),
        "TreatmentEquity": d["fn"] / d["fp"] - a["fn"] / a["fp"],
        "ConditionalDemographicDesparityPredictedLabels": d["PN"] / (a["PN"] + d["PN"]) - d["PP"] / (a["PP"] + d["PP"]),
        "GeneralizedEntropy": (f32(len(benefits)) * f32(0.5)) * spread,
    }


EXAMPLE_A = ([1, 1, 0, 0, 1], [1, 0, 1, 0, 0])
EXAMPLE_D = ([1, 0, 1, 0, 0, 0], [1, 1, 0, 0, 0, 1])


def test_worked_example_to_six_decimals():
    metrics = analyze(EXAMPLE_A, EXAMPLE_D)
    assert sorted(metrics) == sorted(KEYS)
    expected = {
        "DifferenceInPositivePredictedLabels": 0.833333,
        "DisparateImpact": 2.25,
        "AccuracyDifference": -0.1,
        "RecallDifference": 0.166667,
        "DifferenceInConditionalAcceptance": -0.833333,
        "DifferenceInAcceptanceRate": -0.166667,
        "SpecialityDifference": 0.333333,
        "DifferenceInConditionalRejection": -0.75,
        "DifferenceInRejectionRate": 0.0,
        "TreatmentEquity": 1.5,
        "ConditionalDemographicDesparityPredictedLabels": 0.266667,
        "GeneralizedEntropy": 27.780621,
    }
    for key, value in expected.items():
        assert metrics[key] == pytest.approx(value, abs=5e-7), key


def test_worked_example_is_exact_in_32_bits():
    metrics = analyze(EXAMPLE_A, EXAMPLE_D)
    for key, value in reference(EXAMPLE_A, EXAMPLE_D).items():
        assert metrics[key] == float(value), key


@pytest.mark.parametrize("seed", range(8))
def test_matches_the_32_bit_formulas_on_random_facets(seed):
    generator = numpy.random.default_rng(seed)

    def facet():
        size = int(generator.integers(1, 300))
        return (list(generator.integers(0, 2, size=size)), list(generator.integers(0, 2, size=size)))

    facet_a, facet_d = facet(), facet()
    metrics = analyze(facet_a, facet_d)
    for key, value in reference(facet_a, facet_d).items():
        if math.isnan(value):
            assert math.isnan(metrics[key]), key
        else:
            assert metrics[key] == float(value), key


def test_disparate_impact_is_exactly_zero_without_positive_predictions_in_facet_d():
    metrics = analyze(([1, 0], [1, 1]), ([0, 0, 0], [1, 0, 1]))
    assert metrics["DisparateImpact"] == 0.0
    assert math.copysign(1.0, metrics["DisparateImpact"]) == 1.0


def test_disparate_impact_divides_when_facet_d_ratio_is_nan():
    # facet d has neither positive predictions nor positive truth: 0 / 0 is NaN, not zero
    metrics = analyze(([1, 0], [1, 1]), ([0, 0], [0, 0]))
    assert math.isnan(metrics["DisparateImpact"])


def test_facet_without_false_positives_gives_non_finite_treatment_equity():
    metrics = analyze(([1, 0], [1, 1]), ([1, 0, 0], [0, 1, 0]))
    assert not math.isfinite(metrics["TreatmentEquity"])


def test_generalized_entropy_is_nan_when_every_benefit_is_zero():
    metrics = analyze(([0, 0], [1, 1]), ([0], [1]))
    assert math.isnan(metrics["GeneralizedEntropy"])


def test_generalized_entropy_is_zero_when_every_benefit_is_one():
    metrics = analyze(([1, 1], [1, 1]), ([1, 1, 1], [1, 1, 1]))
    assert metrics["GeneralizedEntropy"] == 0.0


def test_generalized_entropy_counts_correct_negatives_as_benefit_two():
    # predictions equal the truth, yet benefits are 1, 2, 2, 1: mean 1.5, entropy positive
    metrics = analyze(([1, 0], [1, 0]), ([0, 1], [0, 1]))
    assert metrics["GeneralizedEntropy"] == float(reference(([1, 0], [1, 0]), ([0, 1], [0, 1]))["GeneralizedEntropy"])
    assert metrics["GeneralizedEntropy"] > 0.0


def test_differences_run_facet_d_minus_facet_a_where_stated():
    # swapping the facets flips the sign of every difference
    forward = analyze(EXAMPLE_A, EXAMPLE_D)
    swapped = analyze(EXAMPLE_D, EXAMPLE_A)
    for key in ("SpecialityDifference", "DifferenceInConditionalRejection", "TreatmentEquity"):
        assert forward[key] == -swapped[key], key


@pytest.mark.parametrize("feature", [[0.0, 0.0, 0.0], [1.0, 1.0], []], ids=["all-d", "all-a", "empty"])
def test_an_empty_facet_raises_no_deviaton(feature):
    rows = numpy.array([1.0, 0.0, 1.0][: len(feature)])
    with pytest.raises(TypeError) as caught:
        _quorvane.model_bias_analyzer(numpy.array(feature), rows, rows, 1, 1, 1)
    assert str(caught.value) == "no deviaton"


@pytest.mark.parametrize(
    "feature, truth, prediction, labels, message",
    [
        ([1.0, 0.0, 0.0], [0.0, 1.0], [1.0, 1.0, 0.0], (1, 1, 1), "Arrays have different lengths"),
        ([1.0, 0.0], [0.0, 1.0], [1.0, 1.0, 0.0], (1, 1, 1), "Arrays have different lengths"),
        ([1.0, 0.0, 1.0], [0.0, 1.0, 0.0], [1.0, 1.0], (1, 1, 1), "Arrays have different lengths"),
        ([], [1.0], [1.0], (1, 1, 1), "Arrays have different lengths"),
        # one facet only, but the lengths are reported first
        ([0.0, 0.0, 0.0], [1.0, 0.0], [1.0, 0.0], (1, 1, 1), "Arrays have different lengths"),
        # labelling errors come before the lengths, in the analyzer's order
        ([1.0, 0.0], [0.0, 1.0, 1.0], ["a"], (1, 1, 1), "string"),
        ([1.0, 0.0], ["a"], [1.0, 0.0, 1.0], (1, 1, 1), "string"),
        ([1.0, 0.0, 1.0], [0.0, 1.0], [1.0, 0.0], ("1", 1, 1), "float"),
    ],
    ids=["short-truth", "long-prediction", "short-prediction", "empty-feature", "one-facet",
         "prediction-labelling-first", "truth-labelling-first", "feature-labelling-first"],
)
def test_arrays_of_different_lengths_are_refused(feature, truth, prediction, labels, message):
    with pytest.raises(TypeError) as caught:
        _quorvane.model_bias_analyzer(numpy.array(feature), numpy.array(truth), numpy.array(prediction), *labels)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


ARRAY = numpy.array([1.0, 0.0])
TEXT = numpy.array(["a", "b"])


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((ARRAY, ARRAY, TEXT, 1, 1, 1), "string"),
        ((ARRAY, TEXT, ARRAY, 1, 2, 1), "string"),
        ((TEXT, ARRAY, ARRAY, 1, 1, 1), "string"),
        ((ARRAY, ARRAY, ARRAY, 1, 1, "1"), "float"),
        ((ARRAY, ARRAY, numpy.array(0.5), 1, 1, 1), "TypeError: iteration over a 0-d array"),
        ((numpy.array(0.5), ARRAY, ARRAY, 1, 1, 1), "TypeError: iteration over a 0-d array"),
    ],
    ids=["text-prediction", "text-truth", "text-feature", "str-label-numeric", "0d-prediction", "0d-feature"],
)
def test_bad_input_raises_type_error_with_the_labelling_text(arguments, message):
    with pytest.raises(TypeError) as caught:
        _quorvane.model_bias_analyzer(*arguments)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "arrays, parameter",
    [
        (([1.0], [1.0], [1.0]), "feature_array"),
        ((ARRAY, [1.0], [1.0]), "ground_truth_array"),
        ((ARRAY, ARRAY, None), "prediction_array"),
    ],
)
def test_non_arrays_are_argument_errors_naming_the_first_bad_parameter(arrays, parameter):
    with pytest.raises(TypeError) as caught:
        _quorvane.model_bias_analyzer(*arrays, 1, 1, 1)
    assert str(caught.value).startswith(f"argument '{parameter}': ")
