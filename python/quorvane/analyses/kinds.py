"""The six analysis kinds in one table, which the command and the engines walk: the columns each
reads, the labels and options it takes, its statistics (gathered, merged, finalised into the
report) and those of every group of its feature, the second pass its merged statistics need, its
one-call function and that function's array names and failures, its two drift checks, and the
summary of the data it saw, read from the fields of its statistics record.

Five kinds measure metrics of a model (`METRIC_KINDS`: the engines' and the native checks'); the
sixth, "features", measures the distribution of every input column a monitor names, one result
and one check per column (`per_column`), its missing cells measured rather than refused
(command.feature_checks runs it).

Every count and rate in a summary is one the native analysis used: the rows it put in each facet,
the rows it labelled positive, the class totals it compared."""

from __future__ import annotations

import functools
import math
from dataclasses import dataclass
from typing import Any, Callable, Dict, Mapping, Optional, Tuple

import _quorvane

from .. import _native
from .features import FeatureStatistics
from .statistics import (
    ClassificationStatistics,
    DataBiasByGroupStatistics,
    DataBiasStatistics,
    LogisticRegressionStatistics,
    ModelBiasByGroupStatistics,
    ModelBiasStatistics,
    RegressionSpread,
    RegressionStatistics,
)

Fields = Mapping[str, Any]  # a statistics record's fields, as quorvane._native.record_fields reads them


@dataclass(frozen=True)
class SecondPass:
    """A pass over the rows once more that merged statistics need before they finalise: gathered
    per part of the rows against the merged statistics, merged, and passed to `finalise` and
    `standard_errors`."""

    role: str  # the column it reads
    gather: Callable[[Any, Any], Any]  # (merged statistics, that column's part) -> its statistics
    statistics: Any  # their class: from_bytes, merge
    needed_for: str  # why, for people


@dataclass(frozen=True)
class AnalysisKind:
    name: str
    columns: Tuple[str, ...]  # roles of the columns it reads, in the order its gather takes them
    labels: Tuple[Tuple[str, str], ...]  # (label key, role of the column it labels): required, in gather order
    options: Tuple[str, ...]  # optional numbers, passed to the gather by name
    statistics: Any  # its quorvane.statistics class: gather(*arrays, *labels, **options), then finalise()
    full_check: Callable[..., str]  # (baseline, latest[, threshold]) -> the verdict document
    partial_check: Callable[..., str]  # (baseline, latest, names[, threshold]) -> the verdict document
    summary: Callable[[Fields], Dict[str, Any]]  # the data summary's entries beyond its columns and rows
    one_call: Callable[..., Dict[str, float]]  # the _quorvane analysis: its arguments, its failures
    arrays: Tuple[str, ...]  # the names of its array parameters, in order (as `columns`)
    different_lengths: Callable[[], Exception]  # what it raises for arrays of different lengths
    by_group: Optional[Any] = None  # the statistics class of every group of its feature, for bias kinds
    second_pass: Optional[SecondPass] = None  # what merged statistics of more than one part need
    fields: Callable[[bytes], Fields] = _native.record_fields  # a statistics record's fields
    # One result and one check per column the monitor names; the columns' missing cells are part of
    # what it measures, so no missing-value policy applies to them.
    per_column: bool = False


def _rate(count: float, rows: int) -> float:
    return count / rows if rows else math.nan


def _rates(facet_a: Tuple[float, int], facet_d: Tuple[float, int]) -> Dict[str, float]:
    """Rates overall and per facet, from (count, rows) of each facet."""
    return {"all": _rate(facet_a[0] + facet_d[0], facet_a[1] + facet_d[1]),
            "facet_a": _rate(*facet_a), "facet_d": _rate(*facet_d)}


def _data_bias_summary(fields: Fields) -> Dict[str, Any]:
    a_rows, d_rows = fields["facet_a_rows"], fields["facet_d_rows"]
    return {"facet_a_rows": a_rows, "facet_d_rows": d_rows,
            "ground_truth_positive_rate": _rates((fields["facet_a_positives"], a_rows),
                                                 (fields["facet_d_positives"], d_rows))}


def _model_bias_summary(fields: Fields) -> Dict[str, Any]:
    def counts(facet: str) -> Tuple[int, int, int]:
        """Rows, ground-truth positives and predicted positives of a facet's confusion counts."""
        tp, fp, fn, tn = (fields[f"{facet}_{count}"]
                          for count in ("true_positives", "false_positives", "false_negatives", "true_negatives"))
        return tp + fp + fn + tn, tp + fn, tp + fp

    (a_rows, a_truth, a_predicted), (d_rows, d_truth, d_predicted) = counts("facet_a"), counts("facet_d")
    return {"facet_a_rows": a_rows, "facet_d_rows": d_rows,
            "ground_truth_positive_rate": _rates((a_truth, a_rows), (d_truth, d_rows)),
            "prediction_positive_rate": _rates((a_predicted, a_rows), (d_predicted, d_rows))}


def _regression_summary(fields: Fields) -> Dict[str, Any]:
    return {}


def _classification_summary(fields: Fields) -> Dict[str, Any]:
    # The totals the analysis takes as the counts of actual and predicted positives.
    return {"ground_truth_positive_rate": _rate(fields["truth"], fields["rows"]),
            "prediction_positive_rate": _rate(fields["predicted"], fields["rows"])}


