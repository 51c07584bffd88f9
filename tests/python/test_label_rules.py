"""How a label labels its column: the module's own rule (equality on a two-valued column, a threshold
otherwise), or one chosen by name ("equal", "at_least") in the package and in a monitor; and the
line that says which rule labelled each column, in the summary and on standard output."""
import html
import json

import numpy
import pytest

import _quorvane
import quorvane
from quorvane.command import cli

CODES = numpy.array([1, 2, 3, 4, 2, 2, 1, 3, 4, 4, 2, 1] * 50, dtype=numpy.int64)  # a four-valued code
SCORES = numpy.linspace(100.0, 200.0, CODES.size)
PREDICTED = SCORES[::-1].copy()


def indicator(values, label, rule):
    return ((values >= label) if rule == "at_least" else (values == label)).astype(numpy.int64)


@pytest.mark.parametrize("facet_rule, truth_rule", [("equal", None), ("at_least", None), ("equal", "at_least"),
                                                    (None, "equal")])
def test_a_chosen_rule_gives_the_module_on_the_indicator_column(facet_rule, truth_rule):
    feature = CODES if facet_rule is None else indicator(CODES, 2, facet_rule)
    truth = SCORES if truth_rule is None else indicator(SCORES, 150.0, truth_rule)
    expected = _quorvane.data_bias_analyzer(feature, truth, 2 if facet_rule is None else 1,
                                            150.0 if truth_rule is None else 1)
    got = quorvane.data_bias_analyzer(CODES, SCORES, 2, 150.0, facet_rule=facet_rule, ground_truth_rule=truth_rule)
    assert json.dumps(got) == json.dumps(expected)
    expected = _quorvane.model_bias_analyzer(feature, truth, indicator(PREDICTED, 150.0, "at_least"),
                                             2 if facet_rule is None else 1, 150.0 if truth_rule is None else 1, 1)
    got = quorvane.model_bias_analyzer(CODES, SCORES, PREDICTED, 2, 150.0, 150.0, facet_rule=facet_rule,
                                       ground_truth_rule=truth_rule, prediction_rule="at_least")
    assert json.dumps(got) == json.dumps(expected)


def test_equality_on_a_many_valued_code_is_not_its_threshold():
    default = quorvane.data_bias_analyzer(CODES, SCORES, 2, 150.0)
    equal = quorvane.data_bias_analyzer(CODES, SCORES, 2, 150.0, facet_rule="equal")
    assert default["ClassImbalance"] != equal["ClassImbalance"]


def test_the_by_group_analyses_take_rules_for_their_labels():
    expected = _quorvane.data_bias_analyzer(indicator(CODES, 3, "equal"), indicator(SCORES, 120.0, "equal"), 1, 1)
    got = quorvane.data_bias_by_group(CODES, SCORES.round(), 120.0, ground_truth_rule="equal")
    assert got[3]["ClassImbalance"] == expected["ClassImbalance"]


def test_a_missing_value_stays_missing_under_a_rule():
    scores = SCORES.copy()
    scores[7] = numpy.nan
    with pytest.raises(quorvane.MissingValueError, match="ground_truth_array"):
        quorvane.data_bias_analyzer(CODES, scores, 2, 150.0, ground_truth_rule="at_least")
    dropped = quorvane.data_bias_analyzer(CODES, scores, 2, 150.0, ground_truth_rule="at_least", missing="drop")
    kept = numpy.arange(CODES.size) != 7
    assert dropped == quorvane.data_bias_analyzer(CODES[kept], SCORES[kept], 2, 150.0, ground_truth_rule="at_least")


@pytest.mark.parametrize("rule, label, error, fragment", [
    ("eq", 2, ValueError, 'must be "equal" or "at_least"'),
    ("at_least", "female", TypeError, '"at_least" compares numbers'),
])
def test_a_rule_that_cannot_apply_is_refused(rule, label, error, fragment):
    feature = numpy.array(["female", "male"] * 10) if isinstance(label, str) else CODES
    with pytest.raises(error, match=fragment):
        quorvane.data_bias_analyzer(feature, SCORES[:feature.size], label, 150.0, facet_rule=rule)


MONITOR = """\
name = "rules"
output = "out"
baseline = "baseline"

[data]
path = "data.csv"

[analyses.data-bias]
feature = "code"
ground_truth = "score"
facet = 2
ground_truth_label = 150.0
{rules}

[[checks]]
analysis = "data-bias"
"""


def _monitor(root, rules=""):
    lines = ["code,score"] + [f"{code},{score!r}" for code, score in zip(CODES.tolist(), SCORES.tolist())]
    (root / "data.csv").write_text("\n".join(lines) + "\n")
    (root / "monitor.toml").write_text(MONITOR.format(rules=rules))
    return root / "monitor.toml"


@pytest.mark.parametrize("rules, facet_text, class_imbalance", [
    ("", "facet a: code ≥ 2 (a threshold: the column does not hold exactly two values)",
     _quorvane.data_bias_analyzer(CODES, SCORES, 2, 150.0)["ClassImbalance"]),
    ('facet_rule = "equal"', 'facet a: code == 2 (chosen: facet_rule = "equal")',
     _quorvane.data_bias_analyzer(indicator(CODES, 2, "equal"), SCORES, 1, 150.0)["ClassImbalance"]),
])
def test_a_monitor_says_how_it_labelled_each_column(tmp_path, capsys, rules, facet_text, class_imbalance):
    monitor = _monitor(tmp_path, rules)
    assert cli.main(["run", str(monitor), "--create"]) == 0
    assert cli.main(["run", str(monitor), "--html", str(tmp_path / "page.html")]) == 0
    assert html.escape(facet_text, quote=True) in (tmp_path / "page.html").read_text()
    out = capsys.readouterr().out
    summary = json.loads((tmp_path / "out" / "summary.json").read_text())
    labels = summary["data"]["analyses"]["data-bias"]["labels"]
    assert labels["facet"]["text"] == facet_text
    assert labels["ground_truth_label"]["text"] == ("positive: score ≥ 150.0 (a threshold: the column does not "
                                                    "hold exactly two values)")
    assert f"Labels of data-bias: {facet_text}; positive: score ≥ 150.0" in out
    report = json.loads((tmp_path / "out" / "reports" / "data-bias.json").read_text())
    assert report["ClassImbalance"] == class_imbalance


def test_a_baseline_labelled_by_another_rule_is_refused(tmp_path, capsys):
    monitor = _monitor(tmp_path)
    assert cli.main(["run", str(monitor), "--create"]) == 0
    _monitor(tmp_path, 'facet_rule = "equal"')
    capsys.readouterr()
    assert cli.main(["run", str(monitor)]) == 2
    assert "data-bias rule facet: baseline None, this run 'equal'" in capsys.readouterr().err


@pytest.mark.parametrize("rules, fragment", [
    ('facet_rule = "eq"', 'analyses.data-bias.facet_rule: must be "equal" or "at_least"'),
    ('ground_truth_rule = 1', "analyses.data-bias.ground_truth_rule"),
])
def test_a_monitor_rule_that_cannot_apply_is_an_input_error(tmp_path, capsys, rules, fragment):
    assert cli.main(["run", str(_monitor(tmp_path, rules)), "--create"]) == 2
    assert fragment in capsys.readouterr().err
