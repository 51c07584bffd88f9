"""Every group in one pass against one single-facet analysis: quorvane.data_bias_by_group and
model_bias_by_group over K groups (and one intersection of two columns) against one call of the
one-call analyzer on one group's indicator, wall-clock, best of a few calls, and the extra peak
memory of the group call, all measured in this run. Each case runs in its own process so that its
peak memory is its own.

Usage: python groups.py [--rows N]   (bash bench/groups.sh runs it with the PyPy venv)
"""
import argparse
import json
import subprocess
import sys
import time

import numpy

GOAL = 2.0  # for K <= 100, where K single-facet calls cost K times one


def best_time(call, repetitions=3):
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def run_case(rows, groups, columns):
    import _quorvane
    import quorvane

    rng = numpy.random.default_rng(groups)
    truth = rng.integers(0, 2, rows)
    prediction = rng.integers(0, 2, rows)
    if columns == 1:
        features = rng.integers(0, groups, rows)
        indicator = (features == 0).astype(numpy.int64)
    else:
        features = [rng.integers(0, groups, rows), rng.integers(0, 10, rows)]
        indicator = ((features[0] == 0) & (features[1] == 0)).astype(numpy.int64)
    result = {"rows": rows, "groups": groups if columns == 1 else groups * 10, "columns": columns}
    for name, single, by_group in [
        ("data bias", lambda: _quorvane.data_bias_analyzer(indicator, truth, 1, 1),
         lambda: quorvane.data_bias_by_group(features, truth, 1)),
        ("model bias", lambda: _quorvane.model_bias_analyzer(indicator, truth, prediction, 1, 1, 1),
         lambda: quorvane.model_bias_by_group(features, truth, prediction, 1, 1)),
    ]:
        before = status_kib("VmRSS")
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # resets the peak to the current size
        by_group()
        extra = status_kib("VmHWM") - before
        result[name] = {"single": best_time(single), "by_group": best_time(by_group), "extra_mib": extra / 1024}
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--case", nargs=2, type=int, metavar=("GROUPS", "COLUMNS"))
    arguments = parser.parse_args()
    if arguments.case:
        print(json.dumps(run_case(arguments.rows, *arguments.case)))
        return
    cases = [(2, 1), (10, 1), (100, 1), (1000, 1), (100, 2)]
    print(f"Every group in one pass, {arguments.rows} rows: the group call against one single-facet call "
          f"(goal <= {GOAL}x for K <= 100), and the group call's extra peak memory")
    print(f"{'analysis':<11} {'K':>6} {'cols':>4} {'single s':>9} {'groups s':>9} {'ratio':>6} {'extra MiB':>9}")
    for groups, columns in cases:
        output = subprocess.run(
            [sys.executable, __file__, "--rows", str(arguments.rows), "--case", str(groups), str(columns)],
            check=True, capture_output=True, text=True,
        ).stdout
        result = json.loads(output.splitlines()[-1])
        for name in ("data bias", "model bias"):
            timing = result[name]
            ratio = timing["by_group"] / timing["single"]
            print(f"{name:<11} {result['groups']:>6} {columns:>4} {timing['single']:>9.3f} "
                  f"{timing['by_group']:>9.3f} {ratio:>6.2f} {timing['extra_mib']:>9.1f}")


if __name__ == "__main__":
    main()
