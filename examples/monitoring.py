"""Monitoring a diabetes-progression model for performance and bias drift.

The data is the diabetes study of Efron, Hastie, Johnstone and Tibshirani ("Least Angle
Regression", Annals of Statistics, 2004): 442 patients, ten baseline measurements each (age, sex,
body mass index, blood pressure and six blood serum values), and a quantitative measure of disease
progression one year later. Debian's python3-sklearn package ships it as two gzipped text files; this
script reads those files directly and needs nothing but NumPy and _quorvane.

The story:
  * 178 patients are the training set. A linear regression (least squares) predicts progression;
    a logistic regression (gradient descent) predicts the probability of high progression
    (>= 140, about the median); the regression's prediction >= 140 is used as a yes/no flag.
  * The remaining 264 patients form two monitoring windows of 132 each. The baseline window is the
    period right after deployment. The later window is drawn from a clinic intake that has shifted:
    it leans slightly older and towards sex code 2, and its laboratory has switched triglyceride
    assay, so the log-triglyceride value (s5) reads 0.4 lower than the assay the model was trained on.
  * Every analysis runs on both windows; every drift check compares the later window with the
    baseline. A readable summary comes first, then the JSON verdicts exactly as the checks return them.

Run with `bash scripts/example.sh` (or directly: python examples/monitoring.py [--data-dir DIR]).
"""

from __future__ import annotations

import argparse
import gzip
import json
import math
import pathlib
import sys
from dataclasses import dataclass
from typing import Dict, List, NamedTuple, Tuple

import numpy as np
import numpy.typing as npt

import _quorvane

Array = npt.NDArray[np.float64]
Report = Dict[str, float]

DEBIAN_DATA_DIR = pathlib.Path("/usr/lib/python3/dist-packages/sklearn/datasets/data")
COLUMNS = ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"]
AGE, SEX, S5 = 0, 1, 8
HIGH_PROGRESSION = 140.0  # progression score at or above which a patient counts as high progression
FACET_SEX_CODE = 2  # the study codes sex as 1 or 2; facet a is code 2
SEED = 3
TRAINING_ROWS = 178
ASSAY_SHIFT = -0.4  # the later laboratory's log-triglyceride reading, relative to the old assay

# Metric order for the summary (the module returns dicts whose key order is not specified).
REGRESSION_KEYS = ["RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MaxError",
                   "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError"]
CLASSIFICATION_KEYS = ["BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive",
                       "RecallNegative", "Accuracy", "F1Score"]
LOGISTIC_KEYS = CLASSIFICATION_KEYS + ["LogLoss"]
DATA_BIAS_KEYS = ["ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence", "LpNorm",
                  "TotalVarationDistance", "KolmorogvSmirnov"]
MODEL_BIAS_KEYS = ["DifferenceInPositivePredictedLabels", "DisparateImpact", "AccuracyDifference",
                   "RecallDifference", "DifferenceInConditionalAcceptance", "DifferenceInAcceptanceRate",
                   "SpecialityDifference", "DifferenceInConditionalRejection", "DifferenceInRejectionRate",
                   "TreatmentEquity", "ConditionalDemographicDesparityPredictedLabels", "GeneralizedEntropy"]


class Dataset(NamedTuple):
    features: Array  # one row per patient, columns as COLUMNS
    progression: Array


def load_diabetes(data_dir: pathlib.Path) -> Dataset:
    """Reads the study's raw (unscaled) measurements and the progression scores."""
    try:
        with gzip.open(data_dir / "diabetes_data_raw.csv.gz", "rt") as stream:
            features = np.loadtxt(stream, dtype=np.float64)
        with gzip.open(data_dir / "diabetes_target.csv.gz", "rt") as stream:
            progression = np.loadtxt(stream, dtype=np.float64)
    except FileNotFoundError as error:
        sys.exit(f"{error.filename} not found: install Debian's python3-sklearn "
                 "(bash scripts/setup.sh does) or pass --data-dir")
    return Dataset(features, progression)


