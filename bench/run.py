"""The benchmark driver (runs under PyPy with _quorvane importable): times the five analyses on the
direct reading path and on the iteration path, starts the CPython peers and the C++ limit loop on the
same data files, measures drift-check call times and each analysis call's peak extra memory, and
prints one table of ratios measured in this run.

Usage: pypy run.py --data DIR --limit BINARY --peers PYTHON [--quick]
"""
import argparse
import gc
import json
import os
import struct
import subprocess
import sys
import time

import numpy

import _quorvane
import datasets

HERE = os.path.dirname(os.path.abspath(__file__))
GOAL_ITERATION = 20.0
GOAL_LIMIT = 1.5
# Above this the iteration path takes minutes per call; it is timed at a tenth of the rows and
# scaled (its cost per row is flat from 10^4 rows on, see the table's 10^4 and 10^6 rows).
ITERATION_MAX_ROWS = 10**6


class Sub(numpy.ndarray):
    """A plain subclass: not exactly numpy.ndarray, so the module reads it through iteration."""


def repetitions(rows):
    return 300 if rows <= 10**4 else (10 if rows <= 10**6 else 5)


def best_time(call, count):
    """Best thread CPU time of `count` calls: other load on a shared machine does not inflate it, and
    every contender (module, peers, C++ loop) is single-threaded and measured the same way."""
    gc.collect()
    best, result = float("inf"), None
    for _ in range(count):
        start = time.thread_time()
        result = call()
        best = min(best, time.thread_time() - start)
    return best, result


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def same_bits(left, right):
    """NaN-aware bitwise equality of two metric dicts of float32 values."""
    if list(left) != list(right):
        return False
    for key in left:
        a, b = left[key], right[key]
        if a != a and b != b:
            continue
        if bits(a) != bits(b):
            return False
    return True


def analysis_calls(arrays, wrap=lambda values: values):
    calls = {}
    for name, (names, extra) in datasets.ANALYSES.items():
        function = getattr(_quorvane, name)
        inputs = tuple(wrap(arrays[key]) for key in names)
        calls[name] = (lambda function=function, inputs=inputs, extra=extra: function(*inputs, *extra))
    return calls


def run_json(command):
    completed = subprocess.run(command, check=True, capture_output=True, text=True)
    return json.loads(completed.stdout)


def measure_size(rows, args, report):
    log("rows %d: C++ limit loop" % rows)
    limit = run_json([args.limit, datasets.directory(args.data, rows), str(rows), str(repetitions(rows))])
    log("rows %d: CPython peers" % rows)
    peers = run_json([args.peers, os.path.join(HERE, "peers.py"), args.data, str(rows), str(repetitions(rows))])

    arrays = datasets.load(args.data, rows)
    direct = analysis_calls(arrays)
    iteration_rows = min(rows, ITERATION_MAX_ROWS)
    iteration = analysis_calls(datasets.load(args.data, iteration_rows) if iteration_rows != rows else arrays,
                               wrap=lambda values: values.view(Sub))
    for name in datasets.ANALYSES:
        log("rows %d: %s" % (rows, name))
        seconds, result = best_time(direct[name], repetitions(rows))
        entry = {"module": seconds, "limit": limit[name]["seconds"],
                 "limit_same_bits": all(bits(result[k]) == v or result[k] != result[k]
                                        for k, v in limit[name]["bits"].items()) and len(result) == len(limit[name]["bits"]),
                 "peers": {label: value["seconds"] for label, value in peers[name].items()}}
        count = 3 if iteration_rows <= 10**4 else 1
        iteration_seconds, iteration_result = best_time(iteration[name], count)
        entry["iteration"] = iteration_seconds * rows / iteration_rows
        entry["iteration_scaled"] = iteration_rows != rows
        if iteration_rows == rows:
            entry["iteration_same_bits"] = same_bits(result, iteration_result)
        else:
            entry["iteration_same_bits"] = same_bits(direct_result_at(iteration_rows, args, name), iteration_result)
        report.setdefault(rows, {})[name] = entry
    return arrays


