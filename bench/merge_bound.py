"""How far merged statistics (exact sums rounded once) are from the one-call results (float32
left-to-right sums) below 2^24 rows: the largest difference per float-total metric, in units of the
one-call value's float32 spacing (ulp) and relative to it, over random data of several sizes.

    PYTHONPATH=build .venv/bin/python bench/merge_bound.py
"""
import math
import sys

import numpy

import _quorvane
import quorvane


def ulps(a, b):
    if a == b or (math.isnan(a) and math.isnan(b)):
        return 0.0
    spacing = float(numpy.spacing(numpy.float32(abs(b)))) or float(numpy.finfo(numpy.float32).tiny)
    return abs(a - b) / spacing


def in_two(gather, *columns):
    half = len(columns[0]) // 3
    return gather(*(c[:half] for c in columns)).merge(gather(*(c[half:] for c in columns)))


def main(sizes):
    worst = {}
    rng = numpy.random.default_rng(2026)
    for rows in sizes:
        for trial in range(3 if rows <= 10**6 else 1):
            y_true = rng.normal(50.0, 20.0, rows)
            y_pred = y_true + rng.normal(0.0, 5.0, rows)
            total = in_two(quorvane.RegressionStatistics.gather, y_pred, y_true)
            third = rows // 3
            spread = total.gather_spread(y_true[:third]).merge(total.gather_spread(y_true[third:]))
            pairs = [(total.finalise(spread), _quorvane.model_performance_regression(y_pred, y_true))]
            probabilities = rng.random(rows)
            classes = (rng.random(rows) < probabilities).astype(numpy.float64)
            pairs.append((in_two(quorvane.LogisticRegressionStatistics.gather, probabilities, classes).finalise(),
                          _quorvane.model_performance_logisitic_regression(probabilities, classes)))
            feature = rng.integers(0, 2, rows)
            pairs.append((in_two(lambda f, t, p: quorvane.ModelBiasStatistics.gather(
                              f, t, p, 1, 1, 1, feature_profile=profile, ground_truth_profile=profile,
                              prediction_profile=profile), feature, classes.astype(numpy.int64),
                              (probabilities > 0.5).astype(numpy.int64)).finalise(),
                          _quorvane.model_bias_analyzer(feature, classes.astype(numpy.int64),
                                                        (probabilities > 0.5).astype(numpy.int64), 1, 1, 1)))
            for merged, one_call in pairs:
                for key, value in merged.items():
                    difference = ulps(value, one_call[key])
                    relative = abs(value - one_call[key]) / abs(one_call[key]) if one_call[key] else 0.0
                    best = worst.get((key, rows), (0.0, 0.0))
                    worst[(key, rows)] = (max(best[0], difference), max(best[1], relative))
    keys = sorted({key for key, _ in worst})
    print(f"{'metric':34}" + "".join(f"{'n=' + format(n, ','):>22}" for n in sizes))
    for key in keys:
        cells = []
        for rows in sizes:
            difference, relative = worst.get((key, rows), (0.0, 0.0))
            cells.append(f"{difference:9.0f} ulp {relative:8.1e}")
        if any(worst.get((key, n), (0, 0))[0] for n in sizes):
            print(f"{key:34}" + "".join(f"{c:>22}" for c in cells))
    print("(largest difference between merged and one-call results; metrics from counts alone differ by 0)")


profile = quorvane.ColumnProfile.gather(numpy.array([0, 1]))

if __name__ == "__main__":
    main([int(n) for n in sys.argv[1:]] or [10**3, 10**4, 10**5, 10**6, 2**24])
