"""The five one-call analyses over any column a user holds (``quorvane.analyses.columns``).

Each takes ``_quorvane``'s function's parameters and gives its result and errors: NumPy arrays
without missing values are handed to ``_quorvane`` unchanged; Arrow columns (pandas, Polars, pyarrow and any exporter of
the Arrow PyCapsule interface) are read in place by the package's native module, whose one-call
analyses are ``_quorvane``'s own over column views, and so give, bit for bit, what ``_quorvane``
gives on the NumPy array of the same values (texts as a ``str`` array, integers, booleans
included, as int64). Dask
arrays go to ``quorvane.dask``. Lists, tuples and ranges are read as their NumPy arrays, and the
three performance analyses compare columns of different number kinds as numbers (one element
type for both: float64 beside a float, else int64; see ``quorvane.analyses.columns``). A missing value (NumPy NaN or NaT, a ``None`` or NaN item of an
object array, pandas NaN or NA, an Arrow or Polars null or float NaN) is never passed on:
``missing="drop"`` leaves out the rows where any column is missing; by default such a column is
refused. Each returns its metric dict as a ``quorvane.tables.Metrics``: the dict, with
``to_pandas()``, ``to_polars()`` and a notebook table.
"""

from __future__ import annotations

from typing import Any, List, Optional, Tuple

import numpy

import _quorvane

from .. import _native
from ..analyses.columns import is_dask_array, labelled, readable
from ..tables import Metrics


def _all_numpy(columns: List[Any]) -> bool:
    return all(isinstance(column, numpy.ndarray) for column in columns)


def _dask_module() -> Any:
    from . import dask

    return dask


def _as_dask(columns: List[Any]) -> List[Any]:
    """Every column as a Dask array chunked as the first Dask array among them (NumPy columns
    beside a Dask one are split the same way)."""
    import dask.array

    chunks = next(column for column in columns if is_dask_array(column)).chunks
    return [column if is_dask_array(column) else dask.array.from_array(numpy.asarray(column), chunks=chunks)
            for column in columns]


def _with_rules(columns: List[Any], labels: Tuple[Any, ...],
                rules: Tuple[Optional[str], ...]) -> Tuple[List[Any], Tuple[Any, ...]]:
    """The labelled columns and their labels under each one's rule (``analyses.columns.labelled``)."""
    if all(rule is None for rule in rules):
        return columns, labels
    pairs = [labelled(column, label, rule) for column, label, rule in zip(columns, labels, rules)]
    return [column for column, _ in pairs] + list(columns[len(pairs):]), tuple(label for _, label in pairs)