_direct_cache = {}


def direct_result_at(rows, args, name):
    if (rows, name) not in _direct_cache:
        arrays = datasets.load(args.data, rows)
        _direct_cache[(rows, name)] = analysis_calls(arrays)[name]()
    return _direct_cache[(rows, name)]


def measure_drift(baselines, latests):
    """Per-call time of each drift check, on reports that the analyses returned (one passing, one not)."""
    performance = {"LinearRegression": "model_performance_regression",
                   "BinaryClassification": "model_performance_classification",
                   "LogisticRegression": "model_performance_logisitic_regression"}
    checks = {
        "data_bias_runtime_check": lambda: _quorvane.data_bias_runtime_check(
            baselines["data_bias_analyzer"], latests["data_bias_analyzer"]),
        "data_bias_partial_check": lambda: _quorvane.data_bias_partial_check(
            baselines["data_bias_analyzer"], latests["data_bias_analyzer"], ["ClassImbalance", "KlDivergence"]),
        "model_bias_runtime_check": lambda: _quorvane.model_bias_runtime_check(
            baselines["model_bias_analyzer"], latests["model_bias_analyzer"]),
        "model_bias_partial_check": lambda: _quorvane.model_bias_partial_check(
            baselines["model_bias_analyzer"], latests["model_bias_analyzer"], ["DisparateImpact", "TreatmentEquity"]),
    }
    for model_type, analysis in performance.items():
        checks["model_performance_runtime_entry_full(%s)" % model_type] = (
            lambda t=model_type, a=analysis: _quorvane.model_performance_runtime_entry_full(
                t, baselines[a], latests[a]))
    checks["model_performance_runtime_entry_partial(LogisticRegression)"] = (
        lambda: _quorvane.model_performance_runtime_entry_partial(
            "LogisticRegression", baselines["model_performance_logisitic_regression"],
            latests["model_performance_logisitic_regression"], ["Accuracy", "LogLoss"]))
    times = {}
    calls = 2000
    for name, check in checks.items():
        def batch():
            for _ in range(calls):
                check()
        seconds, _ = best_time(batch, 5)
        times[name] = (seconds / calls, check())
    return times


def measure_memory(rows, args):
    probe = os.path.join(HERE, "memory_probe.py")
    return {name: run_json([sys.executable, probe, args.data, str(rows), name]) for name in datasets.ANALYSES}


def log(text):
    print("  ... " + text, file=sys.stderr, flush=True)


def ratio(value):
    if value >= 100:
        return "%.0fx" % value
    return "%.1fx" % value if value >= 10 else "%.2fx" % value


def milliseconds(seconds):
    value = seconds * 1000
    return "%.3g" % value if value < 100 else "%.0f" % value


