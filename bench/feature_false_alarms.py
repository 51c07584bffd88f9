"""How often ``quorvane.feature_drift`` reports drift when nothing changed, how often it catches a
real change of one column, and how often it reports a change too small to matter. Every rate is
measured in this run over windows of 22 columns (16 numeric of several shapes, 6 categorical)
drawn from one seeded generator; each run draws a fresh baseline and a fresh latest window.

    python bench/feature_false_alarms.py [--runs N] [--seed N] [--quick]

Prints one table row per case: the rows per window, the rate measured, the goal, and whether it
is met. Exits 1 when a goal is missed.
"""
import argparse
import sys
import time

import numpy

import quorvane

try:
    import pandas
except ImportError:  # PyPy: categories go in as NumPy text arrays, which is slower to gather
    pandas = None

NUMERIC = 16
CATEGORIES = {  # name: (the shares of its values, the share of missing cells)
    "colour": ([0.2] * 5, 0.0),
    "grade": (list(numpy.arange(10, 0, -1) / 55), 0.0),
    "region": ([0.25] * 4, 0.01),
    "flag": ([0.7, 0.3], 0.0),
    "product": (list((1 / numpy.arange(1, 51)) / (1 / numpy.arange(1, 51)).sum()), 0.0),
    "tier": ([0.5, 0.3, 0.2], 0.0),
}


def numeric_column(rng, index, rows, shift=0.0, scale=1.0, missing=0.0):
    """Column x<index>: shapes cycle through normal, lognormal, counts, uniform and two modes; the
    change (shift and scale in the column's standard deviations, a missing share) is applied to it."""
    shape = index % 5
    if shape == 0:
        values, deviation = rng.normal(size=rows), 1.0
    elif shape == 1:
        values, deviation = rng.lognormal(0.0, 0.5, size=rows), 0.5334
    elif shape == 2:
        values, deviation = rng.poisson(6.0, size=rows).astype(numpy.float64), 6.0 ** 0.5
    elif shape == 3:
        values, deviation = rng.uniform(-3.0, 3.0, size=rows), 6.0 / 12 ** 0.5
    else:
        values = numpy.where(rng.random(rows) < 0.5, rng.normal(-2.0, 1.0, rows), rng.normal(2.0, 1.0, rows))
        deviation = 5.0 ** 0.5
    if scale != 1.0:
        values = values.mean() + (values - values.mean()) * scale
    values = values + shift * deviation
    if index == NUMERIC - 1:  # one column always misses 2 % of its cells
        missing = max(missing, 0.02)
    if missing:
        values[rng.random(rows) < missing] = numpy.nan
    return values


def category_column(rng, name, rows, new_share=0.0):
    shares, missing = CATEGORIES[name]
    values = [f"{name}-{i}" for i in range(len(shares))]
    codes = rng.choice(len(shares), size=rows, p=shares)
    if new_share:
        codes[rng.random(rows) < new_share] = len(values)
        values.append(f"{name}-new")
    if missing:
        codes[rng.random(rows) < missing] = -1
    if pandas is not None:
        return pandas.Categorical.from_codes(codes, categories=values)
    column = numpy.array(values + [None], dtype=object)[codes]
    return column


def window(rng, rows, change=None):
    """A window's 22 columns; `change` is (column, what) applied to one of them."""
    column, what = change or (None, {})
    columns = {}
    for index in range(NUMERIC):
        name = f"x{index}"
        columns[name] = numeric_column(rng, index, rows, **(what if name == column else {}))
    for name in CATEGORIES:
        columns[name] = category_column(rng, name, rows, **(what if name == column else {}))
    if pandas is not None:
        return {name: pandas.Series(values) if isinstance(values, pandas.Categorical) else values
                for name, values in columns.items()}
    return columns


# (label, rows, the change of the latest window, the column whose detection is counted (None: any
# column), the goal as (at least, rate) or (at most, rate)).
CASES = [
    ("nothing changed", 1_000, None, None, ("at most", 0.05)),
    ("nothing changed", 10_000, None, None, ("at most", 0.05)),
    ("nothing changed", 100_000, None, None, ("at most", 0.05)),
    ("nothing changed", 1_000_000, None, None, ("at most", 0.05)),
    ("mean +0.2 sd", 10_000, ("x0", {"shift": 0.2}), "x0", ("at least", 0.90)),
    ("sd x1.2", 10_000, ("x0", {"scale": 1.2}), "x0", ("at least", 0.90)),
    ("new category, 5 % of rows", 1_000, ("colour", {"new_share": 0.05}), "colour", ("at least", 0.90)),
    ("missing share 0 -> 5 %", 1_000, ("x3", {"missing": 0.05}), "x3", ("at least", 0.90)),
    ("mean +0.01 sd (immaterial)", 1_000_000, ("x0", {"shift": 0.01}), "x0", ("at most", 0.05)),
]


def rate(rng, rows, change, watched, runs):
    reported = 0
    for _ in range(runs):
        baseline = quorvane.statistics.FeatureStatistics.gather(window(rng, rows))
        latest = quorvane.statistics.FeatureStatistics.gather(window(rng, rows, change))
        verdict = quorvane.feature_drift(baseline, latest)
        reported += verdict.drifted if watched is None else watched in verdict.drifted_columns
    return reported / runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--quick", action="store_true", help="20 runs, windows of at most 10^4 rows")
    arguments = parser.parse_args()
    runs = 20 if arguments.quick else arguments.runs
    rng = numpy.random.default_rng(arguments.seed)
    print(f"{len(CATEGORIES) + NUMERIC} columns per window, {runs} runs per case, seed {arguments.seed}; "
          f"default thresholds {quorvane.analyses.features.DEFAULT_THRESHOLDS}, alpha 0.05 (Holm)")
    print(f"{'case':<30} {'rows':>9} {'reported':>9}  {'goal':<14} {'met':<4} {'seconds':>8}")
    missed = 0
    for label, rows, change, watched, (direction, goal) in CASES:
        if arguments.quick and rows > 10_000:
            continue
        started = time.perf_counter()
        measured = rate(rng, rows, change, watched, runs)
        met = measured <= goal if direction == "at most" else measured >= goal
        missed += not met
        print(f"{label:<30} {rows:>9} {measured:>9.3f}  {direction + ' ' + format(goal, '.2f'):<14} "
              f"{'yes' if met else 'NO':<4} {time.perf_counter() - started:>8.1f}", flush=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
