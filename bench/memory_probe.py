"""Peak memory of one analysis call beyond its inputs, measured in a fresh process.

Loads only the call's input arrays, resets the kernel's resident-set high-water mark
(/proc/self/clear_refs, "5"), makes the call once, and reports the high-water mark minus the
resident set just before the call. Native allocations count, which tracemalloc would not see.

Usage: python memory_probe.py DATA_ROOT ROWS LABEL  -> one JSON object on stdout (LABEL: a row of
datasets.MEASURED, a function's name for its own).
"""
import json
import re
import sys

import datasets


def status():
    with open("/proc/self/status") as handle:
        text = handle.read()
    return {key: int(re.search(key + r":\s+(\d+) kB", text).group(1)) * 1024 for key in ("VmRSS", "VmHWM")}


def reset_high_water():
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
    except OSError:
        return False
    return True


def main():
    root, rows, label = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    import _quorvane
    name, names, extra = datasets.MEASURED[label]
    arrays = datasets.load(root, rows)
    inputs = tuple(arrays[key] for key in names)
    del arrays
    function = getattr(_quorvane, name)
    function(*(values[:10] for values in inputs), *extra)  # warm: first-call setup is not the call's cost
    import gc
    gc.collect()
    reset = reset_high_water()
    before = status()
    function(*inputs, *extra)
    after = status()
    json.dump({"inputs": sum(values.nbytes for values in inputs),
               "extra": max(0, after["VmHWM"] - before["VmRSS"]),
               # Without a reset the mark may predate the call and hide a smaller peak.
               "exact": reset or after["VmHWM"] > before["VmHWM"]}, sys.stdout)


if __name__ == "__main__":
    main()