def print_report(sizes, report, drift, memory, memory_rows):
    largest = max(sizes)
    print("\n## Analyses under PyPy %s, NumPy %s (module %s); peers on CPython (same data files)\n"
          % (sys.version.split()[0], numpy.__version__, _quorvane.__file__))
    print("`module ms`: best thread CPU time of one call reading plain arrays in place (every contender is")
    print("timed the same way, so other load on the machine does not skew the ratios). The `vs` columns are speed-ups:")
    print("the other's time / the module's time (above 1x the module is faster). `÷ C++ loop` is the module's")
    print("time / the plain C++ loop's time on the same values in memory (goal at 10^7: at most %.1fx)." % GOAL_LIMIT)
    print("`bits`: the module's dict equals the C++ loop's (L) and the iteration path's (I) bit for bit.\n")
    print("| rows | function | module ms | vs iteration | vs scikit-learn | vs NumPy | vs fairlearn | ÷ C++ loop | bits |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|:---:|")
    for rows in sizes:
        for name, e in report[rows].items():
            peer = {label: ratio(seconds / e["module"]) for label, seconds in e["peers"].items()}
            iteration = ratio(e["iteration"] / e["module"]) + (" ~" if e["iteration_scaled"] else "")
            marks = ("L" if e["limit_same_bits"] else "-") + ("I" if e["iteration_same_bits"] else "-")
            print("| 10^%d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                len(str(rows)) - 1, name, milliseconds(e["module"]), iteration, peer.get("scikit-learn", ""),
                peer.get("NumPy", ""), peer.get("fairlearn", ""), ratio(e["module"] / e["limit"]), marks))
    if any(e["iteration_scaled"] for e in report[largest].values()):
        print("\n~ iteration path timed at 10^%d rows (one call) and scaled by the row ratio; its cost per row"
              " is flat from 10^4 rows on." % (len(str(ITERATION_MAX_ROWS)) - 1))

    print("\n## Peak memory of one call beyond its inputs, 10^%d rows (fresh process, RSS high-water)\n"
          % (len(str(memory_rows)) - 1))
    print("| function | inputs MB | peak extra MB | extra / inputs |")
    print("|---|---:|---:|---:|")
    for name, m in memory.items():
        print("| %s | %.0f | %.1f%s | %.2f |" % (name, m["inputs"] / 1e6, m["extra"] / 1e6,
                                               "" if m["exact"] else " (upper mark unreset)",
                                               m["extra"] / m["inputs"]))

    print("\n## Drift checks under PyPy, per call (baseline and latest reports: the analyses at the two largest sizes)\n")
    print("| check | µs per call | verdict |")
    print("|---|---:|---|")
    for name, (seconds, verdict) in drift.items():
        print("| %s | %.2f | %s |" % (name, seconds * 1e6, "passed" if '"passed":true' in verdict else "failed"))

    print("\n## Goals at 10^%d rows\n" % (len(str(largest)) - 1))
    for name, e in report[largest].items():
        speedup = e["iteration"] / e["module"]
        slowest_peer = min(e["peers"].items(), key=lambda item: item[1])
        checks = [
            ("%.0fx faster than iteration (goal %.0fx)" % (speedup, GOAL_ITERATION), speedup >= GOAL_ITERATION),
            ("faster than every peer (closest: %s %.2fx)" % (slowest_peer[0], slowest_peer[1] / e["module"]),
             all(seconds > e["module"] for seconds in e["peers"].values())),
            ("%.2fx the C++ loop (goal %.1fx)" % (e["module"] / e["limit"], GOAL_LIMIT), e["module"] / e["limit"] <= GOAL_LIMIT),
        ]
        if name in memory:
            m = memory[name]
            checks.append(("extra memory %.2f of inputs (goal 1.00)" % (m["extra"] / m["inputs"]), m["extra"] <= m["inputs"]))
        print("- %s: %s" % (name, "; ".join(("met: " if ok else "MISSED: ") + text for text, ok in checks)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--limit", required=True)
    parser.add_argument("--peers", required=True, help="CPython interpreter with NumPy, scikit-learn, fairlearn")
    parser.add_argument("--quick", action="store_true", help="10^3 and 10^4 rows only, to check the harness")
    args = parser.parse_args()

    sizes = (10**3, 10**4) if args.quick else datasets.SIZES
    log("data files in %s" % args.data)
    datasets.ensure(args.data, sizes)
    report = {}
    started = time.perf_counter()
    for rows in sizes:
        measure_size(rows, args, report)
    largest, second = sizes[-1], sizes[-2]
    baselines = analysis_calls(datasets.load(args.data, second))
    baselines = {name: call() for name, call in baselines.items()}
    latests = {name: call() for name, call in analysis_calls(datasets.load(args.data, largest)).items()}
    log("drift checks")
    drift = measure_drift(baselines, latests)
    log("memory probes")
    memory = measure_memory(largest, args)
    print_report(sizes, report, drift, memory, largest)
    print("\n(benchmark took %.0f s)" % (time.perf_counter() - started))


if __name__ == "__main__":
    main()
