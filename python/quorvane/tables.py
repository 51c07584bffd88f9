"""Results as tables: every result of the package converts to a pandas or Polars DataFrame in one
call and shows in a notebook as a table with a small bar chart.

- ``Metrics``: the metric dict of an analysis (``quorvane.data_bias_analyzer`` and the others, the
  engines' functions, ``finalise()`` of statistics). It *is* the dict it always was (``==``,
  indexing, ``json.dumps`` and pickling are a dict's); finalised statistics also carry their
  standard errors. Table: ``metric``, ``value`` and, where known, ``standard_error``.
- ``GroupMetrics``: the result of every group of a feature (``quorvane.data_bias_by_group``,
  ``model_bias_by_group``, ``finalise()`` of by-group statistics): a dict from each group to its
  ``Metrics``, or to the analyzer's own text ("No deviation", "no deviaton", spelt so) for a group
  whose facet or rest is empty. Table: a row per group with its ``rows`` (facet a), the positive
  rates of its ground truth and predictions, each metric (with ``<metric>_standard_error`` beside
  it where known), and ``error``: the analyzer's text, verbatim, where the group has no metrics
  (their cells are NaN).
- ``NoiseCheck`` (``quorvane.noise``): a row per compared metric with both values, both errors,
  the rule's and the noise test's verdicts, its state and the reason.
- ``History`` (``quorvane.history.read_history``): a row per window, analysis and metric.

``to_pandas()`` and ``to_polars()`` import their library when called: where it is missing, an
``ImportError`` says what to install (on PyPy, that neither has a wheel there, and what works).
``_repr_html_`` is what Jupyter shows: an HTML table and an inline SVG bar chart of the values
with their standard errors, without script.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, ClassVar, Dict, Hashable, List, Mapping, Optional, Tuple, Union

from .optional_libraries import import_optional

if TYPE_CHECKING:
    from .drift.noise import NoiseCheck
    from .history.store import History

__all__ = ["Bar", "BarGroup", "Table", "Tabular", "Metrics", "GroupMetrics"]


@dataclass(frozen=True)
class Bar:
    """One bar of a table's chart: its label, its value, its standard error (NaN: none drawn) and
    how it is drawn ("value"; "baseline", hollow; or a state's class: "pass", "fail", "noise",
    "undefined")."""

    label: str
    value: float
    error: float = math.nan
    style: str = "value"


@dataclass(frozen=True)
class BarGroup:
    """Bars drawn on one scale, under a title (empty for a single group)."""

    title: str
    bars: List[Bar]


@dataclass(frozen=True)
class Table:
    """A result as a table: its title, its column names, its rows (a tuple per row, in column
    order; NaN in a value cell that has no value) and the bars its chart draws."""

    title: str
    columns: List[str]
    rows: List[Tuple[Any, ...]]
    chart: List[BarGroup]

    def column(self, name: str) -> List[Any]:
        """The cells of the column ``name``, top to bottom."""
        index = self.columns.index(name)
        return [row[index] for row in self.rows]

    def to_pandas(self, without: str = "use the result as it is") -> Any:
        """The table as a pandas DataFrame; ``without`` is what the ``ImportError`` offers instead
        where pandas is missing."""
        pandas = import_optional("pandas", "to_pandas()", without)
        return pandas.DataFrame({name: self.column(name) for name in self.columns}, columns=self.columns)

    def to_polars(self, without: str = "use the result as it is") -> Any:
        """The table as a Polars DataFrame; ``without`` as in ``to_pandas``."""
        polars = import_optional("polars", "to_polars()", without)
        # strict=False: a column of mixed numbers (group values 1 and 2.5) becomes one number type.
        return polars.DataFrame({name: self.column(name) for name in self.columns}, strict=False)

    def to_html(self) -> str:
        """The table in HTML, with its chart (``quorvane.reports.notebook``)."""
        from .reports.notebook import render

        return render(self)


class Tabular:
    """A result with a table: ``table()`` gives it; ``to_pandas()``, ``to_polars()`` and
    ``_repr_html_`` (what a notebook shows) convert it."""

    __slots__ = ()
    # What the ImportError of a missing library offers instead.
    _without_tables: ClassVar[str] = "use the result as it is"

    def table(self) -> Table:
        """The result as a ``Table``."""
        raise NotImplementedError

    def to_pandas(self) -> Any:
        """The result as a pandas DataFrame (the columns of ``table()``); ``ImportError`` saying
        what to install where pandas is missing."""
        return self.table().to_pandas(self._without_tables)

    def to_polars(self) -> Any:
        """The result as a Polars DataFrame (the columns of ``table()``); ``ImportError`` saying
        what to install where Polars is missing."""
        return self.table().to_polars(self._without_tables)

    def _repr_html_(self) -> str:
        return self.table().to_html()


_AS_DICT = "use the result as the dict it is (json.dumps writes it)"

ErrorSource = Union[Mapping[str, float], Callable[[], Mapping[str, float]]]


class Metrics(Dict[str, float], Tabular):
    """The metric dict of an analysis, as a table too. ``standard_errors`` is None where the
    result has none (the one-call functions); finalised statistics give theirs, computed when
    first asked for."""

    _without_tables = _AS_DICT

    def __init__(self, values: Mapping[str, float] = {}, *, standard_errors: Optional[ErrorSource] = None,
                 title: str = "metrics") -> None:
        super().__init__(values)
        self._errors_source = standard_errors
        self._errors: Optional[Dict[str, float]] = None
        self.title = title

    @property
    def standard_errors(self) -> Optional[Dict[str, float]]:
        """The standard error of every metric, under the same keys; None when not known."""
        if self._errors is None and self._errors_source is not None:
            source = self._errors_source
            self._errors = dict(source() if callable(source) else source)
        return self._errors

    def table(self) -> Table:
        """A row per metric: ``metric``, ``value`` and, where known, ``standard_error``."""
        errors = self.standard_errors
        if errors is None:
            return Table(self.title, ["metric", "value"], [(name, float(value)) for name, value in self.items()],
                         [BarGroup("", [Bar(name, float(value)) for name, value in self.items()])])
        rows = [(name, float(value), float(errors.get(name, math.nan))) for name, value in self.items()]
        return Table(self.title, ["metric", "value", "standard_error"], rows,
                     [BarGroup("", [Bar(name, value, error) for name, value, error in rows])])


def group_summary(kind: str, fields: Mapping[str, Any]) -> Dict[str, Any]:
    """A group's rows (its facet a) and the positive rates of its ground truth (and, for model
    bias, of its predictions), from the fields of its statistics record
    (``quorvane._native.record_fields``) as the analysis' data summary reads them."""
    from .analyses.kinds import ANALYSIS_KINDS  # imports the statistics, which import this module

    summary = ANALYSIS_KINDS[kind].summary(fields)
    facts: Dict[str, Any] = {"rows": int(summary["facet_a_rows"])}
    for rate in ("ground_truth_positive_rate", "prediction_positive_rate"):
        if rate in summary:
            facts[rate] = float(summary[rate]["facet_a"])
    return facts


