"""The speed of FeatureStatistics.gather against one read of the same columns: 20 float64 columns
of 10^7 rows (80 MB each), gathered on every core, beside NumPy summing each column once (one
thread, and every column on its own thread from a pool: NumPy releases the interpreter's lock
while it sums, on CPython). Prints the best of five of each and the ratios; the
goal is a gather within 1.5 times the read spread over every core.

    python bench/feature_gather.py [--rows N] [--columns N]
"""
import argparse
import concurrent.futures
import os
import time

import numpy

from quorvane.statistics import FeatureStatistics


def best_of(repeats, run):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10 ** 7)
    parser.add_argument("--columns", type=int, default=20)
    arguments = parser.parse_args()
    rng = numpy.random.default_rng(1)
    columns = {f"x{i}": rng.normal(i, 1.0 + i, arguments.rows) for i in range(arguments.columns)}
    arrays = list(columns.values())
    gather = best_of(5, lambda: FeatureStatistics.gather(columns))
    one_thread = best_of(5, lambda: [array.sum() for array in arrays])
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        every_core = best_of(5, lambda: list(pool.map(numpy.sum, arrays)))
    size = sum(array.nbytes for array in arrays) / 1e6
    print(f"{arguments.columns} columns x {arguments.rows} rows ({size:.0f} MB), {os.cpu_count()} cores")
    print(f"  gather                      {gather:7.3f} s")
    print(f"  one read, one thread        {one_thread:7.3f} s   gather / read {gather / one_thread:5.2f}")
    print(f"  one read, a thread a column {every_core:7.3f} s   gather / read {gather / every_core:5.2f}")
    verdict = "met" if gather <= 1.5 * every_core else "not met"
    print(f"  goal: gather / parallel read at most 1.50: {verdict}")


if __name__ == "__main__":
    main()
