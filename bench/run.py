"""The benchmark driver (runs under PyPy with _quorvane importable): times the five analyses (and
data_bias_analyzer on a two-valued facet as int64 codes and as text) on the direct reading path and
on the iteration path, and the analyses on the shapes users hold (a three-valued int64 feature,
float64 0/1 classes, float64 regression outputs) on the direct path; starts the CPython peers and
the C++ limit loops (metrics, one read of the inputs, the longest float32 add chain) on the same data
files; measures drift-check call times and each call's peak extra memory, and prints tables of
ratios measured in this run, the floor of each analysis among them. Every time is wall-clock.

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
GOAL_PEER = 1 / 3      # module time / best peer time
GOAL_READ = 2.0        # module time / one read of the inputs
GOAL_TEXT = 3.0        # text facet time / int64 facet time
GOAL_FLOOR = 1.25      # module time / its floor (the larger of the threaded read and the add chain)
GOAL_FLOAT_TRUTH = 1.1  # data bias with a float64 0/1 truth / the same with an int64 truth
GOAL_MEMORY = 1e6      # extra bytes per call
# A call is repeated until this many seconds have gone by (then the best so far counts): slow paths
# (text columns read item by item) take seconds per call at 10^7 rows.
TIME_BUDGET = 10.0
# Above this the iteration path takes minutes per call; it is timed at a tenth of the rows and
# scaled (its cost per row is flat from 10^4 rows on, see the table's 10^4 and 10^6 rows).
ITERATION_MAX_ROWS = 10**6


class Sub(numpy.ndarray):
    """A plain subclass: not exactly numpy.ndarray, so the module reads it through iteration."""


def repetitions(rows):
    return 300 if rows <= 10**4 else (10 if rows <= 10**6 else 5)


def best_time(call, count, budget=None):
    """Best wall-clock time of `count` calls (fewer once `budget` seconds have gone by): the module may
    use several threads, so its CPU time would not be its latency. Every contender (module, peers,
    C++ loops) is measured the same way; the best of several calls keeps other load out."""
    gc.collect()
    best, result = float("inf"), None
    began = time.perf_counter()
    for _ in range(count):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
        if budget is not None and time.perf_counter() - began > budget:
            break
    return best, result


def module_threads():
    """The thread count the module uses for large arrays, and where the figure comes from."""
    try:
        import quorvane
    except ImportError:
        quorvane = None
    for module, name in ((quorvane, "quorvane"), (_quorvane, "_quorvane")):
        if module is not None and hasattr(module, "threads"):
            return module.threads(), "%s.threads()" % name
    return os.cpu_count(), "os.cpu_count(); the module does not report its thread count yet"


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
    """label -> call without arguments, for every measured row (datasets.MEASURED)."""
    calls = {}
    for label, (function_name, names, extra) in datasets.MEASURED.items():
        function = getattr(_quorvane, function_name)
        inputs = tuple(wrap(arrays[key]) for key in names)
        calls[label] = (lambda function=function, inputs=inputs, extra=extra: function(*inputs, *extra))
    return calls


def run_json(command):
    completed = subprocess.run(command, check=True, capture_output=True, text=True)
    return json.loads(completed.stdout)


def floor_seconds(entry):
    """The analysis's floor: one read of its inputs on the module's threads, or its longest float32
    add chain, whichever takes longer."""
    return max(entry["read_threads"], entry["chain"])


def measure_size(rows, args, report, threads):
    log("rows %d: C++ limit loop" % rows)
    limit = run_json([args.limit, datasets.directory(args.data, rows), str(rows), str(repetitions(rows)),
                      str(threads)])
    log("rows %d: CPython peers" % rows)
    peers = run_json([args.peers, os.path.join(HERE, "peers.py"), args.data, str(rows), str(repetitions(rows))])

    arrays = datasets.load(args.data, rows)
    direct = analysis_calls(arrays)
    iteration_rows = min(rows, ITERATION_MAX_ROWS)
    iteration = analysis_calls(datasets.load(args.data, iteration_rows) if iteration_rows != rows else arrays,
                               wrap=lambda values: values.view(Sub))
    for name in datasets.MEASURED:
        log("rows %d: %s" % (rows, name))
        seconds, result = best_time(direct[name], repetitions(rows), TIME_BUDGET)
        entry = {"module": seconds, "limit": limit[name]["seconds"], "read": limit[name]["read_seconds"],
                 "read_threads": limit[name]["read_threads_seconds"], "chain": limit[name]["chain_seconds"],
                 "chain_rows": limit[name]["chain_rows"], "result": result,
                 "limit_same_bits": all(bits(result[k]) == v or result[k] != result[k]
                                        for k, v in limit[name]["bits"].items()) and len(result) == len(limit[name]["bits"]),
                 "peers": {label: value["seconds"] for label, value in peers[name].items()}}
        report.setdefault(rows, {})[name] = entry
        if name in datasets.USER_SHAPES:
            entry["iteration"] = None  # the iteration path's cost does not depend on the element kind
            continue
        count = 3 if iteration_rows <= 10**4 else 1
        iteration_seconds, iteration_result = best_time(iteration[name], count)
        entry["iteration"] = iteration_seconds * rows / iteration_rows
        entry["iteration_scaled"] = iteration_rows != rows
        if iteration_rows == rows:
            entry["iteration_same_bits"] = same_bits(result, iteration_result)
        else:
            entry["iteration_same_bits"] = same_bits(direct_result_at(iteration_rows, args, name), iteration_result)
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
    return {name: run_json([sys.executable, probe, args.data, str(rows), name])
            for name in list(datasets.ANALYSES) + list(datasets.USER_SHAPES)}


def log(text):
    print("  ... " + text, file=sys.stderr, flush=True)


def ratio(value):
    if value >= 100:
        return "%.0fx" % value
    if value >= 10:
        return "%.1fx" % value
    return "%.2fx" % value if value >= 0.1 else "%.2gx" % value


def milliseconds(seconds):
    value = seconds * 1000
    return "%.3g" % value if value < 100 else "%.0f" % value


def power(rows):
    return "10^%d" % (len(str(rows)) - 1)


def mark(ok):
    return "met" if ok else "MISSED"


def best_peer(entry):
    label, seconds = min(entry["peers"].items(), key=lambda item: item[1])
    return label, seconds


def print_report(sizes, report, drift, memory, memory_rows, threads):
    largest = max(sizes)
    print("\n## Analyses under PyPy %s, NumPy %s (module %s); peers on CPython (same data files)\n"
          % (sys.version.split()[0], numpy.__version__, _quorvane.__file__))
    print("Threads the module uses for large arrays: %d (%s).\n" % (threads[0], threads[1]))
    print("Every time is WALL-CLOCK (time.perf_counter; steady_clock in C++), the best of several calls, for")
    print("the module, the peers and the C++ loops alike: the module may use several threads, so its thread CPU")
    print("time would not be its latency. Ratios are the module's time / the other's (below 1 the module is faster).")
    print("- `÷ best peer`: / the fastest peer of this row measured in this run (goal at %s: at most %.2f, i.e."
          " 3x faster)." % (power(largest), GOAL_PEER))
    print("- `÷ read`: / one read of the row's input arrays by a C++ loop on ONE thread that only adds up the bits")
    print("  of every element (goal at %s: at most %.1f)." % (power(largest), GOAL_READ))
    print("- `÷ C++ metrics`: / a plain one-thread C++ loop computing the same metrics (goal at %s: at most %.1f)."
          % (power(largest), GOAL_LIMIT))
    print("- `iteration ÷ module`: the iteration path's time / the direct path's (goal at %s: at least %.0f)."
          % (power(largest), GOAL_ITERATION))
    print("- `bits`: the module's dict equals the C++ metrics loop's (L) and the iteration path's (I) bit for bit.")
    print("- Goal marks (met / MISSED) are given at %s rows.\n" % power(largest))
    print("| rows | function | module ms | ÷ best peer | best peer | ÷ read | read ms | ÷ C++ metrics"
          " | iteration ÷ module | bits |")
    print("|---:|---|---:|---:|---|---:|---:|---:|---:|:---:|")
    for rows in sizes:
        for name, e in report[rows].items():
            peer_label, peer_seconds = best_peer(e)
            peer_ratio = e["module"] / peer_seconds
            read_ratio = e["module"] / e["read"]
            limit_ratio = e["module"] / e["limit"]
            speedup = e["iteration"] / e["module"] if e["iteration"] is not None else None
            if speedup is None:
                iteration_cell = "direct only"
            if rows == largest:
                peer_cell = "%s %s" % (ratio(peer_ratio), mark(peer_ratio <= GOAL_PEER))
                read_cell = "%s %s" % (ratio(read_ratio), mark(read_ratio <= GOAL_READ))
                limit_cell = "%s %s" % (ratio(limit_ratio), mark(limit_ratio <= GOAL_LIMIT))
                if speedup is not None:
                    iteration_cell = "%s %s" % (ratio(speedup), mark(speedup >= GOAL_ITERATION))
            else:
                peer_cell, read_cell, limit_cell = ratio(peer_ratio), ratio(read_ratio), ratio(limit_ratio)
                if speedup is not None:
                    iteration_cell = ratio(speedup)
            if e.get("iteration_scaled"):
                iteration_cell += " ~"
            marks = ("L" if e["limit_same_bits"] else "-") + ("I" if e.get("iteration_same_bits") else "-")
            print("| %s | %s | %s | %s | %s %s ms | %s | %s | %s | %s | %s |" % (
                power(rows), name, milliseconds(e["module"]), peer_cell, peer_label, milliseconds(peer_seconds),
                read_cell, milliseconds(e["read"]), limit_cell, iteration_cell, marks))
    if any(e.get("iteration_scaled") for e in report[largest].values()):
        print("\n~ iteration path timed at %s rows (one call) and scaled by the row ratio; its cost per row"
              " is flat from 10^4 rows on." % power(ITERATION_MAX_ROWS))

    print("\n## Peers, ms (CPython, wall-clock, best of several calls)\n")
    labels = ("scikit-learn", "NumPy", "fairlearn")
    print("| rows | function | " + " | ".join(labels) + " |")
    print("|---:|---|" + "---:|" * len(labels))
    for rows in sizes:
        for name, e in report[rows].items():
            print("| %s | %s | %s |" % (power(rows), name, " | ".join(
                milliseconds(e["peers"][label]) if label in e["peers"] else "" for label in labels)))

    print_floors(report[largest], largest, memory, threads)

    text, codes = datasets.FACET_TEXT, datasets.FACET_INT64
    print("\n## data_bias_analyzer on a text facet against int64 codes of the same values\n")
    print("The facet column as numpy `<U1` (\"a\"/\"b\") and as int64 (1/0), same pattern (age >= %d), label"
          " mode; `U ÷ int64` is the" % datasets.AGE_THRESHOLD)
    print("text column's time / the int64 column's (goal at %s: at most %.1f). `same bits`: the two dicts are"
          " equal bit for bit.\n" % (power(largest), GOAL_TEXT))
    print("| rows | U1 ms | int64 ms | U ÷ int64 | same bits |")
    print("|---:|---:|---:|---:|:---:|")
    for rows in sizes:
        t, c = report[rows][text], report[rows][codes]
        value = t["module"] / c["module"]
        print("| %s | %s | %s | %s | %s |" % (
            power(rows), milliseconds(t["module"]), milliseconds(c["module"]),
            ratio(value) + (" " + mark(value <= GOAL_TEXT) if rows == largest else ""),
            "yes" if same_bits(t["result"], c["result"]) else "NO"))

    print("\n## Peak memory of one call beyond its inputs, %s rows (fresh process, RSS high-water)\n"
          % power(memory_rows))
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

    print("\n## Goals at %s rows (module: %d threads, %s)\n" % (power(largest), threads[0], threads[1]))
    for name, e in report[largest].items():
        peer_label, peer_seconds = best_peer(e)
        peer_ratio, read_ratio = e["module"] / peer_seconds, e["module"] / e["read"]
        speedup = e["iteration"] / e["module"] if e["iteration"] is not None else None
        limit_ratio = e["module"] / e["limit"]
        checks = [
            ("%s the best peer's time (%s; goal at most %.2fx)" % (ratio(peer_ratio), peer_label, GOAL_PEER),
             peer_ratio <= GOAL_PEER),
            ("%s one read of the inputs (goal at most %.1fx)" % (ratio(read_ratio), GOAL_READ),
             read_ratio <= GOAL_READ),
        ]
        if name == text:
            value = e["module"] / report[largest][codes]["module"]
            checks.append(("%s the int64 facet's time (goal at most %.1fx)" % (ratio(value), GOAL_TEXT),
                           value <= GOAL_TEXT))
        if speedup is not None:
            checks.append(("%.0fx faster than iteration (goal %.0fx)" % (speedup, GOAL_ITERATION),
                           speedup >= GOAL_ITERATION))
        floor_ratio = e["module"] / floor_seconds(e)
        checks += [
            ("%s its floor (goal at most %.2fx)" % (ratio(floor_ratio), GOAL_FLOOR), floor_ratio <= GOAL_FLOOR),
            ("%s the C++ metrics loop (goal at most %.1fx)" % (ratio(limit_ratio), GOAL_LIMIT),
             limit_ratio <= GOAL_LIMIT),
        ]
        if name in memory:
            m = memory[name]
            checks.append(("extra memory %.2f of inputs (goal 1.00)" % (m["extra"] / m["inputs"]),
                           m["extra"] <= m["inputs"]))
        if not e["limit_same_bits"]:
            checks.append(("bits equal to the C++ metrics loop's", False))
        print("- %s: %s" % (name, "; ".join(("met: " if ok else "MISSED: ") + text_ for text_, ok in checks)))


def print_floors(entries, rows, memory, threads):
    print("\n## Every analysis against its floor, %s rows (module on %d threads)\n" % (power(rows), threads[0]))
    print("The floor is the larger of one read of the inputs split over the module's %d threads (a C++ loop adding"
          " up the bits" % threads[0])
    print("of every element) and the analysis's longest float32 left-to-right add chain (a C++ loop of that many"
          " dependent adds,")
    print("`chain rows` times the rows: the regression's spread walk can only start once the mean's walk has"
          " ended). Goals: `÷ floor`")
    print("at most %.2f; `÷ best peer` at most %.2f where the floor allows it (`floor ÷ peer` above %.2f means it"
          " cannot); extra" % (GOAL_FLOOR, GOAL_PEER, GOAL_PEER))
    print("memory per call under %.0f MB.\n" % (GOAL_MEMORY / 1e6))
    print("| function | module ms | read on %d threads ms | chain rows | chain ms | floor ms | ÷ floor | best peer |"
          " ÷ best peer | floor ÷ peer | extra MB |" % threads[0])
    print("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|")
    for name, e in entries.items():
        floor = floor_seconds(e)
        peer_label, peer_seconds = best_peer(e)
        floor_ratio, peer_ratio = e["module"] / floor, e["module"] / peer_seconds
        extra = memory[name]["extra"] if name in memory else None
        print("| %s | %s | %s | %d | %s | %s | %s %s | %s %s ms | %s %s | %s | %s |" % (
            name, milliseconds(e["module"]), milliseconds(e["read_threads"]), e["chain_rows"],
            milliseconds(e["chain"]) if e["chain_rows"] else "", milliseconds(floor), ratio(floor_ratio),
            mark(floor_ratio <= GOAL_FLOOR), peer_label, milliseconds(peer_seconds), ratio(peer_ratio),
            mark(peer_ratio <= GOAL_PEER), ratio(floor / peer_seconds),
            "" if extra is None else "%.1f %s" % (extra / 1e6, mark(extra < GOAL_MEMORY))))
    value = entries[datasets.BAND_FLOAT64]["module"] / entries[datasets.BAND_INT64]["module"]
    print("\ndata_bias_analyzer on the 3-valued int64 feature: a float64 0/1 truth takes %s the time of an int64"
          " truth (goal at most %.2fx): %s." % (ratio(value), GOAL_FLOAT_TRUTH, mark(value <= GOAL_FLOAT_TRUTH)))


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
    threads = module_threads()
    for rows in sizes:
        measure_size(rows, args, report, threads[0])
    largest, second = sizes[-1], sizes[-2]
    baselines = {name: report[second][name]["result"] for name in datasets.ANALYSES}
    latests = {name: report[largest][name]["result"] for name in datasets.ANALYSES}
    log("drift checks")
    drift = measure_drift(baselines, latests)
    log("memory probes")
    memory = measure_memory(largest, args)
    print_report(sizes, report, drift, memory, largest, threads)
    print("\n(benchmark took %.0f s)" % (time.perf_counter() - started))


if __name__ == "__main__":
    main()
