"""Results as tables: every kind of result is still the dict (or value) it was, converts to pandas
and Polars with the columns its docstring names and the dict's values in them, puts the
analyzer's text of a group without rows in an `error` column, renders as well-formed HTML with an
SVG chart and no script, and says what to install (on PyPy, what works there) when the library
is missing."""
import html.parser
import json
import math
import pathlib
import pickle
import sys

import numpy
import pytest

import quorvane
import quorvane.noise
from quorvane import optional_libraries, tables
from quorvane.drift.noise import MetricNoise
from quorvane.history.store import History, StoredAnalysis, StoredRun, StoredWindow

from conftest import bits64

ROWS = 400


def same(first, second):
    """Equal values, NaN equal to NaN, bit for bit for floats."""
    if isinstance(first, float) or isinstance(second, float):
        return bits64(float(first)) == bits64(float(second)) or (math.isnan(first) and math.isnan(second))
    return first == second


@pytest.fixture(scope="module")
def columns():
    rng = numpy.random.default_rng(7)
    band = rng.integers(0, 3, ROWS)
    truth = (rng.random(ROWS) < 0.3 + 0.1 * band).astype(numpy.int64)
    prediction = (rng.random(ROWS) < 0.4).astype(numpy.int64)
    return {"band": band, "sex": rng.choice(numpy.array(["f", "m"]), ROWS), "truth": truth,
            "prediction": prediction, "score": rng.normal(size=ROWS)}


def _one_call(c):
    return quorvane.model_bias_analyzer(c["band"], c["truth"], c["prediction"], 1, 1, 1)


def _finalised(c):
    return quorvane.RegressionStatistics.gather(c["score"], c["score"] * 0.5 + 0.1).finalise()


def _by_group(c):
    return quorvane.model_bias_by_group(c["band"], c["truth"], c["prediction"], 1, 1, groups=[2, 0, 7])


def _by_group_statistics(c):
    return quorvane.DataBiasByGroupStatistics.gather([c["sex"], c["band"]], c["truth"], 1).finalise()


def _noise(c):
    half = ROWS // 2
    gather = quorvane.DataBiasStatistics.gather
    return quorvane.noise.check("data-bias", gather(c["band"][:half], c["truth"][:half], 1, 1),
                                gather(c["band"][half:], c["truth"][half:], 1, 1))


def _history(c):
    report = dict(quorvane.DataBiasStatistics.gather(c["band"], c["truth"], 1, 1).finalise())
    errors = {name: 0.01 for name in report}
    run = StoredRun(1, "2024-03-01T00:00:00Z", "weekly", "data.csv", ["quorvane", "run"], "0.1.0", None)
    windows = [StoredWindow(1, "time 1d", 86_400, 172_800, ROWS, 1, True,
                            {"bias": StoredAnalysis("data-bias", {}, b"", report, errors, None)}),
               StoredWindow(2, "time 1d", 172_800, 259_200, 3, 1, False,
                            {"bias": StoredAnalysis("data-bias", {}, b"", None, None, "No deviation")})]
    return History(pathlib.Path("history.sqlite"), 3, windows, {1: run})


RESULTS = {"one call": _one_call, "finalised statistics": _finalised, "by group": _by_group,
           "by-group statistics": _by_group_statistics, "noise check": _noise, "history": _history}


def expected_table(result):
    """The columns and rows each result's table must have, derived from the result itself."""
    if isinstance(result, tables.GroupMetrics):
        return None  # checked by its own tests below
    if isinstance(result, tables.Metrics):
        errors = result.standard_errors
        if errors is None:
            return ["metric", "value"], [(name, value) for name, value in result.items()]
        return ["metric", "value", "standard_error"], [(name, value, errors[name]) for name, value in result.items()]
    if isinstance(result, quorvane.noise.NoiseCheck):
        return (tables.NOISE_COLUMNS,
                [(name, m.baseline, m.latest, m.baseline_error, m.latest_error, m.rule_failed, m.significant,
                  m.undefined, None, m.reason, m.baseline_rows) for name, m in result.metrics.items()])
    rows = []
    for window in result.windows:
        for name, analysis in window.analyses.items():
            facts = (window.start_text, window.end_text, window.start, window.end, window.rows, window.in_baseline,
                     1, "weekly", name, analysis.kind)
            if analysis.report is None:
                rows.append((*facts, None, math.nan, math.nan, analysis.error))
            else:
                rows += [(*facts, metric, value, analysis.errors[metric], None) for metric, value in analysis.report.items()]
    return tables.HISTORY_COLUMNS, rows


