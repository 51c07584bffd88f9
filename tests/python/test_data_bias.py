"""data_bias_analyzer: the seven pre-training bias metrics of facet a against facet d."""
import math

import numpy
import pytest

import _quorvane

KEYS = [
    "ClassImbalance",
    "DifferenceInProportionOfLabels",
    "KlDivergence",
    "JsDivergence",
    "LpNorm",
    "TotalVarationDistance",
    "KolmorogvSmirnov",
]

f32 = numpy.float32


def facets(facet_a_truth, facet_d_truth):
    """Feature and ground-truth 0/1 arrays whose facets hold exactly the given ground truth."""
    feature = numpy.array([1.0] * len(facet_a_truth) + [0.0] * len(facet_d_truth))
    truth = numpy.array(list(facet_a_truth) + list(facet_d_truth), dtype=numpy.float64)
    return feature, truth


def analyze(facet_a_truth, facet_d_truth):
    feature, truth = facets(facet_a_truth, facet_d_truth)
    return _quorvane.data_bias_analyzer(feature, truth, 1, 1)


def is_float32(value):
    return isinstance(value, float) and (math.isnan(value) or float(f32(value)) == value)


@numpy.errstate(divide="ignore", invalid="ignore")  # IEEE results are the point
def reference(facet_a_truth, facet_d_truth):
    """The metrics computed step by step in 32-bit floats, in the stated order."""
    n_a, n_d = f32(len(facet_a_truth)), f32(len(facet_d_truth))
    q_a = f32(sum(facet_a_truth)) / n_a
    q_d = f32(sum(facet_d_truth)) / n_d
    one, half = f32(1.0), f32(0.5)
    o_a, o_d = f32(sum(facet_a_truth)), f32(sum(facet_d_truth))
    z_a, z_d = n_a - o_a, n_d - o_d
    m = half * (q_a + q_d)

    def k(q):
        return q * numpy.log(q / m) + (one - q) * numpy.log((one - q) / (one - m))

    gap = q_a - q_d
    other_gap = (one - q_a) - (one - q_d)
    return {
        "ClassImbalance": abs(n_a - n_d) / f32(len(facet_a_truth) + len(facet_d_truth)),
        "DifferenceInProportionOfLabels": gap,
        "KlDivergence": q_a * numpy.log(q_a / q_d) + (one - q_a) * numpy.log((one - q_a) / (one - q_d)),
        "JsDivergence": half * (k(q_a) + k(q_d)),
        "LpNorm": numpy.sqrt(gap * gap + other_gap * other_gap),
        "TotalVarationDistance": abs(gap),
        "KolmorogvSmirnov": min(abs(z_a / n_a - z_d / n_d), abs(o_a / n_a - o_d / n_d)),
    }


def test_worked_example_to_six_decimals():
    metrics = analyze([1, 1, 0, 0], [1, 0, 0, 0])
    assert sorted(metrics) == sorted(KEYS)
    expected = {
        "ClassImbalance": 0.0,
        "DifferenceInProportionOfLabels": 0.25,
        "KlDivergence": 0.143841,
        "JsDivergence": 0.033822,
        "LpNorm": 0.353553,
        "TotalVarationDistance": 0.25,
        "KolmorogvSmirnov": 0.25,
    }
    for key, value in expected.items():
        assert metrics[key] == pytest.approx(value, abs=5e-7), key
    assert all(is_float32(value) for value in metrics.values())


def test_returns_exactly_the_seven_keys_as_python_floats():
    metrics = analyze([1, 0, 1], [0, 0, 1, 1])
    assert sorted(metrics) == sorted(KEYS)
    assert all(type(value) is float for value in metrics.values())


@pytest.mark.parametrize("sizes", [(3, 1), (1, 3)])
def test_class_imbalance_is_a_magnitude(sizes):
    a, d = sizes
    metrics = analyze([1, 0, 1][:a], [0, 1, 1][:d])
    assert metrics["ClassImbalance"] == 0.5


def test_equal_proportions_give_zero_except_class_imbalance():
    metrics = analyze([1, 0, 0, 1], [1, 0])
    assert metrics["ClassImbalance"] == float(f32(2) / f32(6))
    for key in KEYS[1:]:
        assert metrics[key] == 0.0, key


def test_difference_in_proportion_keeps_its_sign():
    assert analyze([1, 0, 0, 0], [1, 1, 0, 0])["DifferenceInProportionOfLabels"] == -0.25
    assert analyze([1, 1, 0, 0], [1, 0, 0, 0])["DifferenceInProportionOfLabels"] == 0.25


@pytest.mark.parametrize(
    "facet_a, facet_d",
    [([0, 0], [1, 0]), ([1, 1], [1, 0]), ([1, 0], [0, 0, 0]), ([1, 0], [1, 1])],
    ids=["a-no-positives", "a-only-positives", "d-no-positives", "d-only-positives"],
)
def test_facet_without_one_outcome_gives_non_finite_divergences_not_an_error(facet_a, facet_d):
    metrics = analyze(facet_a, facet_d)
    assert not math.isfinite(metrics["KlDivergence"])
    assert not math.isfinite(metrics["JsDivergence"])
    for key in ("ClassImbalance", "DifferenceInProportionOfLabels", "LpNorm", "TotalVarationDistance",
                "KolmorogvSmirnov"):
        assert math.isfinite(metrics[key]), key


