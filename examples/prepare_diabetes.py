"""Data preparation of the monitoring example: a diabetes-progression model and sixteen weeks of the
patients it scored, written as one CSV file with a visit time that `quorvane run
examples/diabetes-monitor.toml` splits into weekly windows.

The data is the diabetes study of Efron, Hastie, Johnstone and Tibshirani ("Least Angle
Regression", Annals of Statistics, 2004): 442 patients, ten baseline measurements each (age, sex,
body mass index, blood pressure and six blood serum values), and a quantitative measure of disease
progression one year later. Debian's python3-sklearn package ships it as two gzipped text files; this
script reads those files directly and needs nothing but NumPy.

The story:
  * 178 patients are the training set. A linear regression (least squares) predicts progression;
    a logistic regression (gradient descent) predicts the probability of high progression
    (>= 140, about the median); the regression's prediction >= 140 is used as a yes/no flag.
  * The model is deployed on Thursday 4 January 2024 and scores patients for sixteen weeks, to
    25 April 2024. Each week's visits are drawn with replacement from the other 264 patients: a
    Poisson number of visits (mean 300) per week, each at a time drawn uniformly within the week,
    written as ISO-8601 text in UTC (`visit_time`, "2024-01-04T09:12:45Z"), the file sorted by it.
  * From the week of Thursday 7 March 2024 (week 10) the clinic's intake shifts and its laboratory
    switches assay: visits are drawn with weights exp(0.02 · (age − mean age)) × 1.5 for sex code 2
    (older patients, more of sex code 2), and the log-triglyceride value (s5) of every visit reads
    0.4 lower than the assay the model was trained on. The nine weeks before are drawn uniformly.
  * Each visit also carries the laboratory's HbA1c (`hba1c`, in %), which the models do not read:
    the study has none, so it is the HbA1c of the visit's blood sugar (s6, mg/dL) by the ADAG
    relation (Nathan et al., Diabetes Care 2008: mean glucose = 28.7 · HbA1c − 46.7). From the week
    of 7 March the laboratory's new HbA1c assay reads 0.8 lower (HBA1C_SHIFT); the monitor's
    features analysis sees that column, with every measurement, drift from that week.
  * The monitor takes its baseline from the first four stored weeks (4 to 31 January) and checks
    every later week against it: weeks 5 to 9 differ from it by sampling noise only, weeks 10 to 16
    drifted. About fifty metrics are compared each week at z = 3, so another VISITS_SEED can show
    an odd week beyond noise before the drift; with this one none is.
  * Each visit is one CSV row: the time, the ten measurements, the true progression, and what the
    models made of them (predicted progression, probability of high progression, the yes/no flag),
    plus the true high-progression class. The monitor file says which column is which.

Run with `bash scripts/example.sh` (or directly: python examples/prepare_diabetes.py --out DIR
[--data-dir DIR]).
"""

from __future__ import annotations

import argparse
import csv
import datetime
import gzip
import pathlib
import sys
from dataclasses import dataclass
from typing import Any, List, NamedTuple, Tuple

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[np.float64]

DEBIAN_DATA_DIR = pathlib.Path("/usr/lib/python3/dist-packages/sklearn/datasets/data")
COLUMNS = ["age", "sex", "bmi", "bp", "s1", "s2", "s3", "s4", "s5", "s6"]
AGE, SEX, S5 = 0, 1, 8
HIGH_PROGRESSION = 140.0  # progression score at or above which a patient counts as high progression
FACET_SEX_CODE = 2  # the study codes sex as 1 or 2; facet a is code 2
SEED = 3  # the training split
VISITS_SEED = 0  # the weekly visits
TRAINING_ROWS = 178
ASSAY_SHIFT = -0.4  # the later laboratory's log-triglyceride reading, relative to the old assay
HBA1C_SHIFT = -0.8  # the later laboratory's HbA1c reading (%), relative to the old assay
S6 = 9
FIRST_WEEK = datetime.datetime(2024, 1, 4, tzinfo=datetime.timezone.utc)  # a Thursday: weeks align to the epoch
WEEKS = 16
DRIFT_WEEK = 9  # counted from 0: the week of 7 March 2024
VISITS_PER_WEEK = 300  # the mean of each week's Poisson number of visits
WEEK_SECONDS = 7 * 86400


class Dataset(NamedTuple):
    features: Array  # one row per patient, columns as COLUMNS
    progression: Array


class Visits(NamedTuple):
    times: npt.NDArray[np.int64]  # seconds since the epoch
    data: Dataset
    hba1c: Array  # the laboratory's HbA1c of each visit (%)


