"""The features analysis in a run: the distribution of every column `[analyses.features]` names.

Each window's columns are taken as they were read, their missing cells measured (a NaN number, a
None text), never refused nor dropped: a rising share of missing cells is drift of its own. They
are gathered into one `FeatureStatistics`, which merges into any baseline exactly as one gather of
the rows would. A column's report holds its rows, its missing share and, for numbers, the mean,
deviation and range of the finite values; for texts, the number of distinct values.

Each column is checked against the baseline's statistics by `quorvane.feature_drift` over all the
columns at once, so Holm's adjustment holds the chance of any false alarm in a window at alpha. A
column's check is a `NoiseCheck` like every other: its verdict document is {"passed": no distance
beyond its threshold, "failReport": the distances beyond theirs, and the column's distances,
thresholds in force, p-values and whether it drifted}; each distance in force is a compared metric
(baseline 0, latest the distance; its rule fails beyond its threshold, and it is significant when
its test's Holm-adjusted p-value is at most alpha as well). So `[alert] on = "rule"` fails a run on
any distance beyond its threshold, and "significant" only on a column that drifted (docs/features.md).
"""

from __future__ import annotations

import json
import math
from typing import Any, Dict, Mapping, Tuple

from ..analyses.features import FeatureStatistics, feature_drift
from ..drift.noise import MetricNoise, NoiseCheck
from ..drift.rules import Report
from ..files.data_files import Array
from ..input_error import InputError
from .monitor_file import Analysis

def feature_columns(analysis: Analysis, data: Mapping[str, Array], start: int, stop: int) -> Dict[str, Array]:
    """The analysis' columns over rows [start, stop) with every missing cell the reader marked as
    NaN (numbers) or None (texts): a cell the reader counts as missing (inf too) is missing here."""
    missing = getattr(data, "missing", {})
    columns = {}
    for name in analysis.columns:
        values = data[name][start:stop]
        cells = missing.get(name)
        if cells is not None and values.dtype.kind == "f" and (mask := cells.mask[start:stop]).any():
            values = values.copy()
            values[mask] = math.nan
        columns[name] = values
    return columns


def gather(analysis: Analysis, columns: Mapping[str, Array]) -> FeatureStatistics:
    """The columns' statistics; InputError for a column that holds neither numbers nor texts."""
    try:
        return FeatureStatistics.gather({name: columns[name] for name in analysis.columns})
    except (TypeError, ValueError) as error:
        raise InputError(f"analysis {analysis.kind} (columns {', '.join(analysis.columns)}): {error}") from None


def column_reports(statistics: FeatureStatistics) -> Dict[str, Report]:
    """Each column's report: rows, missing share, and the summary numbers of its kind."""
    reports = {}
    for column in statistics.summary():
        rows = int(column["rows"])
        report = {"rows": float(rows), "missing_share": column["missing"] / rows if rows else math.nan}
        if column["kind"] == "numbers":
            report.update({key: float(column[key]) for key in ("mean", "standard_deviation", "minimum", "maximum")})
        else:
            report["values"] = float(len(column["values"]))
        reports[column["column"]] = report
    return reports


def _json_value(value: Any) -> Any:
    """A value for strict JSON: null for a number that is not finite."""
    if isinstance(value, dict):
        return {key: _json_value(item) for key, item in value.items()}
    return None if isinstance(value, float) and not math.isfinite(value) else value


def column_checks(monitor_path: Any, analysis: Analysis, baseline: FeatureStatistics, latest: FeatureStatistics,
                  z: float) -> Dict[str, Tuple[NoiseCheck, Dict[str, Any]]]:
    """Each column's check of `latest` against `baseline`, with what its summary entry shows beside
    it (the column's kind, distances, thresholds in force, p-values, whether it drifted)."""
    alpha = float(analysis.settings.get("alpha", 0.05))
    try:
        verdict = feature_drift(baseline, latest, analysis.settings.get("thresholds") or None, alpha)
    except ValueError as error:
        raise InputError(f"{monitor_path}: analyses.{analysis.kind}: {error}") from None
    checks: Dict[str, Tuple[NoiseCheck, Dict[str, Any]]] = {}
    for row in verdict:
        metrics: Dict[str, MetricNoise] = {}
        failures: Dict[str, str] = {}
        for name, limit in row["thresholds"].items():
            if limit is None:
                continue
            exceeded = name in row["exceeded"]
            p_value = row["missing_adjusted_p_value" if name == "missing_change" else "adjusted_p_value"]
            metrics[name] = MetricNoise(0.0, float(row[name]), math.nan, math.nan, exceeded,
                                        exceeded and p_value <= alpha)
            if exceeded:
                failures[name] = f"Exceeded threshold {limit!r} by {abs(row[name]) - limit!r}"
        details = {"column": row["column"], "kind": row["kind"], "drifted": row["drifted"], "alpha": alpha,
                   "baseline_rows": row["baseline_rows"], "latest_rows": row["latest_rows"],
                   "distances": {name: row[name] for name in ("ks", "wasserstein", "psi", "js", "new_share",
                                                              "missing_change") if not math.isnan(row[name])},
                   "baseline_missing_share": row["baseline_missing_share"],
                   "latest_missing_share": row["latest_missing_share"],
                   "thresholds": row["thresholds"], "exceeded": row["exceeded"],
                   "p_value": row["p_value"], "adjusted_p_value": row["adjusted_p_value"],
                   "missing_p_value": row["missing_p_value"],
                   "missing_adjusted_p_value": row["missing_adjusted_p_value"]}
        details = _json_value(details)
        document = {"passed": not failures, **({"failReport": failures} if failures else {}), **details}
        checks[row["column"]] = (NoiseCheck(analysis.kind, json.dumps(document), metrics, float(z)), details)
    return checks