@pytest.mark.parametrize("kind", sorted(RESULTS))
def test_every_result_gives_a_table_of_its_own_values(columns, kind):
    result = RESULTS[kind](columns)
    table = result.table()
    assert len(set(table.columns)) == len(table.columns) and all(len(row) == len(table.columns) for row in table.rows)
    expected = expected_table(result)
    if expected is None:
        return
    assert table.columns == expected[0]
    assert len(table.rows) == len(expected[1])
    for row, wanted in zip(table.rows, expected[1]):
        assert all(w is None or same(cell, w) for cell, w in zip(row, wanted)), (row, wanted)


def _missing(cell):
    """None, or the NaN pandas puts in a text column's missing cell."""
    return cell is None or isinstance(cell, float) and math.isnan(cell)


@pytest.mark.parametrize("library", ["pandas", "polars"])
@pytest.mark.parametrize("kind", sorted(RESULTS))
def test_every_result_converts_to_a_dataframe_with_the_table_in_it(columns, kind, library):
    pytest.importorskip(library)
    result = RESULTS[kind](columns)
    table = result.table()
    frame = result.to_pandas() if library == "pandas" else result.to_polars()
    assert list(frame.columns) == table.columns and len(frame) == len(table.rows)
    for name in table.columns:
        for cell, wanted in zip(frame[name].to_list(), table.column(name)):
            assert _missing(cell) if wanted is None else same(cell, wanted), (name, cell, wanted)


def test_results_are_still_the_dicts_they_were(columns):
    """==, indexing, json.dumps and pickling are a dict's; finalised errors survive a pickle."""
    import _quorvane

    one_call, finalised, by_group = _one_call(columns), _finalised(columns), _by_group(columns)
    for result in (one_call, finalised, by_group):
        plain = {key: dict(value) if isinstance(value, dict) else value for key, value in result.items()}
        assert isinstance(result, dict) and result == plain and json.dumps(result) == json.dumps(plain)
        again = pickle.loads(pickle.dumps(result))
        assert json.dumps(again) == json.dumps(result) and type(again) is type(result)
    assert one_call == _quorvane.model_bias_analyzer(columns["band"], columns["truth"], columns["prediction"], 1, 1, 1)
    assert one_call.standard_errors is None
    statistics = quorvane.RegressionStatistics.gather(columns["score"], columns["score"] * 0.5 + 0.1)
    assert json.dumps(pickle.loads(pickle.dumps(finalised)).standard_errors) == json.dumps(statistics.standard_errors())
    assert by_group[7] == "no deviaton"


def test_a_group_table_gives_rows_rates_metrics_and_the_analyzers_text(columns):
    """Rows and rates of the one pass equal those the statistics records hold; a group without rows
    has NaN metrics and the analyzer's text, verbatim, in `error`."""
    result = _by_group(columns)
    table = result.table()
    names = list(result[2])
    assert table.columns == ["group", "rows", "ground_truth_positive_rate", "prediction_positive_rate", *names,
                             "error"]
    by_group = dict(zip(table.column("group"), table.rows))
    counts = numpy.bincount(columns["band"], minlength=8)
    statistics = quorvane.ModelBiasByGroupStatistics.gather(columns["band"], columns["truth"], columns["prediction"],
                                                            1, 1).finalise(groups=[2, 0, 7])
    for group, row in by_group.items():
        assert row[1] == counts[group] == statistics.summaries[group]["rows"]
        assert all(same(a, b) for a, b in zip(row[1:4], statistics.summaries[group].values()))
    assert by_group[2][1] and math.isclose(by_group[2][2], columns["truth"][columns["band"] == 2].mean())
    absent = by_group[7]
    assert absent[-1] == "no deviaton" and all(math.isnan(cell) for cell in absent[2:-1])
    assert by_group[0][-1] is None and all(same(by_group[0][4 + i], result[0][name]) for i, name in enumerate(names))


def test_by_group_statistics_put_each_error_beside_its_metric_and_split_intersections(columns):
    result = _by_group_statistics(columns)
    table = result.table()
    assert table.columns[:2] == ["group[0]", "group[1]"] and table.columns[2:4] == ["rows", "ground_truth_positive_rate"]
    assert table.columns[4:6] == ["ClassImbalance", "ClassImbalance_standard_error"]
    for row, (group, metrics) in zip(table.rows, result.items()):
        assert row[:2] == group
        assert same(row[5], metrics.standard_errors["ClassImbalance"])


