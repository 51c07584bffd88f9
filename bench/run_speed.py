"""A whole `quorvane run` (the file read, five analyses with their standard errors, the checks, the
reports) against pandas reading the same file alone: CSV, .csv.gz, Parquet and .npz files of six
columns (and a CSV of nine, three of them unused), at 10^6 and 10^7 rows; 100 daily windows with
rows in time order and in random order against no windows; on CPython and PyPy, each run in a fresh
process after one warm-up read of its file (page cache warm), wall-clock and peak memory from
/usr/bin/time, the fastest of three runs (and the highest peak). pandas runs on CPython only, timed per process and within its process. Where a run's
time goes comes from one more run per case with the pipeline's functions timed in-process. Every
ratio is measured in this run; the goals are marked.

Usage: bash bench/run_speed.sh [--quick]   (sets up the venvs; --quick: 10^5 rows, to check the harness)
       python bench/run_speed.py --cpython PY --pypy PY --build DIR [--rows N ...] [--data DIR]
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ANALYSED = ["sex", "progression", "predicted_progression", "high_progression_probability", "high_progression",
            "high_progression_flag"]
UNUSED = ["age", "bmi", "bp"]
WINDOWS, DAY = 100, 86_400
GOALS = {"csv": 1.0, "csv.gz": None, "parquet": 1.0, "npz": None}  # run / pandas' read, on CPython
PYPY_CSV_GOAL = 1.5
MEMORY_GOAL = 1.5  # peak / the used columns as NumPy arrays
WINDOW_GOALS = {"in time order": 1.3, "in random order": 1.6}
PYPY_MEMORY_GOAL = 1.5  # PyPy's peak / CPython's

MONITOR = """\
name = "run speed"
output = "out"
{baseline}
[data]
path = "{data}"
{windows}
[columns]
feature = "sex"
ground_truth = "progression"
prediction = "predicted_progression"
probability = "high_progression_probability"

[analyses.data-bias]
facet = 2
ground_truth_label = 140.0

[analyses.model-bias]
facet = 2
ground_truth_label = 140.0
prediction_label = 140.0

[analyses.regression]

[analyses.classification]
prediction = "high_progression_flag"
ground_truth = "high_progression"

[analyses.logistic]
ground_truth = "high_progression"
decision_threshold = 0.5

[[checks]]
analysis = "data-bias"

[[checks]]
analysis = "model-bias"

[[checks]]
analysis = "regression"

[[checks]]
analysis = "classification"