def data_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    *,
    missing: str = "error",
    facet_rule: Optional[str] = None,
    ground_truth_rule: Optional[str] = None,
) -> Metrics:
    """Pre-training bias of a data set: how the positive ground-truth labels are spread between
    facet a (rows whose feature outcome is 1) and facet d (every other row).

    Parameters:
    - ``feature_array``: the column that defines the facets, such as an age band or a sex code.
    - ``ground_truth_array``: the true labels, one per row of the feature.
    - ``feature_label_or_threshold``: the value or threshold that makes a feature outcome 1.
    - ``ground_truth_label_or_threshold``: the value or threshold that makes a label positive.
    - ``missing``: "error" or "drop", for missing rows (see below).
    - ``facet_rule``, ``ground_truth_rule``: how a number labels its numeric column (below).

    Each column becomes 0/1 outcomes by its ``*_label_or_threshold``. A text column takes a
    ``str``: an item is 1 when it equals it exactly. A numeric column takes a float or an int.
    When its values, truncated toward zero, take exactly two distinct values, it is a label (an
    item is 1 when it equals it, so pass one of the two values); otherwise it is a threshold (an
    item is 1 when it is >= it). NaN is never 1. A NumPy array of any element type but float64,
    float32, int64, int32 and int16 (bool and uint8 included) is read as text. A rule chooses
    instead: ``"equal"`` (an item is 1 when it equals the label, however many values the column
    takes) or ``"at_least"`` (1 when it is >= the label); the result is then the module's on the
    column's 0/1 indicators with label 1.

    Returns a dict of seven 32-bit values (as Python floats): ``ClassImbalance`` (abs(N_a − N_d) / N),
    ``DifferenceInProportionOfLabels`` (q_a − q_d, q the share of positive labels),
    ``KlDivergence``, ``JsDivergence``, ``LpNorm``, ``TotalVarationDistance`` (abs(q_a − q_d)) and
    ``KolmorogvSmirnov`` (the smaller of the two label-share differences); keys spelt as shown.
    docs/metrics.md gives each formula.

    Raises ``TypeError``: "string" for a text column with a non-``str`` argument, "float" for a
    numeric column with an argument that is neither a float nor an int, "TypeName: message" for an
    item that does not convert, then "Arrays have different lengths", then "No deviation" when a
    facet is empty.

    Columns may be NumPy arrays, pandas or Polars Series, pyarrow arrays, any Arrow exporter, or
    Dask arrays (then ``quorvane.dask`` runs it). ``missing`` is what to do with missing rows
    (NaN, NaT, None, pandas NA, Arrow nulls): "error" (the default) raises ``MissingValueError``
    (a ``ValueError``) naming the column, the count and the first row; "drop" leaves out every
    row where any column is missing. Columns without missing rows are read as they are.
    """
    named = {"feature_array": feature_array, "ground_truth_array": ground_truth_array}
    rules = (facet_rule, ground_truth_rule)
    if any(map(is_dask_array, named.values())):
        columns, labels = _with_rules(_as_dask(list(named.values())),
                                      (feature_label_or_threshold, ground_truth_label_or_threshold), rules)
        return _dask_module().data_bias_analyzer(*columns, *labels, missing=missing)
    columns, (feature_label_or_threshold, ground_truth_label_or_threshold) = _with_rules(
        readable("data_bias_analyzer", named, missing), (feature_label_or_threshold, ground_truth_label_or_threshold),
        rules)
    feature, truth = columns
    if _all_numpy(columns):
        return Metrics(_quorvane.data_bias_analyzer(feature, truth, feature_label_or_threshold, ground_truth_label_or_threshold))
    return Metrics(_native.data_bias_analyzer(feature, truth, feature_label_or_threshold, ground_truth_label_or_threshold))