def split(data: Dataset) -> Tuple[Dataset, Dataset, Dataset]:
    """Training set, baseline window, and a later window drawn from a shifted intake."""
    rng = np.random.RandomState(SEED)  # the legacy generator: the same stream on every NumPy version
    order = rng.permutation(len(data.progression))
    training, pool = order[:TRAINING_ROWS], order[TRAINING_ROWS:]
    ages, sexes = data.features[pool, AGE], data.features[pool, SEX]
    weights = np.exp(0.02 * (ages - ages.mean())) * np.where(sexes == FACET_SEX_CODE, 1.5, 1.0)
    later = rng.choice(pool, size=len(pool) // 2, replace=False, p=weights / weights.sum())
    baseline = np.setdiff1d(pool, later)
    later_features = data.features[later].copy()
    later_features[:, S5] += ASSAY_SHIFT
    return (Dataset(data.features[training], data.progression[training]),
            Dataset(data.features[baseline], data.progression[baseline]),
            Dataset(later_features, data.progression[later]))


@dataclass
class Models:
    """A linear and a logistic model over standardised features (plus an intercept column)."""
    mean: Array
    scale: Array
    linear: Array
    logistic: Array

    def design(self, features: Array) -> Array:
        standardised: Array = (features - self.mean) / self.scale
        return np.column_stack([np.ones(len(features)), standardised])

    def predicted_progression(self, features: Array) -> Array:
        prediction: Array = self.design(features) @ self.linear
        return prediction

    def high_progression_probability(self, features: Array) -> Array:
        return sigmoid(self.design(features) @ self.logistic)


def sigmoid(z: Array) -> Array:
    result: Array = 1.0 / (1.0 + np.exp(-z))
    return result


def fit(training: Dataset) -> Models:
    mean = training.features.mean(axis=0)
    scale = training.features.std(axis=0)
    models = Models(mean, scale, np.zeros(0), np.zeros(0))
    design = models.design(training.features)
    models.linear = np.linalg.lstsq(design, training.progression, rcond=None)[0].astype(np.float64)
    # Logistic regression by batch gradient descent on the mean log loss.
    target = (training.progression >= HIGH_PROGRESSION).astype(np.float64)
    weights = np.zeros(design.shape[1])
    for _ in range(2000):
        gradient = design.T @ (sigmoid(design @ weights) - target) / len(target)
        weights -= 0.5 * gradient
    models.logistic = weights
    return models


class Analyses(NamedTuple):
    regression: Report
    classification: Report
    logistic: Report
    data_bias: Report
    model_bias: Report


def analyse(models: Models, window: Dataset) -> Analyses:
    predicted = models.predicted_progression(window.features)
    probability = models.high_progression_probability(window.features)
    high = (window.progression >= HIGH_PROGRESSION).astype(np.float64)
    flagged = (predicted >= HIGH_PROGRESSION).astype(np.float64)
    sex = window.features[:, SEX]
    return Analyses(
        regression=_quorvane.model_performance_regression(predicted, window.progression),
        classification=_quorvane.model_performance_classification(flagged, high),
        logistic=_quorvane.model_performance_logisitic_regression(probability, high),
        # sex holds two distinct values, so FACET_SEX_CODE is a label; progression holds many, so
        # HIGH_PROGRESSION is a threshold (value >= 140 is the positive outcome).
        data_bias=_quorvane.data_bias_analyzer(sex, window.progression, FACET_SEX_CODE, HIGH_PROGRESSION),
        model_bias=_quorvane.model_bias_analyzer(sex, window.progression, predicted, FACET_SEX_CODE,
                                                 HIGH_PROGRESSION, HIGH_PROGRESSION),
    )


def drift_checks(baseline: Analyses, later: Analyses) -> List[Tuple[str, str]]:
    """Every drift check, later window against baseline, with its JSON verdict."""
    return [
        ("data bias, all seven metrics",
         _quorvane.data_bias_runtime_check(baseline.data_bias, later.data_bias)),
        ("data bias, class balance and label proportions (threshold 0.25)",
         _quorvane.data_bias_partial_check(baseline.data_bias, later.data_bias,
                                           ["ClassImbalance", "DifferenceInProportionOfLabels",
                                            "TotalVariationDistance"], 0.25)),
        ("model bias, all twelve metrics",
         _quorvane.model_bias_runtime_check(baseline.model_bias, later.model_bias)),
        ("model bias, disparate impact and accuracy/recall gaps",
         _quorvane.model_bias_partial_check(baseline.model_bias, later.model_bias,
                                            ["DisparateImpact", "AccuracyDifference", "RecallDifference"])),
        ("linear regression, all eight metrics",
         _quorvane.model_performance_runtime_entry_full("LinearRegression", baseline.regression,
                                                        later.regression)),
        ("linear regression, RMSE and MAE",
         _quorvane.model_performance_runtime_entry_partial("LinearRegression", baseline.regression,
                                                           later.regression,
                                                           ["RootMeanSquaredError", "MeanAbsoluteError"])),
        ("high-progression flag, all seven metrics",
         _quorvane.model_performance_runtime_entry_full("BinaryClassification", baseline.classification,
                                                        later.classification)),
        ("high-progression flag, accuracy and recall (threshold 0.05)",
         _quorvane.model_performance_runtime_entry_partial("BinaryClassification", baseline.classification,
                                                           later.classification,
                                                           ["Accuracy", "RecallPositive"], 0.05)),
        ("logistic regression, all eight metrics",
         _quorvane.model_performance_runtime_entry_full("LogisticRegression", baseline.logistic,
                                                        later.logistic)),
        ("logistic regression, log loss and balanced accuracy",
         _quorvane.model_performance_runtime_entry_partial("LogisticRegression", baseline.logistic,
                                                           later.logistic, ["LogLoss", "BalancedAccuracy"])),
    ]


def number(value: float) -> str:
    if math.isnan(value) or math.isinf(value):
        return str(value)
    return f"{value:.6g}"


def print_table(title: str, keys: List[str], baseline: Report, later: Report) -> None:
    print(f"\n{title}")
    width = max(len(key) for key in keys)
    print(f"  {'metric':<{width}}  {'baseline':>12}  {'later':>12}  {'change':>12}")
    for key in keys:
        change = later[key] - baseline[key]
        print(f"  {key:<{width}}  {number(baseline[key]):>12}  {number(later[key]):>12}  {number(change):>12}")


def describe(name: str, window: Dataset) -> str:
    sex_two = float(np.mean(window.features[:, SEX] == FACET_SEX_CODE))
    high = float(np.mean(window.progression >= HIGH_PROGRESSION))
    return (f"  {name:<9} {len(window.progression):>4} patients, mean age {window.features[:, AGE].mean():.1f}, "
            f"sex code 2 {sex_two:.0%}, high progression {high:.0%}, "
            f"mean s5 {window.features[:, S5].mean():.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--data-dir", type=pathlib.Path, default=DEBIAN_DATA_DIR,
                        help="folder holding diabetes_data_raw.csv.gz and diabetes_target.csv.gz")
    arguments = parser.parse_args()

    training, baseline_window, later_window = split(load_diabetes(arguments.data_dir))
    models = fit(training)
    baseline, later = analyse(models, baseline_window), analyse(models, later_window)

    print("Diabetes progression model: drift monitoring (Efron et al. 2004 diabetes study)")
    print(describe("training", training))
    print(describe("baseline", baseline_window))
    print(describe("later", later_window))
    print("  facet a = sex code 2; positive outcome = progression >= 140; "
          "later window: older, more sex code 2, s5 assay reads 0.4 lower")
    print_table("Linear regression (predicted progression)", REGRESSION_KEYS, baseline.regression, later.regression)
    print_table("High-progression flag (regression prediction >= 140)", CLASSIFICATION_KEYS,
                baseline.classification, later.classification)
    print_table("Logistic regression (probability of high progression, cut at 0.5)", LOGISTIC_KEYS,
                baseline.logistic, later.logistic)
    print_table("Data bias (sex code 2 vs 1, true high progression)", DATA_BIAS_KEYS,
                baseline.data_bias, later.data_bias)
    print_table("Model bias (sex code 2 vs 1, regression flag vs truth)", MODEL_BIAS_KEYS,
                baseline.model_bias, later.model_bias)

    verdicts = drift_checks(baseline, later)
    print("\nDrift checks (later window against baseline; default threshold 0.1 unless stated)")
    for name, verdict in verdicts:
        document = json.loads(verdict)
        failed = ", ".join(document.get("failReport", {}))
        print(f"  {'PASS' if document['passed'] else 'FAIL'}  {name}" + (f": {failed}" if failed else ""))

    print("\nJSON verdicts")
    for name, verdict in verdicts:
        print(f"{name}: {verdict}")


if __name__ == "__main__":
    main()