[[checks]]
analysis = "logistic"
"""


# ----------------------------------------------------------------------------- the files

def columns_of(rows, unused=False):
    import numpy
    generator = numpy.random.default_rng(5)
    sex = generator.integers(1, 3, rows).astype(float)
    truth = generator.normal(150, 50, rows).round(1)
    predicted = (truth + generator.normal(0, 30, rows)).round(3)
    columns = {"sex": sex, "progression": truth, "predicted_progression": predicted,
               "high_progression_probability": generator.random(rows).round(6),
               "high_progression": (truth >= 140).astype(float), "high_progression_flag": (predicted >= 140).astype(float)}
    if unused:
        columns = {"age": generator.normal(0, 0.05, rows).round(6), **columns,
                   "bmi": generator.normal(0, 0.05, rows).round(6), "bp": generator.normal(0, 0.05, rows).round(6)}
    return columns


def write_once(path, write):
    if path.exists():
        return
    partial = path.with_name(path.name + ".partial")
    write(partial)
    partial.rename(path)


def write_files(folder, rows):
    """The data files of one size, written once and reused: {kind: path}."""
    import numpy
    import pandas
    import pyarrow
    import pyarrow.parquet
    folder.mkdir(parents=True, exist_ok=True)
    files = {"csv": folder / f"six-{rows}.csv", "csv nine columns": folder / f"nine-{rows}.csv",
             "csv.gz": folder / f"six-{rows}.csv.gz", "parquet": folder / f"six-{rows}.parquet",
             "npz": folder / f"six-{rows}.npz", "npz in time order": folder / f"timed-ordered-{rows}.npz",
             "npz in random order": folder / f"timed-shuffled-{rows}.npz"}
    if all(path.exists() for path in files.values()):
        return files
    print(f"writing the files of {rows:,} rows under {folder} (once)", file=sys.stderr)
    six = columns_of(rows)
    write_once(files["csv"], lambda path: pandas.DataFrame(six).to_csv(path, index=False))
    write_once(files["csv.gz"], lambda path: subprocess.run(f"gzip -1 -c {files['csv']} > {path}", shell=True,
                                                            check=True))
    write_once(files["parquet"], lambda path: pyarrow.parquet.write_table(pyarrow.table(six), path))
    write_once(files["npz"], lambda path: numpy.savez(open(path, "wb"), **six))
    write_once(files["csv nine columns"], lambda path: pandas.DataFrame(columns_of(rows, True)).to_csv(path, index=False))
    start = 1_700_000_000 - 1_700_000_000 % DAY
    seconds = start + numpy.random.default_rng(11).integers(0, WINDOWS * DAY, rows)
    for kind, ordered in (("npz in time order", True), ("npz in random order", False)):
        when = numpy.sort(seconds) if ordered else seconds
        write_once(files[kind], lambda path: numpy.savez(open(path, "wb"), when=when.astype("datetime64[s]"), **six))
    return files


def warm(path):
    with open(path, "rb") as stream:
        while stream.read(1 << 24):
            pass


# ----------------------------------------------------------------------------- the runs

def timed(command, env=None, cwd=None):
    """Runs a command in a fresh process: (wall seconds, peak resident MB, stdout)."""
    with tempfile.NamedTemporaryFile("r") as report:
        done = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name, *command], capture_output=True,
                              text=True, env=env, cwd=cwd, check=False)
        seconds, kilobytes = report.read().split()[-2:]
    if done.returncode not in (0, 1):
        sys.exit(f"{' '.join(map(str, command))} failed ({done.returncode}):\n{done.stderr[-3000:]}")
    return float(seconds), int(kilobytes) / 1024, done.stdout


class Interpreters:
    def __init__(self, cpython, pypy, build):
        self.commands = {"CPython": [cpython], "PyPy": [pypy]}
        base = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
        self.envs = {"CPython": base, "PyPy": dict(base, PYTHONPATH=str(build))}

    def quorvane(self, name, monitor, *extra):
        return timed([*self.commands[name], "-m", "quorvane", "run", str(monitor), *extra], self.envs[name],
                     monitor.parent)

    def script(self, name, *arguments):
        return timed([*self.commands[name], __file__, *arguments], self.envs[name])


def monitor_for(folder, data, windowed):
    folder.mkdir(parents=True, exist_ok=True)
    monitor = folder / "monitor.toml"
    monitor.write_text(MONITOR.format(
        baseline='history = "history.sqlite"\n[baseline]\nfirst = 10' if windowed else 'baseline = "baseline"',
        data=data, windows='time = "when"\nevery = "1d"' if windowed else ""))
    return monitor


REPEATS = 3  # each timed process runs this many times: the fastest time and the highest peak count


def fastest(run):
    """(fastest wall seconds, highest peak MB, the fastest run's stdout) of REPEATS runs."""
    runs = [run() for _ in range(REPEATS)]
    seconds, _, out = min(runs, key=lambda found: found[0])
    return seconds, max(peak for _, peak, _ in runs), out


def plain_run(interpreters, name, folder, data):
    """A run checked against its baseline folder, written first by a run of its own."""
    monitor = monitor_for(folder, data, False)
    if not (folder / "baseline").exists():
        interpreters.quorvane(name, monitor, "--write-baseline")
    return fastest(lambda: interpreters.quorvane(name, monitor))


def windowed_run(interpreters, name, folder, data):
    """A run storing every window in a new history, checked against its first ten windows."""
    monitor = monitor_for(folder, data, True)

    def fresh_run():
        for stale in folder.glob("history.sqlite*"):
            stale.unlink()
        return interpreters.quorvane(name, monitor, "--create")

    return fastest(fresh_run)


def pandas_read(interpreters, path):
    """pandas reading the file's analysed columns in a fresh process: (process seconds, peak MB,
    seconds of the read alone)."""
    seconds, peak, out = fastest(lambda: interpreters.script("CPython", "--pandas", str(path)))
    return seconds, peak, json.loads(out)["seconds"]


# ----------------------------------------------------------------------------- in the child processes

def pandas_child(path):
    start = time.perf_counter()
    import pandas
    if path.endswith(".parquet"):
        frame = pandas.read_parquet(path, columns=ANALYSED)
    else:
        frame = pandas.read_csv(path, usecols=ANALYSED)
    assert len(frame.columns) == len(ANALYSED)
    json.dump({"seconds": time.perf_counter() - start}, sys.stdout)


PARTS = [  # (module, owner, function, part): where the run's time goes
    ("quorvane.command.run", None, "load_columns", "read the file"),
    ("quorvane.command.run", None, "apply_missing_policy", "missing-value policy"),
    ("quorvane.command.run", None, "split", "cut windows: keys and order"),
    ("quorvane.files.data_files", "DataColumns", "taken", "cut windows: rows in window order"),
    ("quorvane.command.run", None, "gather_windows", "gather: every analysis of every window"),
    ("quorvane.command.run", None, "written_baseline", "baseline"),
    ("quorvane.command.run", None, "load_folder", "baseline"),
    ("quorvane.command.run", None, "write_folder", "baseline"),
    ("quorvane.command.run", None, "check_windows", "checks"),
    ("quorvane.history.store", "HistoryWriter", "write_windows", "store: history"),
    ("quorvane.history.store", "HistoryWriter", "write_checks", "store: history"),
    ("quorvane.history.store", "HistoryWriter", "commit", "store: history"),
    ("quorvane.command.run", None, "period_baseline", "baseline"),
    ("quorvane.command.run", None, "merged_summaries", "report: summaries"),
    ("quorvane.command.run", None, "write_output", "report: files"),
    ("quorvane.command.run", None, "print_run", "report: standard output"),
]


def parts_child(monitor, extra):
    """One run in this process with the pipeline's functions timed; JSON {part: seconds}."""
    started = time.perf_counter()
    import importlib
    import io
    import contextlib
    from quorvane.command import cli
    parts = {"start: imports": time.perf_counter() - started}
    depth = [0]

    def wrap(owner, name, part):
        original = getattr(owner, name)

        def timed_call(*arguments, **keywords):
            depth[0] += 1
            begun = time.perf_counter()
            try:
                return original(*arguments, **keywords)
            finally:
                depth[0] -= 1
                if depth[0] == 0:  # the outermost timed call only: no part counted twice
                    parts[part] = parts.get(part, 0.0) + time.perf_counter() - begun

        setattr(owner, name, timed_call)

    for module_name, owner_name, name, part in PARTS:
        module = importlib.import_module(module_name)
        owner = module if owner_name is None else getattr(module, owner_name)
        if hasattr(owner, name):
            wrap(owner, name, part)
    os.chdir(pathlib.Path(monitor).parent)
    begun = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        status = cli.main(["run", monitor, *extra])
    assert status in (0, 1), status
    total = time.perf_counter() - begun
    parts["the rest (monitor file, locks, ...)"] = total - sum(seconds for part, seconds in parts.items()
                                                               if not part.startswith("start"))
    json.dump(parts, sys.stdout)


# ----------------------------------------------------------------------------- the tables

def mark(ratio, goal):
    if goal is None:
        return ""
    return f" (goal <= {goal}: {'met' if ratio <= goal else 'MISSED'})"


def megabytes(value):
    return f"{value:,.0f} MB"


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--pandas":
        pandas_child(sys.argv[2])
        return
    if len(sys.argv) > 2 and sys.argv[1] == "--parts":
        parts_child(sys.argv[2], sys.argv[3:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpython", required=True)
    parser.add_argument("--pypy", required=True)
    parser.add_argument("--build", required=True, type=pathlib.Path, help="the build tree PyPy imports from")
    parser.add_argument("--rows", type=int, nargs="+", default=[10**6, 10**7])
    parser.add_argument("--quick", action="store_true", help="10^5 rows only")
    parser.add_argument("--data", type=pathlib.Path, default=pathlib.Path("build/bench-data/run-speed"))
    options = parser.parse_args()
    sizes = [10**5] if options.quick else options.rows
    interpreters = Interpreters(options.cpython, options.pypy, options.build.resolve())
    data = options.data.resolve()
    work = data / "work"
    cores = len(os.sched_getaffinity(0))
    print(f"quorvane run against pandas; {cores} cores usable (of {os.cpu_count()}); wall-clock and peak resident "
          f"memory of fresh processes, after a warm-up read of each file; the fastest of {REPEATS} runs each (the "
          "highest peak), measured in this run\n")

    for rows in sizes:
        files = write_files(data / "files", rows)
        columns_bytes = rows * len(ANALYSED) * 8
        print(f"## {rows:,} rows: no windows (the used columns as NumPy arrays: {megabytes(columns_bytes / 2**20)})\n")
        print("| file | interpreter | run s | peak | peak / columns | pandas process s | pandas read s "
              "(in process) | pandas peak | run / pandas process | run / pandas read |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for kind in ("csv", "csv nine columns", "csv.gz", "parquet", "npz"):
            path = files[kind]
            warm(path)
            pandas_process, pandas_peak, pandas_alone = pandas_read(interpreters, path) if kind != "npz" else (None,) * 3
            for name in ("CPython", "PyPy"):
                if kind == "parquet" and name == "PyPy":
                    continue  # pyarrow has no PyPy release: the run says so (see below)
                seconds, peak, _ = plain_run(interpreters, name, work / f"{kind}-{rows}-{name}".replace(" ", "-"), path)
                goal = GOALS.get(kind.split()[0]) if name == "CPython" else (PYPY_CSV_GOAL if kind.startswith("csv")
                                                                             and kind != "csv.gz" else None)
                versus = (f"{seconds / pandas_process:.2f}{mark(seconds / pandas_process, goal)} | "
                          f"{seconds / pandas_alone:.2f}") if pandas_process else "- | -"
                pandas_cells = (f"{pandas_process:.2f} | {pandas_alone:.2f} | {megabytes(pandas_peak)}"
                                if pandas_process else "- | - | -")
                print(f"| {kind} | {name} | {seconds:.2f} | {megabytes(peak)} | "
                      f"{peak * 2**20 / columns_bytes:.2f}{mark(peak * 2**20 / columns_bytes, MEMORY_GOAL)} | "
                      f"{pandas_cells} | {versus} |", flush=True)
        print()

        print(f"## {rows:,} rows: {WINDOWS} daily windows with the history, against no windows (.npz with a time column)\n")
        print("| interpreter | rows | no windows s | windows s | windows / none | peak (windows) |")
        print("|---|---|---|---|---|---|")
        peaks = {}
        for name in ("CPython", "PyPy"):
            for order in WINDOW_GOALS:
                path = files[f"npz {order}"]
                warm(path)
                plain, _, _ = plain_run(interpreters, name, work / f"plain-{order}-{rows}-{name}".replace(" ", "-"), path)
                seconds, peak, _ = windowed_run(interpreters, name,
                                                work / f"windows-{order}-{rows}-{name}".replace(" ", "-"), path)
                peaks[name, order] = peak
                print(f"| {name} | {order} | {plain:.2f} | {seconds:.2f} | "
                      f"{seconds / plain:.2f}{mark(seconds / plain, WINDOW_GOALS[order])} | {megabytes(peak)} |",
                      flush=True)
        for order in WINDOW_GOALS:
            ratio = peaks["PyPy", order] / peaks["CPython", order]
            print(f"\nPyPy's peak / CPython's, windows {order}: {ratio:.2f}{mark(ratio, PYPY_MEMORY_GOAL)}")
        print()

    rows = sizes[-1]
    files = write_files(data / "files", rows)
    print(f"## Where the time goes at {rows:,} rows (one more run each, its functions timed in-process)\n")
    cases = [("CPython", "csv", False), ("PyPy", "csv", False), ("CPython", "parquet", False),
             ("CPython", "npz", False), ("PyPy", "npz", False),
             ("CPython", "npz in random order", True), ("PyPy", "npz in random order", True)]
    breakdowns = {}
    for name, kind, windowed in cases:
        folder = work / f"parts-{kind}-{rows}-{name}".replace(" ", "-")
        monitor = monitor_for(folder, files[kind], windowed)
        if windowed:
            for stale in folder.glob("history.sqlite*"):
                stale.unlink()
            extra = ["--create"]
        else:
            if not (folder / "baseline").exists():
                interpreters.quorvane(name, monitor, "--write-baseline")
            extra = []
        warm(files[kind])
        seconds, _, out = interpreters.script(name, "--parts", str(monitor), *extra)
        breakdowns[f"{name}, {kind}{', windows' if windowed else ''}"] = (seconds, json.loads(out))
    labels = list(dict.fromkeys(part for _, parts in breakdowns.values() for part in parts))
    print("| part | " + " | ".join(breakdowns) + " |")
    print("|---|" + "---|" * len(breakdowns))
    for label in labels:
        print(f"| {label} | " + " | ".join(f"{parts[label]:.3f}" if label in parts else "-"
                                           for _, parts in breakdowns.values()) + " |")
    print("| whole process (with interpreter start) | " + " | ".join(f"{seconds:.2f}"
                                                                     for seconds, _ in breakdowns.values()) + " |")

    print("\nOn PyPy a Parquet file is refused with:")
    folder = work / "parquet-pypy"
    monitor = monitor_for(folder, files["parquet"], False)
    done = subprocess.run([*interpreters.commands["PyPy"], "-m", "quorvane", "run", str(monitor), "--write-baseline"],
                          capture_output=True, text=True, env=interpreters.envs["PyPy"], check=False)
    print(f"  (status {done.returncode}) {done.stderr.strip()}")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