def model_bias_analyzer(
    feature_array: Any,
    ground_truth_array: Any,
    prediction_array: Any,
    feature_label_or_threshold: Any,
    ground_truth_label_or_threshold: Any,
    prediction_label_or_threshold: Any,
    *,
    missing: str = "error",
    facet_rule: Optional[str] = None,
    ground_truth_rule: Optional[str] = None,
    prediction_rule: Optional[str] = None,
) -> Metrics:
    """Post-training bias of a model: how its predictions and errors differ between facet a (rows
    whose feature outcome is 1) and facet d (every other row).

    Parameters:
    - ``feature_array``: the column that defines the facets.
    - ``ground_truth_array``: the true labels, one per row.
    - ``prediction_array``: the model's predictions (classes or scores), one per row.
    - ``feature_label_or_threshold``: the value or threshold that makes a feature outcome 1.
    - ``ground_truth_label_or_threshold``: the value or threshold that makes a true label positive.
    - ``prediction_label_or_threshold``: the value or threshold that makes a prediction positive.
    - ``missing``: "error" or "drop", for missing rows (see below).
    - ``facet_rule``, ``ground_truth_rule``, ``prediction_rule``: how a number labels its numeric
      column, as in ``data_bias_analyzer``: ``"equal"``, ``"at_least"``, or None (the rule below).

    Each column becomes 0/1 outcomes by its ``*_label_or_threshold``. A text column takes a
    ``str``: an item is 1 when it equals it exactly. A numeric column takes a float or an int.
    When its values, truncated toward zero, take exactly two distinct values, it is a label (an
    item is 1 when it equals it, so pass one of the two values); otherwise it is a threshold (an
    item is 1 when it is >= it). NaN is never 1. A NumPy array of any element type but float64,
    float32, int64, int32 and int16 (bool and uint8 included) is read as text.

    Returns a dict of twelve 32-bit values (as Python floats): ``DifferenceInPositivePredictedLabels``,
    ``DisparateImpact``, ``AccuracyDifference``, ``RecallDifference``,
    ``DifferenceInConditionalAcceptance``, ``DifferenceInAcceptanceRate``, ``SpecialityDifference``,
    ``DifferenceInConditionalRejection``, ``DifferenceInRejectionRate``, ``TreatmentEquity``,
    ``ConditionalDemographicDesparityPredictedLabels`` and ``GeneralizedEntropy``; keys spelt as
    shown. Several differ from their textbook forms on purpose (ratios of predicted to true
    positives, four that subtract facet a from facet d, an entropy that grows with the row count):
    docs/metrics.md gives each formula.

    Raises ``TypeError``: the labelling errors of ``data_bias_analyzer`` ("string", "float", an item
    that does not convert), then "Arrays have different lengths", then "no deviaton" (spelt so)
    when a facet is empty.

    Columns may be NumPy arrays, pandas or Polars Series, pyarrow arrays, any Arrow exporter, or
    Dask arrays (then ``quorvane.dask`` runs it). ``missing`` is what to do with missing rows
    (NaN, NaT, None, pandas NA, Arrow nulls): "error" (the default) raises ``MissingValueError``
    (a ``ValueError``) naming the column, the count and the first row; "drop" leaves out every
    row where any column is missing. Columns without missing rows are read as they are.
    """
    named = {"feature_array": feature_array, "ground_truth_array": ground_truth_array,
             "prediction_array": prediction_array}
    arguments = (feature_label_or_threshold, ground_truth_label_or_threshold, prediction_label_or_threshold)
    rules = (facet_rule, ground_truth_rule, prediction_rule)
    if any(map(is_dask_array, named.values())):
        columns, labels = _with_rules(_as_dask(list(named.values())), arguments, rules)
        return _dask_module().model_bias_analyzer(*columns, *labels, missing=missing)
    columns, arguments = _with_rules(readable("model_bias_analyzer", named, missing), arguments, rules)
    if _all_numpy(columns):
        return Metrics(_quorvane.model_bias_analyzer(*columns, *arguments))
    return Metrics(_native.model_bias_analyzer(*columns, *arguments))


def model_performance_regression(y_pred: Any, y_true: Any, *, missing: str = "error") -> Metrics:
    """Regression metrics of predictions against true values.

    Parameters:
    - ``y_pred``: the predicted values.
    - ``y_true``: the true values, one per prediction.
    - ``missing``: "error" or "drop", for missing rows (see below).

    Returns a dict of eight 32-bit values (as Python floats): ``RootMeanSquaredError``,
    ``MeanSquaredError``, ``MeanAbsoluteError``, ``RSquared``, ``MaxError``,
    ``MeanSquaredLogError``, ``RootMeanSquaredLogError`` and ``MeanAbsolutePercentageError``.
    Some differ from their textbook forms on purpose: ``RSquared`` is the residual over the total
    sum of squares (0 is a perfect fit), ``MaxError`` the largest signed y_true − y_pred, and the
    two log errors scale with the row count. docs/metrics.md gives each formula.

    Raises ``ValueError`` "Invalid arrays for y_pred and y_true: " followed by "Data of type String
    is not supported", a reading error, "Arrays have different lengths" or "Arrays are emtpy"
    (spelt so).

    Columns may be NumPy arrays, pandas or Polars Series, pyarrow arrays, any Arrow exporter, or
    Dask arrays (then ``quorvane.dask`` runs it). ``missing`` is what to do with missing rows
    (NaN, NaT, None, pandas NA, Arrow nulls): "error" (the default) raises ``MissingValueError``
    (a ``ValueError``) naming the column, the count and the first row; "drop" leaves out every
    row where any column is missing. Columns without missing rows are read as they are.
    """
    if is_dask_array(y_pred) or is_dask_array(y_true):
        return _dask_module().model_performance_regression(*_as_dask([y_pred, y_true]), missing=missing)
    columns = readable("model_performance_regression", {"y_pred": y_pred, "y_true": y_true}, missing, as_numbers=True)
    if _all_numpy(columns):
        return Metrics(_quorvane.model_performance_regression(*columns))
    return Metrics(_native.model_performance_regression(*columns))


