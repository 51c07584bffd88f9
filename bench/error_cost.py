"""What the standard errors cost: each analysis' one-call function against gathering its statistics
(with the 32 sampling groups the errors need) and taking finalise() and standard_errors(), on the
same columns, best of a few calls each, wall-clock, measured in this run.

Usage: pypy error_cost.py [--rows N]   (run by bench/run.sh with the build's module)
"""
import argparse
import os
import time

import numpy

import _quorvane
from quorvane.statistics import (ClassificationStatistics, DataBiasStatistics, LogisticRegressionStatistics,
                                 ModelBiasStatistics, RegressionStatistics)

GOAL = 1.5


def best_time(call, repetitions=3):
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def usable_cores():
    """The cores this process may run on (PyPy's os has no sched_getaffinity: Linux says it in /proc)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    try:
        with open("/proc/self/status") as status:
            allowed = next(line for line in status if line.startswith("Cpus_allowed_list:")).split(":")[1]
    except (OSError, StopIteration):
        return os.cpu_count()
    ranges = [part.split("-") for part in allowed.strip().split(",")]
    return sum(int(bounds[-1]) - int(bounds[0]) + 1 for bounds in ranges)


def with_errors(statistics):
    statistics.finalise()
    statistics.standard_errors()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10**7)
    rows = parser.parse_args().rows
    generator = numpy.random.default_rng(7)
    facet = (generator.random(rows) < 0.45).astype(numpy.int64)
    truth = (generator.random(rows) < 0.4).astype(numpy.int64)
    prediction = (generator.random(rows) < 0.5).astype(numpy.int64)
    y_true = (50 + 10 * generator.standard_normal(rows)).astype(numpy.float32)
    y_pred = (y_true + 5 * generator.standard_normal(rows)).astype(numpy.float32)
    probability = generator.random(rows).astype(numpy.float32)
    classes, predicted = truth.astype(numpy.float32), prediction.astype(numpy.float32)
    cases = [
        ("data bias", lambda: _quorvane.data_bias_analyzer(facet, truth, 1, 1),
         lambda: with_errors(DataBiasStatistics.gather(facet, truth, 1, 1))),
        ("model bias", lambda: _quorvane.model_bias_analyzer(facet, truth, prediction, 1, 1, 1),
         lambda: with_errors(ModelBiasStatistics.gather(facet, truth, prediction, 1, 1, 1))),
        ("regression", lambda: _quorvane.model_performance_regression(y_pred, y_true),
         lambda: with_errors(RegressionStatistics.gather(y_pred, y_true))),
        ("classification", lambda: _quorvane.model_performance_classification(predicted, classes),
         lambda: with_errors(ClassificationStatistics.gather(predicted, classes))),
        ("logistic", lambda: _quorvane.model_performance_logisitic_regression(probability, classes),
         lambda: with_errors(LogisticRegressionStatistics.gather(probability, classes))),
    ]
    cores = usable_cores()
    print(f"\nStandard errors at {rows:,} rows on {cores} cores: the analysis with its errors ÷ the one-call "
          f"analysis (goal ≤ {GOAL})")
    print("| analysis | one call (ms) | with errors (ms) | ratio |")
    print("|---|---:|---:|---:|")
    for name, one_call, errors in cases:
        plain, sampled = best_time(one_call), best_time(errors)
        mark = "" if sampled / plain <= GOAL else " ✗"
        print(f"| {name} | {plain * 1e3:.1f} | {sampled * 1e3:.1f} | {sampled / plain:.2f}{mark} |")


if __name__ == "__main__":
    main()