def _regression_spread(merged: RegressionStatistics, y_true: Any, first_row: int = 0) -> RegressionSpread:
    return merged.gather_spread(y_true, first_row)


# RSquared of merged regression statistics needs the spread of y_true around their common mean.
_REGRESSION_SPREAD = SecondPass(
    "ground_truth", _regression_spread, RegressionSpread,
    "RSquared of the merged regression windows needs the spread of their ground truth around their common mean")


def _bias_lengths() -> Exception:
    return TypeError("Arrays have different lengths")


def _performance_lengths() -> Exception:
    return ValueError("Invalid arrays for y_pred and y_true: Arrays have different lengths")


def _per_column_only(*arguments: Any, **keywords: Any) -> Any:
    raise TypeError("the features analysis has no metric report: quorvane.feature_drift checks it column by column")


def _feature_fields(record: bytes) -> Fields:
    """The rows of a feature statistics record and each column's summary."""
    columns = _native.feature_summary(record)
    return {"rows": int(columns[0]["rows"]) if columns else 0, "columns": columns}


def _feature_summary(fields: Fields) -> Dict[str, Any]:
    return {"missing_cells": {column["column"]: column["missing"] for column in fields["columns"]}}


_BIAS_ARRAYS = ("feature_array", "ground_truth_array", "prediction_array")
_PERFORMANCE_ARRAYS = ("y_pred", "y_true")

# The key that chooses how each label labels its column (analyses.columns.LABEL_RULES), in a
# monitor's analysis and as the package's keyword.
RULE_KEYS = {"facet": "facet_rule", "ground_truth_label": "ground_truth_rule", "prediction_label": "prediction_rule"}

_FEATURE = ("facet", "feature")
_GROUND_TRUTH = ("ground_truth_label", "ground_truth")
_PREDICTION = ("prediction_label", "prediction")

ANALYSIS_KINDS: Dict[str, AnalysisKind] = {kind.name: kind for kind in (
    AnalysisKind("data-bias", ("feature", "ground_truth"), (_FEATURE, _GROUND_TRUTH), (), DataBiasStatistics,
                 _quorvane.data_bias_runtime_check, _quorvane.data_bias_partial_check, _data_bias_summary,
                 _quorvane.data_bias_analyzer, _BIAS_ARRAYS[:2], _bias_lengths, DataBiasByGroupStatistics),
    AnalysisKind("model-bias", ("feature", "ground_truth", "prediction"), (_FEATURE, _GROUND_TRUTH, _PREDICTION), (),
                 ModelBiasStatistics, _quorvane.model_bias_runtime_check, _quorvane.model_bias_partial_check,
                 _model_bias_summary, _quorvane.model_bias_analyzer, _BIAS_ARRAYS, _bias_lengths,
                 ModelBiasByGroupStatistics),
    AnalysisKind("regression", ("prediction", "ground_truth"), (), (), RegressionStatistics,
                 functools.partial(_quorvane.model_performance_runtime_entry_full, "LinearRegression"),
                 functools.partial(_quorvane.model_performance_runtime_entry_partial, "LinearRegression"),
                 _regression_summary, _quorvane.model_performance_regression, _PERFORMANCE_ARRAYS,
                 _performance_lengths, second_pass=_REGRESSION_SPREAD),
    AnalysisKind("classification", ("prediction", "ground_truth"), (), (), ClassificationStatistics,
                 functools.partial(_quorvane.model_performance_runtime_entry_full, "BinaryClassification"),
                 functools.partial(_quorvane.model_performance_runtime_entry_partial, "BinaryClassification"),
                 _classification_summary, _quorvane.model_performance_classification, _PERFORMANCE_ARRAYS,
                 _performance_lengths),
    AnalysisKind("logistic", ("probability", "ground_truth"), (), ("decision_threshold",),
                 LogisticRegressionStatistics,
                 functools.partial(_quorvane.model_performance_runtime_entry_full, "LogisticRegression"),
                 functools.partial(_quorvane.model_performance_runtime_entry_partial, "LogisticRegression"),
                 _classification_summary, _quorvane.model_performance_logisitic_regression, _PERFORMANCE_ARRAYS,
                 _performance_lengths),
    AnalysisKind("features", (), (), (), FeatureStatistics, _per_column_only, _per_column_only, _feature_summary,
                 _per_column_only, (), _bias_lengths, fields=_feature_fields, per_column=True),
)}

# The kinds that measure a model's metrics: each has its one-call function and its native checks.
METRIC_KINDS: Tuple[str, ...] = tuple(name for name, kind in ANALYSIS_KINDS.items() if not kind.per_column)

def by_group_statistics(kind: str) -> Any:
    """The statistics class of every group of the feature of analysis `kind` (a bias kind)."""
    statistics = ANALYSIS_KINDS[kind].by_group
    if statistics is None:
        raise ValueError(f"the {kind} analysis has no feature to group")
    return statistics


# Every column role a monitor file names, in the order [columns] lists them.
COLUMN_ROLES: Tuple[str, ...] = tuple(dict.fromkeys(role for kind in ANALYSIS_KINDS.values() for role in kind.columns))