def _group_columns(groups: List[Hashable]) -> List[str]:
    """``group``, or ``group[i]`` for each feature of an intersection (groups as tuples)."""
    widths = {len(group) for group in groups if isinstance(group, tuple)}
    if len(widths) == 1 and all(isinstance(group, tuple) for group in groups):
        return [f"group[{i}]" for i in range(widths.pop())]
    return ["group"]


def _group_label(group: Hashable) -> str:
    return ", ".join(map(str, group)) if isinstance(group, tuple) else str(group)


class GroupMetrics(Dict[Hashable, Union[Metrics, str]], Tabular):
    """The result of every group of a feature: each group's ``Metrics``, or the analyzer's text
    where its facet or rest is empty, as a table too. ``summaries`` holds each group's rows and
    positive rates (see ``group_summary``), where known."""

    _without_tables = _AS_DICT

    def __init__(self, results: Mapping[Hashable, Union[Mapping[str, float], str]] = {}, *,
                 summaries: Optional[Mapping[Hashable, Mapping[str, Any]]] = None,
                 title: str = "metrics by group") -> None:
        super().__init__((group, result if isinstance(result, (str, Metrics)) else Metrics(result))
                         for group, result in results.items())
        self.summaries: Dict[Hashable, Dict[str, Any]] = {
            group: dict(summary) for group, summary in (summaries or {}).items()}
        self.title = title

    def table(self) -> Table:
        """A row per group: its value (``group``, or ``group[i]`` for each feature of an
        intersection), ``rows`` and the positive rates where known, each metric (followed by
        ``<metric>_standard_error`` where known), and ``error``: the analyzer's text where the
        group has no metrics (NaN in their cells), None elsewhere."""
        groups = list(self)
        group_columns = _group_columns(groups)
        summary_names = list(dict.fromkeys(name for group in groups for name in self.summaries.get(group, {})))
        metrics = [result for result in self.values() if isinstance(result, Metrics)]
        names = list(dict.fromkeys(name for result in metrics for name in result))
        with_errors = any(result.standard_errors is not None for result in metrics)
        value_columns = [column for name in names
                         for column in ([name, f"{name}_standard_error"] if with_errors else [name])]
        rows: List[Tuple[Any, ...]] = []
        for group, result in self.items():
            cells: List[Any] = list(group) if isinstance(group, tuple) and len(group_columns) > 1 else [group]
            summary = self.summaries.get(group, {})
            cells += [summary.get(name, math.nan) for name in summary_names]
            errors = result.standard_errors if isinstance(result, Metrics) else None
            for name in names:
                value = float(result.get(name, math.nan)) if isinstance(result, Metrics) else math.nan
                cells.append(value)
                if with_errors:
                    cells.append(math.nan if errors is None else float(errors.get(name, math.nan)))
            cells.append(result if isinstance(result, str) else None)
            rows.append(tuple(cells))
        columns = [*group_columns, *summary_names, *value_columns, "error"]
        chart = []
        for name in names:
            value_at, error_at = columns.index(name), columns.index(f"{name}_standard_error") if with_errors else -1
            chart.append(BarGroup(name, [Bar(_group_label(group), row[value_at],
                                             row[error_at] if with_errors else math.nan)
                                         for group, row in zip(groups, rows)]))
        return Table(self.title, columns, rows, chart)


