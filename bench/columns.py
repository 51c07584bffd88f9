"""The columns users hold, read in place: quorvane.data_bias_analyzer over a facet of K texts held
as a pandas ``category``, a pyarrow dictionary, a Polars string and a pandas ``string[pyarrow]``
column, against the same facet as int64 codes through _quorvane (goal: at most 1.5 times that) and
against today's path, ``.to_numpy()`` and then _quorvane. Wall-clock, best of a few calls, ratios
measured in this run.

Usage: python columns.py [--rows N]   (bash bench/columns.sh runs it with the CPython venv)
"""
import argparse
import time

import numpy
import pandas
import polars
import pyarrow

import _quorvane
import quorvane

GOAL = 1.5
GROUPS = 20


def best_time(call, repetitions=3):
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    rows = parser.parse_args().rows
    rng = numpy.random.default_rng(7)
    names = numpy.array([f"group {index:02d}" for index in range(GROUPS)])
    codes = rng.integers(0, GROUPS, rows).astype(numpy.int64)
    truth = rng.integers(0, 2, rows).astype(numpy.int64)
    label = str(names[3])
    texts = names[codes]
    facets = {
        "pandas category": pandas.Series(pandas.Categorical.from_codes(codes.astype(numpy.int8), names)),
        "pyarrow dictionary": pyarrow.DictionaryArray.from_arrays(pyarrow.array(codes.astype(numpy.int32)),
                                                                  pyarrow.array(names)),
        "Polars string": polars.Series(texts),
        "string[pyarrow]": pandas.Series(texts, dtype="string[pyarrow]"),
    }
    del texts
    through_codes = best_time(lambda: _quorvane.data_bias_analyzer(codes, truth, 3, 1))
    print(f"{rows} rows, {GROUPS} groups; int64 codes through _quorvane: {through_codes * 1e3:.1f} ms")
    print(f"{'facet':<20} {'quorvane':>10} {'/codes':>7} {'to_numpy+_quorvane':>19} {'/quorvane':>10}")
    for name, facet in facets.items():
        in_place = best_time(lambda: quorvane.data_bias_analyzer(facet, truth, label, 1))
        to_numpy = (lambda: facet.to_numpy(zero_copy_only=False)) if name.startswith("pyarrow") else facet.to_numpy
        today = best_time(lambda: _quorvane.data_bias_analyzer(to_numpy(), truth, label, 1), repetitions=1)
        ratio = in_place / through_codes
        print(f"{name:<20} {in_place * 1e3:>8.1f}ms {ratio:>6.2f}x {today * 1e3:>17.1f}ms {today / in_place:>9.1f}x"
              f"{'' if ratio <= GOAL else '  (above the goal of ' + str(GOAL) + 'x)'}")


if __name__ == "__main__":
    main()
