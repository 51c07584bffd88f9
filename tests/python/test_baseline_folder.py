"""A baseline folder is written whole with what it measured, keeps the baseline it replaced, and
names every way a run's configuration differs from it."""
import json

from quorvane.files.baseline_folder import FORMAT, MANIFEST, differences, read_manifest, write_baseline

MEASURED = {"data-bias": {"columns": {"feature": "sex", "ground_truth": "score"},
                          "labels": {"facet": 2, "ground_truth_label": 140.0}, "options": {}, "rows": 132}}


def _report(value):
    return {"data-bias.json": json.dumps({"ClassImbalance": value}).encode(), "data-bias.statistics": b"record"}


def test_a_new_baseline_keeps_the_one_it_replaced(tmp_path):
    folder = tmp_path / "baseline"
    write_baseline(folder, _report(0.25), MEASURED, "0.1.0")
    write_baseline(folder, _report(0.5), MEASURED, "0.1.0")
    write_baseline(folder, _report(0.75), MEASURED, "0.1.0")
    assert sorted(path.name for path in folder.iterdir()) == [
        MANIFEST, "data-bias.json", "data-bias.statistics", "previous"]
    assert json.loads((folder / "data-bias.json").read_text()) == {"ClassImbalance": 0.75}
    assert json.loads((folder / "previous" / "data-bias.json").read_text()) == {"ClassImbalance": 0.5}
    assert not (folder / "previous" / "previous").exists()  # one generation
    assert read_manifest(folder) == {"quorvane": "0.1.0", "format": FORMAT, "analyses": MEASURED}


def test_a_baseline_from_before_manifests_has_none(tmp_path):
    (tmp_path / "data-bias.json").write_text("{}")
    assert read_manifest(tmp_path) is None


def test_every_difference_of_configuration_is_named():
    current = {"data-bias": {**MEASURED["data-bias"], "labels": {"facet": 1, "ground_truth_label": 140.0},
                             "rows": 500},
               "regression": {"columns": {}, "labels": {}, "options": {}}}
    assert differences(MEASURED, current) == [
        "data-bias label facet: baseline 2, this run 1",
        "the baseline has no regression analysis",
    ]
    # rows may differ; an integer label equal to the stored float label is the same label
    same = {"data-bias": {**MEASURED["data-bias"], "labels": {"facet": 2.0, "ground_truth_label": 140},
                          "rows": 7}}
    assert differences(MEASURED, same) == []