def test_a_group_table_converts_with_the_text_in_the_error_column(columns):
    pandas = pytest.importorskip("pandas")
    frame = _by_group(columns).to_pandas()
    assert frame.loc[frame["group"] == 7, "error"].tolist() == ["no deviaton"]
    assert pandas.isna(frame.loc[frame["group"] == 7, "DisparateImpact"]).all()
    assert frame["rows"].tolist() == numpy.bincount(columns["band"], minlength=8)[[2, 0, 7]].tolist()


class _Tags(html.parser.HTMLParser):
    """The tags of a document, checking every element is closed in order."""

    VOID = {"br", "wbr", "img", "meta", "hr", "input"}

    def __init__(self):
        super().__init__()
        self.open, self.seen = [], []

    def handle_starttag(self, tag, attrs):
        self.seen.append(tag)
        if tag not in self.VOID:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.seen.append(tag)

    def handle_endtag(self, tag):
        assert self.open and self.open.pop() == tag, f"</{tag}> closes {self.open[-1:] or 'nothing'}"


@pytest.mark.parametrize("kind", sorted(RESULTS))
def test_a_result_renders_as_a_table_and_a_chart_without_script(columns, kind):
    result = RESULTS[kind](columns)
    page = result._repr_html_()
    parser = _Tags()
    parser.feed(page)
    parser.close()
    assert parser.open == []
    assert "table" in parser.seen and "svg" in parser.seen and "script" not in parser.seen
    assert "<script" not in page.lower() and "javascript:" not in page.lower()
    if kind in ("finalised statistics", "noise check"):
        assert "path" in parser.seen  # the error bars


def test_values_that_are_not_finite_are_named_and_not_drawn():
    chart = tables.Metrics({"a": math.nan, "b": math.inf, "c": 0.5}, standard_errors={"c": 0.1})._repr_html_()
    assert chart.count("<rect") == 1 and ">nan<" in chart and ">inf<" in chart


@pytest.mark.parametrize("on_pypy", [False, True])
@pytest.mark.parametrize("library, convert", [("pandas", "to_pandas"), ("polars", "to_polars")])
def test_a_missing_library_is_named_with_what_to_do(monkeypatch, columns, library, convert, on_pypy):
    monkeypatch.setitem(sys.modules, library, None)  # the import fails, as where it is not installed
    monkeypatch.setattr(optional_libraries, "ON_PYPY", on_pypy)
    with pytest.raises(ImportError) as raised:
        getattr(_one_call(columns), convert)()
    message = str(raised.value)
    assert f"{convert}() needs {library}" in message and f"pip install {library}" in message
    assert "json.dumps" in message
    if on_pypy:
        assert "no wheels for PyPy" in message and "CSV" in message and "NumPy arrays" in message
    else:
        assert "not installed" in message and "PyPy" not in message


def test_a_pandas_series_without_pyarrow_is_refused_with_what_to_pass(monkeypatch):
    pandas = pytest.importorskip("pandas")
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ImportError, match=r"dtype bool needs pyarrow.*pip install pyarrow.*to_numpy\(dtype=\"int64\"\)"):
        quorvane.data_bias_analyzer(pandas.Series([True, False, True]), numpy.array([1, 0, 1]), 1, 1)


def test_the_example_of_docs_tables_runs():
    pytest.importorskip("pandas")
    text = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "tables.md").read_text()
    blocks = [block.split("\n", 1)[1] for block in text.split("```")[1::2] if block.startswith("python\n")]
    assert blocks
    for block in blocks:
        exec(compile(block, "docs/tables.md", "exec"), {})


def test_model_bias_by_group_beyond_one_exact_gather_gives_the_same_metrics_rows_and_rates(monkeypatch, columns):
    """Past GATHER_EXACT_ROWS the one pass gives the metrics and the data-bias gathers the rows
    and rates: the same result and table as the gathered records give."""
    from quorvane.analyses import feature_groups

    gathered = _by_group(columns)
    monkeypatch.setattr(feature_groups, "GATHER_EXACT_ROWS", 0)
    one_pass = _by_group(columns)
    assert json.dumps(one_pass) == json.dumps(gathered)
    assert json.dumps(one_pass.summaries, default=str) == json.dumps(gathered.summaries, default=str)
    assert one_pass.table().columns == gathered.table().columns