# ----------------------------------------------------------------------------- checks and histories

NOISE_COLUMNS = ["metric", "baseline", "latest", "baseline_error", "latest_error", "rule_failed", "significant",
                 "undefined", "state", "reason", "baseline_rows"]


def noise_table(check: "NoiseCheck") -> Table:
    """A noise check's table: a row per compared metric (``NOISE_COLUMNS``; ``state`` as the
    command words it, ``baseline_rows`` the rows a scaled baseline was measured on, else None);
    its chart draws each metric's baseline (hollow) and latest value, coloured by its state, with
    their standard errors."""
    from .drift.states import STATE_WORDS, metric_state

    rows: List[Tuple[Any, ...]] = []
    chart = []
    for name, metric in check.metrics.items():
        words = STATE_WORDS[metric_state(metric.rule_failed, metric.significant, metric.undefined)]
        rows.append((name, metric.baseline, metric.latest, metric.baseline_error, metric.latest_error,
                     metric.rule_failed, metric.significant, metric.undefined, words.word, metric.reason,
                     metric.baseline_rows))
        chart.append(BarGroup(name, [Bar("baseline", metric.baseline, metric.baseline_error, "baseline"),
                                     Bar("latest", metric.latest, metric.latest_error, words.css)]))
    return Table(f"{check.kind} check, z = {check.z:g}", list(NOISE_COLUMNS), rows, chart)


HISTORY_COLUMNS = ["window_start", "window_end", "start_seconds", "end_seconds", "rows", "in_baseline", "run",
                   "monitor", "analysis", "kind", "metric", "value", "standard_error", "error"]


def history_table(history: "History") -> Table:
    """A history's table: a row per window (by start), analysis and metric (``HISTORY_COLUMNS``,
    named as in the history's ``window_metrics`` view; the seconds None for row windows), and one
    row with ``metric`` None and the analysis' ``error`` where the window's rows did not finalise.
    Its chart draws each analysis' metrics window by window."""
    rows: List[Tuple[Any, ...]] = []
    chart: Dict[Tuple[str, str], List[Bar]] = {}
    for window in history.windows:
        run = history.runs.get(window.run)
        seconds = (None, None) if window.by_rows else (window.start, window.end)
        facts = (window.start_text, window.end_text, *seconds, window.rows, window.in_baseline, window.run,
                 None if run is None else run.monitor)
        for name, analysis in window.analyses.items():
            if analysis.report is None:
                rows.append((*facts, name, analysis.kind, None, math.nan, math.nan, analysis.error))
                continue
            errors = analysis.errors or {}
            for metric, value in analysis.report.items():
                error = float(errors.get(metric, math.nan))
                rows.append((*facts, name, analysis.kind, metric, float(value), error, None))
                chart.setdefault((name, metric), []).append(
                    Bar(window.start_text, float(value), error, "baseline" if window.in_baseline else "value"))
    return Table(f"history {history.path.name}", list(HISTORY_COLUMNS), rows,
                 [BarGroup(f"{name}: {metric}", bars) for (name, metric), bars in chart.items()])
