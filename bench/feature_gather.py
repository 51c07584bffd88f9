"""The speed of FeatureStatistics.gather against one read of the same columns: 20 float64 columns
of 10^7 rows (80 MB each), gathered on every core this process may use, beside

- reading those columns from a file as the monitoring command reads them
  (`quorvane.files.data_files.load_columns`): a .npz written once into build/bench-data/, read
  from a warm page cache; with --csv, also the same columns as a CSV file (written once, large);
- NumPy summing each column once in memory: on one thread, and every column on its own thread
  from a pool of one thread per core (NumPy releases the interpreter's lock while it sums, on
  CPython).

Prints the cores (this process's CPU affinity: run it under `taskset -c 0,1` for two), the best of
five of each and every ratio, all from the same run. The goal is a gather within 1.5 times one
read of the columns. The file's columns are checked to gather into exactly the statistics of the
columns in memory.

    python bench/feature_gather.py [--rows N] [--columns N] [--csv]
"""
import argparse
import concurrent.futures
import os
import pathlib
import time

import numpy

from quorvane.files.data_files import load_columns
from quorvane.statistics import FeatureStatistics

DATA_FOLDER = pathlib.Path(__file__).resolve().parent.parent / "build" / "bench-data"
GOAL = 1.5


def best_of(repeats, run):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def written_once(path, write):
    """`path`, written by write(temporary path) unless an earlier run left it there."""
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        partial = path.with_name(path.name + ".partial" + path.suffix)
        write(partial)
        os.replace(partial, path)
    return path


def write_csv(path, columns):
    import pyarrow
    import pyarrow.csv
    pyarrow.csv.write_csv(pyarrow.table(columns), str(path))  # shortest text that reads back exactly


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10 ** 7)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--csv", action="store_true", help="also read the columns from a CSV file")
    arguments = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    rng = numpy.random.default_rng(1)
    columns = {f"x{i}": rng.normal(i, 1.0 + i, arguments.rows) for i in range(arguments.columns)}
    arrays = list(columns.values())
    wanted = {name: False for name in columns}
    stem = f"feature_gather_{arguments.columns}x{arguments.rows}"
    files = {".npz": written_once(DATA_FOLDER / f"{stem}.npz", lambda path: numpy.savez(path, **columns))}
    if arguments.csv:
        files[".csv"] = written_once(DATA_FOLDER / f"{stem}.csv", lambda path: write_csv(path, columns))

    expected = FeatureStatistics.gather(columns).to_bytes()
    for suffix, path in files.items():
        read = load_columns(path, wanted)  # also warms the page cache
        if FeatureStatistics.gather(dict(read.columns)).to_bytes() != expected:
            raise SystemExit(f"{path}: its columns do not gather into the statistics of the columns in memory")
        del read

    gather = best_of(5, lambda: FeatureStatistics.gather(columns))
    reads = [("in memory, NumPy sum, one thread", best_of(5, lambda: [array.sum() for array in arrays]))]
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        reads.append(("in memory, NumPy sum, a thread a column", best_of(5, lambda: list(pool.map(numpy.sum, arrays)))))
    for suffix, path in files.items():
        reads.append((f"from a {suffix} file, load_columns", best_of(5 if suffix == ".npz" else 2,
                                                                     lambda: load_columns(path, wanted))))

    size = sum(array.nbytes for array in arrays) / 1e6
    print(f"{arguments.columns} columns x {arguments.rows} rows ({size:.0f} MB), {cores} cores")
    print(f"  gather{'':<43}{gather:7.3f} s")
    for name, seconds in reads:
        verdict = "met" if gather <= GOAL * seconds else "not met"
        print(f"  one read {name:<40}{seconds:7.3f} s   gather / read {gather / seconds:6.3f}   "
              f"(at most {GOAL:.2f}: {verdict})")


if __name__ == "__main__":
    main()