def model_performance_classification(y_pred: Any, y_true: Any, *, missing: str = "error") -> Metrics:
    """Binary-classification metrics of predicted classes against true classes (0 and 1; there is
    no positive-class argument).

    Parameters:
    - ``y_pred``: the predicted classes.
    - ``y_true``: the true classes, one per prediction.
    - ``missing``: "error" or "drop", for missing rows (see below).

    Returns a dict of seven 32-bit values (as Python floats): ``BalancedAccuracy``,
    ``PrecisionPositive``, ``PrecisionNegative``, ``RecallPositive``, ``RecallNegative``,
    ``Accuracy`` and ``F1Score``. ``BalancedAccuracy`` is half the product of the two recalls, not
    their mean, so perfect predictions give 0.5. docs/metrics.md gives each formula.

    Raises ``ValueError`` "Invalid arrays for y_pred and y_true: " followed by "Type between y_true
    and y_pred do not match", a reading error, "Arrays have different lengths" or "Arrays have no
    data".

    Columns may be NumPy arrays, pandas or Polars Series, pyarrow arrays, any Arrow exporter, or
    Dask arrays (then ``quorvane.dask`` runs it). ``missing`` is what to do with missing rows
    (NaN, NaT, None, pandas NA, Arrow nulls): "error" (the default) raises ``MissingValueError``
    (a ``ValueError``) naming the column, the count and the first row; "drop" leaves out every
    row where any column is missing. Columns without missing rows are read as they are.
    """
    if is_dask_array(y_pred) or is_dask_array(y_true):
        return _dask_module().model_performance_classification(*_as_dask([y_pred, y_true]), missing=missing)
    columns = readable("model_performance_classification", {"y_pred": y_pred, "y_true": y_true}, missing, as_numbers=True)
    if _all_numpy(columns):
        return Metrics(_quorvane.model_performance_classification(*columns))
    return Metrics(_native.model_performance_classification(*columns))


def model_performance_logisitic_regression(
    y_pred: Any, y_true: Any, decision_threshold: float = 0.5, *, missing: str = "error"
) -> Metrics:
    """Metrics of a logistic regression: the seven classification metrics of the classes its
    probabilities give, and their log loss.

    Parameters:
    - ``y_pred``: the predicted probabilities of class 1.
    - ``y_true``: the true classes (0 and 1), one per prediction.
    - ``decision_threshold``: a probability at or above it is class 1 (0.5 unless set; NaN is 0).
    - ``missing``: "error" or "drop", for missing rows (see below).

    Returns the dict of ``model_performance_classification`` plus ``LogLoss``, a base-10 log loss
    over the raw probabilities (not clipped): a certain and right row adds 0, a certain but wrong
    one makes it inf, a NaN makes it NaN. The function's name is spelt so. docs/metrics.md gives
    each formula.

    Raises ``ValueError`` "Invalid arrays for y_pred and y_true: " followed by a reading error,
    "Arrays have different lengths" or "Arrays have no data".

    Columns may be NumPy arrays, pandas or Polars Series, pyarrow arrays, any Arrow exporter, or
    Dask arrays (then ``quorvane.dask`` runs it). ``missing`` is what to do with missing rows
    (NaN, NaT, None, pandas NA, Arrow nulls): "error" (the default) raises ``MissingValueError``
    (a ``ValueError``) naming the column, the count and the first row; "drop" leaves out every
    row where any column is missing. Columns without missing rows are read as they are.
    """
    if is_dask_array(y_pred) or is_dask_array(y_true):
        return _dask_module().model_performance_logisitic_regression(*_as_dask([y_pred, y_true]), decision_threshold,
                                                                     missing=missing)
    columns = readable("model_performance_logisitic_regression", {"y_pred": y_pred, "y_true": y_true}, missing, as_numbers=True)
    if _all_numpy(columns):
        return Metrics(_quorvane.model_performance_logisitic_regression(*columns, decision_threshold))
    return Metrics(_native.model_performance_logisitic_regression(*columns, decision_threshold))