def test_kolmogorov_smirnov_is_the_smaller_of_the_two_rounded_gaps():
    # zeros: |1 - 2/3| rounds to 0.3333333; ones: |0 - 1/3| rounds to 0.33333334
    metrics = analyze([0], [1, 0, 0])
    assert metrics["KolmorogvSmirnov"] == float(f32(1) - f32(2) / f32(3))
    assert metrics["KolmorogvSmirnov"] < float(f32(1) / f32(3))


@pytest.mark.parametrize("seed", range(6))
def test_matches_the_32_bit_formulas_on_random_facets(seed):
    generator = numpy.random.default_rng(seed)
    facet_a = list(generator.integers(0, 2, size=int(generator.integers(5, 400))))
    facet_d = list(generator.integers(0, 2, size=int(generator.integers(5, 400))))
    metrics = analyze(facet_a, facet_d)
    expected = reference(facet_a, facet_d)
    for key in KEYS:
        if key in ("KlDivergence", "JsDivergence"):
            # the logarithm may differ by an ulp between math libraries
            assert metrics[key] == pytest.approx(float(expected[key]), rel=4e-6, abs=1e-7), key
        else:
            assert metrics[key] == float(expected[key]), key


@pytest.mark.parametrize("feature", [[1.0, 1.0, 1.0], [0.0, 0.0], []], ids=["all-a", "all-d", "empty"])
def test_an_empty_facet_raises_no_deviation(feature):
    truth = numpy.array([1.0, 0.0, 1.0][: len(feature)])
    with pytest.raises(TypeError) as caught:
        _quorvane.data_bias_analyzer(numpy.array(feature), truth, 1, 1)
    assert str(caught.value) == "No deviation"


@pytest.mark.parametrize(
    "feature, truth, feature_label, truth_label, message",
    [
        ([1.0, 0.0, 1.0], [1.0, 1.0], 1, 1, "Arrays have different lengths"),
        ([1.0, 0.0], [1.0, 0.0, 0.0], 1, 1, "Arrays have different lengths"),
        ([], [1.0], 1, 1, "Arrays have different lengths"),
        ([1.0, 0.0], [], 1, 1, "Arrays have different lengths"),
        # one facet only, but the lengths are reported first
        ([1.0, 1.0], [1.0, 0.0, 1.0], 1, 1, "Arrays have different lengths"),
        # labelling errors come before the lengths
        ([1.0, 0.0], ["a", "b", "c"], 1, 1, "string"),
        ([1.0, 0.0, 1.0], [1.0, 0.0], "1", 1, "float"),
    ],
    ids=["longer-feature", "longer-truth", "empty-feature", "empty-truth", "one-facet", "truth-labelling-first",
         "feature-labelling-first"],
)
def test_arrays_of_different_lengths_are_refused(feature, truth, feature_label, truth_label, message):
    with pytest.raises(TypeError) as caught:
        _quorvane.data_bias_analyzer(numpy.array(feature), numpy.array(truth), feature_label, truth_label)
    assert type(caught.value) is TypeError
    assert str(caught.value) == message


def test_feature_labels_select_facet_a_by_label_or_threshold():
    ages = numpy.array([23.0, 41.0, 35.0, 62.0, 19.0, 50.0])
    approved = numpy.array(["yes", "no", "yes", "yes", "no", "no"])
    metrics = _quorvane.data_bias_analyzer(ages, approved, 40.0, "yes")
    # facet a: ages 41, 62, 50 -> no, yes, no; facet d: 23, 35, 19 -> yes, yes, no
    assert metrics["DifferenceInProportionOfLabels"] == float(f32(1) / f32(3) - f32(2) / f32(3))


ARRAY = numpy.array([1.0, 0.0])


@pytest.mark.parametrize(
    "arguments, exception, message",
    [
        ((ARRAY, numpy.array(["a", "b"]), 1, 1), TypeError, "string"),
        ((numpy.array(["a", "b"]), ARRAY, 1.0, 1), TypeError, "string"),
        ((ARRAY, ARRAY, 1, "1"), TypeError, "float"),
        ((ARRAY, numpy.array(1.0), 1, 1), TypeError, "TypeError: iteration over a 0-d array"),
        ((numpy.array("a"), ARRAY, "a", 1), TypeError, "TypeError: iteration over a 0-d array"),
    ],
    ids=["text-truth-int-label", "text-feature-float-label", "numeric-truth-str-label", "0d-truth", "0d-feature"],
)
def test_bad_input_raises_type_error_with_the_labelling_text(arguments, exception, message):
    with pytest.raises(exception) as caught:
        _quorvane.data_bias_analyzer(*arguments)
    assert type(caught.value) is exception
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "arguments, parameter",
    [
        (([1.0, 0.0], [1.0, 0.0], 1, 1), "feature_array"),
        ((ARRAY, (1.0, 0.0), 1, 1), "ground_truth_array"),
        (([1.0], "x", 1, 1), "feature_array"),
    ],
)
def test_non_arrays_are_argument_errors_naming_the_first_bad_parameter(arguments, parameter):
    with pytest.raises(TypeError) as caught:
        _quorvane.data_bias_analyzer(*arguments)
    assert str(caught.value).startswith(f"argument '{parameter}': ")
