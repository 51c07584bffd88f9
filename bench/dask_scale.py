"""The five analyses at 10^8 rows from .npy files on disk: one native call over memory maps, the
Dask path on threads, and the Dask path on a two-worker LocalCluster.

Writes the columns (float32 and int32, about 400 MB each at 10^8 rows) chunk by chunk into .npy
files under a temporary folder (never a whole column in memory), and deletes them at the end. For
each analysis it measures, in this run:

  read      one NumPy pass over the analysis's input files (the sum of every column through a
            memory map): the time it takes to read every input byte once
  native    one _quorvane call over the memory-mapped columns (plain array views, read in place)
  threads   quorvane.dask over quorvane.dask.from_npy columns, threaded scheduler (every core)
  cluster   the same on LocalCluster(n_workers=2, threads_per_worker=1): two worker processes

and prints seconds, rows per second, the ratio to `read`, and the peak resident memory above the
start of the step (the kernel's high-water mark, reset before each step): of this process, and the
larger of the two workers' for the cluster. Pages of a memory map count as resident once touched
(as file cache the system may drop). The files are written just before, so they are read from the
system's file cache, not from the disk. "same" compares with the native call: "bits" when every
metric is the same bit for bit, "yes" when the metrics from counts are and the float totals agree
within the float32 walk's rounding (below 2^24 rows the native call sums in float32; above, both
sum exactly).

    bash scripts/setup.sh --test
    .venv-cpython/bin/python bench/dask_scale.py                  # 10^8 rows (about 2.4 GB of files)
    .venv-cpython/bin/python bench/dask_scale.py --rows 1000000   # to check the harness
"""

import argparse
import math
import os
import re
import shutil
import struct
import sys
import tempfile
import time

import numpy

import _quorvane
import quorvane.dask
from distributed import Client, LocalCluster

# name: (dtype, generator of one chunk)
COLUMNS = {
    "feature": (numpy.int32, lambda rng, n: (rng.random(n) < 0.3).astype(numpy.int32)),
    "label": (numpy.int32, lambda rng, n: (rng.random(n) < 0.5).astype(numpy.int32)),
    "predicted_label": (numpy.int32, lambda rng, n: (rng.random(n) < 0.45).astype(numpy.int32)),
    "probability": (numpy.float32, lambda rng, n: rng.random(n, dtype=numpy.float32)),
    "y_true": (numpy.float32, lambda rng, n: (rng.random(n, dtype=numpy.float32) * 100).astype(numpy.float32)),
    "y_pred": (numpy.float32, lambda rng, n: (rng.random(n, dtype=numpy.float32) * 100).astype(numpy.float32)),
}

# function: (columns, label/threshold arguments)
ANALYSES = {
    "data_bias_analyzer": (("feature", "label"), (1, 1)),
    "model_bias_analyzer": (("feature", "label", "predicted_label"), (1, 1, 1)),
    "model_performance_regression": (("y_pred", "y_true"), ()),
    "model_performance_classification": (("predicted_label", "label"), ()),
    "model_performance_logisitic_regression": (("probability", "label"), (0.5,)),
}
FLOAT_TOTALS = {"GeneralizedEntropy", "LogLoss", "RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError",
                "RSquared", "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError"}


def memory_status():
    with open("/proc/self/status") as handle:
        text = handle.read()
    return {key: int(re.search(key + r":\s+(\d+) kB", text).group(1)) * 1024 for key in ("VmRSS", "VmHWM")}


def reset_high_water_mark():
    """Resets this process's resident high-water mark; returns the resident memory now."""
    with open("/proc/self/clear_refs", "w") as handle:
        handle.write("5")
    return memory_status()["VmRSS"]


def peak_above(start):
    return memory_status()["VmHWM"] - start


def write_columns(folder, rows, chunk_rows):
    rng = numpy.random.default_rng(2024)
    paths = {}
    for name, (dtype, make) in COLUMNS.items():
        paths[name] = os.path.join(folder, name + ".npy")
        column = numpy.lib.format.open_memmap(paths[name], mode="w+", dtype=dtype, shape=(rows,))
        for start in range(0, rows, chunk_rows):
            column[start:start + chunk_rows] = make(rng, min(chunk_rows, rows - start))
            column.flush()
        del column
    return paths


def mapped(path):
    # a plain array over the mapped file: the native reader reads it in place
    return numpy.load(path, mmap_mode="r").view(numpy.ndarray)