def hba1c(blood_sugar: Array) -> Array:
    """HbA1c (%) of a mean blood sugar (mg/dL) by the ADAG relation."""
    result: Array = (blood_sugar + 46.7) / 28.7
    return result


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


def visits(data: Dataset) -> Tuple[Dataset, Visits]:
    """The training set, and sixteen weeks of visits drawn from the other patients: uniformly before
    DRIFT_WEEK, from the shifted intake with the new assay from then on; sorted by time."""
    rng = np.random.RandomState(SEED)  # the legacy generator: the same stream on every NumPy version
    order = rng.permutation(len(data.progression))
    training, pool = order[:TRAINING_ROWS], order[TRAINING_ROWS:]
    rng = np.random.RandomState(VISITS_SEED)
    ages, sexes = data.features[pool, AGE], data.features[pool, SEX]
    shifted = np.exp(0.02 * (ages - ages.mean())) * np.where(sexes == FACET_SEX_CODE, 1.5, 1.0)
    start = int(FIRST_WEEK.timestamp())
    times, features, progression, readings = [], [], [], []
    for week in range(WEEKS):
        count = rng.poisson(VISITS_PER_WEEK)
        drifted = week >= DRIFT_WEEK
        chosen = rng.choice(pool, size=count, replace=True, p=shifted / shifted.sum() if drifted else None)
        week_features = data.features[chosen].copy()
        week_hba1c = hba1c(week_features[:, S6])
        if drifted:
            week_features[:, S5] += ASSAY_SHIFT
            week_hba1c = week_hba1c + HBA1C_SHIFT
        times.append(start + week * WEEK_SECONDS + rng.randint(0, WEEK_SECONDS, size=count).astype(np.int64))
        features.append(week_features)
        progression.append(data.progression[chosen])
        readings.append(week_hba1c)
    by_time = np.argsort(np.concatenate(times), kind="stable")
    return (Dataset(data.features[training], data.progression[training]),
            Visits(np.concatenate(times)[by_time],
                   Dataset(np.concatenate(features)[by_time], np.concatenate(progression)[by_time]),
                   np.concatenate(readings)[by_time]))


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


def iso_time(seconds: int) -> str:
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def write_visits(path: pathlib.Path, models: Models, scored: Visits) -> None:
    """The visits as CSV: the time, the measurements, the truth and the models' outputs. Numbers
    are written with repr(), so they read back as the very same floats."""
    window = scored.data
    predicted = models.predicted_progression(window.features)
    columns: List[Tuple[str, List[Any]]] = [("visit_time", [iso_time(int(seconds)) for seconds in scored.times])]
    columns += [(name, window.features[:, index].tolist()) for index, name in enumerate(COLUMNS)]
    columns += [("hba1c", scored.hba1c.tolist())]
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
    return (f"  {name:<22} {len(window.progression):>5} rows, mean age {window.features[:, AGE].mean():.1f}, "
            f"sex code 2 {sex_two:.0%}, high progression {high:.0%}, "
            f"mean s5 {window.features[:, S5].mean():.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--out", type=pathlib.Path, required=True, help="folder for visits.csv")
    parser.add_argument("--data-dir", type=pathlib.Path, default=DEBIAN_DATA_DIR,
                        help="folder holding diabetes_data_raw.csv.gz and diabetes_target.csv.gz")
    arguments = parser.parse_args()

    training, scored = visits(load_diabetes(arguments.data_dir))
    models = fit(training)
    arguments.out.mkdir(parents=True, exist_ok=True)
    write_visits(arguments.out / "visits.csv", models, scored)

    drift_start = int(FIRST_WEEK.timestamp()) + DRIFT_WEEK * WEEK_SECONDS
    before = scored.times < drift_start
    print("Diabetes progression model (Efron et al. 2004 diabetes study): sixteen weeks of visits")
    print(describe("training", training))
    print(describe(f"weeks 1-{DRIFT_WEEK}", Dataset(scored.data.features[before], scored.data.progression[before])))
    print(describe(f"weeks {DRIFT_WEEK + 1}-{WEEKS} (drifted)",
                   Dataset(scored.data.features[~before], scored.data.progression[~before])))
    print(f"  facet a = sex code 2; positive outcome = progression >= 140; from the week of "
          f"{iso_time(drift_start)[:10]}: older, more sex code 2, s5 assay reads 0.4 lower, HbA1c assay 0.8 lower")
    print(f"  written to {arguments.out / 'visits.csv'}")


if __name__ == "__main__":
    main()
