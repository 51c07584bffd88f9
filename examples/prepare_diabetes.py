"""Data preparation of the monitoring example: a diabetes-progression model, a baseline window and a
later, drifted window, written as CSV files that `quorvane run examples/diabetes-monitor.toml` reads.

The data is the diabetes study of Efron, Hastie, Johnstone and Tibshirani ("Least Angle
Regression", Annals of Statistics, 2004): 442 patients, ten baseline measurements each (age, sex,
body mass index, blood pressure and six blood serum values), and a quantitative measure of disease
progression one year later. Debian's python3-sklearn package ships it as two gzipped text files; this
script reads those files directly and needs nothing but NumPy.

The story:
  * 178 patients are the training set. A linear regression (least squares) predicts progression;
    a logistic regression (gradient descent) predicts the probability of high progression
    (>= 140, about the median); the regression's prediction >= 140 is used as a yes/no flag.
  * The remaining 264 patients form two monitoring windows of 132 each. The baseline window is the
    period right after deployment. The later window is drawn from a clinic intake that has shifted:
    it leans slightly older and towards sex code 2, and its laboratory has switched triglyceride
    assay, so the log-triglyceride value (s5) reads 0.4 lower than the assay the model was trained on.
  * Each window becomes one CSV file: the ten measurements, the true progression, and what the
    models made of them (predicted progression, probability of high progression, the yes/no flag),
    plus the true high-progression class. The monitor file says which column is which.

Run with `bash scripts/example.sh` (or directly: python examples/prepare_diabetes.py --out DIR
[--data-dir DIR]).
"""

from __future__ import annotations

import argparse
import csv
import gzip
import pathlib
import sys
from dataclasses import dataclass
from typing import List, NamedTuple, Tuple

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.float64]

DEBIAN_DATA_DIR = pathlib.Path("/usr/lib/python3/dist-packages/sklearn/datasets/data")
COLUMNS = ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"]
AGE, SEX, S5 = 0, 1, 8
HIGH_PROGRESSION = 140.0  # progression score at or above which a patient counts as high progression
FACET_SEX_CODE = 2  # the study codes sex as 1 or 2; facet a is code 2
SEED = 3
TRAINING_ROWS = 178
ASSAY_SHIFT = -0.4  # the later laboratory's log-triglyceride reading, relative to the old assay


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


def write_window(path: pathlib.Path, models: Models, window: Dataset) -> None:
    """One monitoring window as CSV: the measurements, the truth and the models' outputs. Numbers
    are written with repr(), so they read back as the very same floats."""
    predicted = models.predicted_progression(window.features)
    columns: List[Tuple[str, List[float]]] = [(name, window.features[:, index].tolist())
                                              for index, name in enumerate(COLUMNS)]
    columns += [
        ("progression", window.progression.tolist()),
        ("predicted_progression", predicted.tolist()),
        ("high_progression_probability", models.high_progression_probability(window.features).tolist()),
        ("high_progression", (window.progression >= HIGH_PROGRESSION).astype(np.float64).tolist()),
        ("high_progression_flag", (predicted >= HIGH_PROGRESSION).astype(np.float64).tolist()),
    ]
    with open(path, "w", newline="", encoding="utf-8") as stream:
        writer = csv.writer(stream)
        writer.writerow([name for name, _ in columns])
        writer.writerows(zip(*(values for _, values in columns)))


def describe(name: str, window: Dataset) -> str:
    sex_two = float(np.mean(window.features[:, SEX] == FACET_SEX_CODE))
    high = float(np.mean(window.progression >= HIGH_PROGRESSION))
    return (f"  {name:<9} {len(window.progression):>4} patients, mean age {window.features[:, AGE].mean():.1f}, "
            f"sex code 2 {sex_two:.0%}, high progression {high:.0%}, "
            f"mean s5 {window.features[:, S5].mean():.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--out", type=pathlib.Path, required=True,
                        help="folder for baseline-window.csv and later-window.csv")
    parser.add_argument("--data-dir", type=pathlib.Path, default=DEBIAN_DATA_DIR,
                        help="folder holding diabetes_data_raw.csv.gz and diabetes_target.csv.gz")
    arguments = parser.parse_args()

    training, baseline_window, later_window = split(load_diabetes(arguments.data_dir))
    models = fit(training)
    arguments.out.mkdir(parents=True, exist_ok=True)
    write_window(arguments.out / "baseline-window.csv", models, baseline_window)
    write_window(arguments.out / "later-window.csv", models, later_window)

    print("Diabetes progression model (Efron et al. 2004 diabetes study): monitoring windows")
    print(describe("training", training))
    print(describe("baseline", baseline_window))
    print(describe("later", later_window))
    print("  facet a = sex code 2; positive outcome = progression >= 140; "
          "later window: older, more sex code 2, s5 assay reads 0.4 lower")
    print(f"  written to {arguments.out / 'baseline-window.csv'} and {arguments.out / 'later-window.csv'}")


if __name__ == "__main__":
    main()
