"""Monitoring over time at scale: 10^7 rows in 100 daily windows (rows in random time order)
through `quorvane run` with the history, against one run of the same analyses over all rows with
no windows (checked against a baseline folder), and where the windowed run's time goes: reading
the file, cutting the windows (window keys and the rows put in window order), gathering each
window's statistics, the history (writes, the baseline merged from stored windows, the commit).
Wall-clock, one run each (they are long), measured in this run; ratios printed.

Usage: pypy windows.py [--rows N] [--data FOLDER]   (bench/windows.sh runs it with the build's module)
"""
import argparse
import contextlib
import io
import pathlib
import shutil
import tempfile
import time

import numpy

from quorvane.command import baselines, checking, cli, gathering, windows
from quorvane.history import store as history
from quorvane.command import run as run_module

GOAL = 1.5
WINDOWS = 100
DAY = 86_400

MONITOR = """\
name = "bench"
output = "out"
{baseline}
[data]
path = "{data}"
{windows}
[columns]
feature = "sex"
ground_truth = "score"
prediction = "predicted"
[analyses.model-bias]
facet = 2
ground_truth_label = 140.0
prediction_label = 140.0
[analyses.regression]
[analyses.classification]
prediction = "flag"
ground_truth = "high"
"""


def write_data(path, rows, in_order):
    generator = numpy.random.default_rng(11)
    seconds = 1_700_000_000 - 1_700_000_000 % DAY + generator.integers(0, WINDOWS * DAY, rows)
    if in_order:
        seconds.sort()
    score = generator.normal(150.0, 30.0, rows)
    predicted = score + generator.normal(0.0, 8.0, rows)
    numpy.savez(path, when=seconds.astype("datetime64[s]"), sex=generator.integers(1, 3, rows).astype(numpy.float64),
                score=score, predicted=predicted, flag=(predicted > 150).astype(numpy.float64),
                high=(score > 150).astype(numpy.float64))


class Stopwatch:
    """Time spent inside the wrapped functions, by part."""

    def __init__(self):
        self.parts = {}
        self.originals = []

    def wrap(self, owner, name, part):
        original = getattr(owner, name)

        def timed(*arguments, **keywords):
            start = time.perf_counter()
            try:
                return original(*arguments, **keywords)
            finally:
                self.parts[part] = self.parts.get(part, 0.0) + time.perf_counter() - start

        self.originals.append((owner, name, original))
        setattr(owner, name, timed)

    def restore(self):
        for owner, name, original in reversed(self.originals):
            setattr(owner, name, original)


def run(monitor):  # in this process: the parts are timed by wrapping the run's functions
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        status = cli.main(["run", str(monitor), "--create"])
    assert status in (0, 1), status
    return time.perf_counter() - start


def compare(folder, data, order):
    folder.mkdir()
    plain = folder / "plain.toml"
    plain.write_text(MONITOR.format(baseline='baseline = "baseline"', data=data, windows=""))
    windowed = folder / "windowed.toml"
    windowed.write_text(MONITOR.format(baseline="[baseline]\nfirst = 10", data=data,
                                       windows='time = "when"\nevery = "1d"'))
    run(plain)  # writes the baseline folder; the timed run checks against it
    plain_watch = Stopwatch()
    plain_watch.wrap(run_module, "load_columns", "reading the file")
    plain_time = run(plain)
    plain_watch.restore()

    watch = Stopwatch()
    watch.wrap(run_module, "load_columns", "reading the file")
    watch.wrap(run_module, "split", "window keys and their order")
    watch.wrap(windows.Windows, "in_window_order", "rows put in window order")
    watch.wrap(gathering, "_profiles", "labelling profiles")
    watch.wrap(gathering, "_gather", "gathering the windows (reports, errors)")
    for name in ("write_window", "write_check", "commit", "windows_between", "analysis_records"):
        watch.wrap(history.HistoryWriter, name, "the history")
    watch.wrap(baselines, "_second_pass", "baseline spread (a pass over its rows)")
    watch.wrap(checking, "check_window", "checks")
    windowed_time = run(windowed)
    watch.restore()
    stored = history.read_history(folder / "windowed.history.sqlite")
    assert len(stored.windows) == WINDOWS, len(stored.windows)

    read = plain_watch.parts["reading the file"]
    print(f"rows {order}")
    print(f"  quorvane run, no windows (one analysis of all rows)  {plain_time:8.2f} s  (reading the file {read:.2f} s)")
    print(f"  quorvane run, {WINDOWS} windows with the history        {windowed_time:8.2f} s  "
          f"ratio {windowed_time / plain_time:.2f} (goal <= {GOAL}); without reading the file: "
          f"{(windowed_time - watch.parts['reading the file']) / (plain_time - read):.2f}")
    accounted = 0.0
    for part, seconds in watch.parts.items():
        accounted += seconds
        print(f"    {part:<40} {seconds:8.2f} s  {seconds / windowed_time:6.1%}")
    print(f"    {'the rest (monitor, summary, printing)':<40} {windowed_time - accounted:8.2f} s  "
          f"{(windowed_time - accounted) / windowed_time:6.1%}")
    size = (folder / "windowed.history.sqlite").stat().st_size
    print(f"  history file: {size / 1e6:.2f} MB for {WINDOWS} windows")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10**7)
    parser.add_argument("--data", type=pathlib.Path, default=None, help="folder for the data file (kept)")
    options = parser.parse_args()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-windows-"))
    data_folder = options.data or folder
    data_folder.mkdir(parents=True, exist_ok=True)
    try:
        print(f"{options.rows:,} rows, {WINDOWS} windows of a day; PyPy, wall-clock, one run each")
        for in_order in (True, False):
            order = "in time order" if in_order else "in random time order"
            data = data_folder / f"windows-{options.rows}-{'ordered' if in_order else 'shuffled'}.npz"
            if not data.exists():
                write_data(data, options.rows, in_order)
            compare(folder / ("ordered" if in_order else "shuffled"), data, order)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