def read_once(paths):
    total = 0.0
    for path in paths:
        total += float(mapped(path).sum(dtype=numpy.float64))
    return total


def same_bits(first, second):
    return struct.pack("<d", first) == struct.pack("<d", second)


def agreement(result, native, rows):
    """"bits": every metric bit for bit the native call's; "yes": the metrics from counts bit for bit,
    the float totals within the float32 walk's rounding; else "NO"."""
    if result.keys() != native.keys():
        return "NO"
    if all(same_bits(value, native[key]) for key, value in result.items()):
        return "bits"
    for key, value in result.items():
        if key in FLOAT_TOTALS:
            if not (math.isclose(value, native[key], rel_tol=rows * 2**-22, abs_tol=1e-6)
                    or (math.isnan(value) and math.isnan(native[key]))):
                return "NO"
        elif not same_bits(value, native[key]):
            return "NO"
    return "yes"


def timed(action):
    start_memory = reset_high_water_mark()
    start = time.perf_counter()
    result = action()
    seconds = time.perf_counter() - start
    return result, seconds, peak_above(start_memory)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10**8)
    parser.add_argument("--chunk-rows", type=int, default=1 << 22, help="rows a Dask chunk (default 2^22)")
    parser.add_argument("--folder", default=None, help="where to write the files (default: a temporary folder)")
    options = parser.parse_args()
    rows, chunk_rows = options.rows, options.chunk_rows

    needed = rows * sum(numpy.dtype(dtype).itemsize for dtype, _ in COLUMNS.values())
    folder = tempfile.mkdtemp(prefix="quorvane-dask-scale-", dir=options.folder)
    free = shutil.disk_usage(folder).free
    if free < needed * 1.5:
        shutil.rmtree(folder)
        sys.exit(f"needs {needed / 2**30:.1f} GiB on disk, {free / 2**30:.1f} GiB free under {folder}")
    print(f"{rows:,} rows, Dask chunks of {chunk_rows:,} rows ({math.ceil(rows / chunk_rows)} chunks), "
          f"{len(COLUMNS)} columns in {needed / 2**30:.2f} GiB of .npy files; {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}", flush=True)
    try:
        start = time.perf_counter()
        paths = write_columns(folder, rows, chunk_rows)
        print(f"written in {time.perf_counter() - start:.1f} s", flush=True)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            run(paths, rows, chunk_rows, client)
        print(f"load average at the end {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(paths, rows, chunk_rows, client):
    header = (f"{'analysis':<40} {'path':<8} {'seconds':>8} {'Mrows/s':>8} {'x read':>7} {'peak MiB':>9} "
              f"{'worker MiB':>10} same")
    print(header)
    print("-" * len(header))
    for name, (keys, arguments) in ANALYSES.items():
        inputs = [paths[key] for key in keys]
        _, read_seconds, read_peak = timed(lambda: read_once(inputs))

        def line(path, seconds, peak, worker_peak="", same=""):
            print(f"{name:<40} {path:<8} {seconds:8.2f} {rows / seconds / 1e6:8.1f} {seconds / read_seconds:7.2f} "
                  f"{peak / 2**20:9.0f} {worker_peak:>10} {same}", flush=True)

        line("read", read_seconds, read_peak)
        native, seconds, peak = timed(lambda: getattr(_quorvane, name)(*map(mapped, inputs), *arguments))
        line("native", seconds, peak)

        function = getattr(quorvane.dask, name)
        columns = [quorvane.dask.from_npy(path, chunk_rows) for path in inputs]
        result, seconds, peak = timed(lambda: function(*columns, *arguments, scheduler="threads"))
        line("threads", seconds, peak, same=agreement(result, native, rows))

        starts = client.run(reset_high_water_mark)
        result, seconds, peak = timed(lambda: function(*columns, *arguments, scheduler=client))
        worker_peaks = client.run(peak_above_from, starts)
        worker_peak = max(worker_peaks.values()) / 2**20
        line("cluster", seconds, peak, f"{worker_peak:.0f}", same=agreement(result, native, rows))


def peak_above_from(starts, dask_worker=None):
    """On a worker: its high-water mark above the resident memory it had at the reset."""
    return memory_status()["VmHWM"] - starts[dask_worker.address]


if __name__ == "__main__":
    main()
