"""Reading a CSV data file's columns: quorvane.csv_files on PyPy and CPython against pandas' C
reader, wall-clock and peak memory, each read in a fresh process, all in one run.

The file is like the example's monitoring window, at 10^7 rows (9 columns of numbers written with
repr(), about 1.2 GB); the reads take the six columns a monitor uses. A second file holds the sex
facet as text ("female"/"male"), read on PyPy, whose strings cost the most. Files are written once
under build/bench-data/csv and reused.

Usage: bash bench/csv_reading.sh [--rows N]  (sets up the venvs, then runs this file on PyPy)
       python bench/csv_reading.py --pypy PY --cpython PY --pandas PY [--rows N] [--data DIR]
"""

import argparse
import json
import os
import pathlib
import random
import subprocess
import sys
import time

from memory_probe import reset_high_water, status  # the probe's own reading of /proc

COLUMNS = ["age", "sex", "bmi", "bp", "progression", "predicted_progression", "high_progression_probability",
           "high_progression", "high_progression_flag"]
WANTED = {"sex": False, "progression": False, "predicted_progression": False,
          "high_progression_probability": False, "high_progression": False, "high_progression_flag": False}
TEXT_WANTED = dict(WANTED, sex=True)


def write_files(numbers_path, texts_path, rows):
    """Rows like the example's: standardised measurements, sex coded 1/2 (or, in the second file,
    as text), the progression score, its prediction and 0/1 flags, a probability; every float
    written with repr()."""
    if numbers_path.exists() and texts_path.exists():
        return
    rng = random.Random(11)
    partial = [path.with_suffix(".partial") for path in (numbers_path, texts_path)]
    with open(partial[0], "w", newline="") as numbers, open(partial[1], "w", newline="") as texts:
        header = ",".join(COLUMNS) + "\r\n"
        numbers.write(header)
        texts.write(header)
        number_lines, text_lines = [], []
        for row in range(rows):
            female = rng.random() < 0.47
            progression = float(rng.randint(25, 346))
            predicted = progression + rng.gauss(0.0, 40.0)
            probability = 1.0 / (1.0 + 2.718281828459045 ** ((140.0 - predicted) / 30.0))
            head = repr(rng.gauss(0.0, 0.05))
            tail = ",".join([repr(rng.gauss(0.0, 0.05)), repr(rng.gauss(0.0, 0.05)), repr(progression), repr(predicted),
                             repr(probability), "1.0" if progression >= 140.0 else "0.0",
                             "1.0" if predicted >= 140.0 else "0.0"])
            number_lines.append(f"{head},{'2.0' if female else '1.0'},{tail}")
            text_lines.append(f"{head},{'female' if female else 'male'},{tail}")
            if len(number_lines) == 100000:
                numbers.write("\r\n".join(number_lines) + "\r\n")
                texts.write("\r\n".join(text_lines) + "\r\n")
                number_lines, text_lines = [], []
        if number_lines:
            numbers.write("\r\n".join(number_lines) + "\r\n")
            texts.write("\r\n".join(text_lines) + "\r\n")
    partial[0].rename(numbers_path)
    partial[1].rename(texts_path)


def measure(reader, path, wanted_json):
    """In a fresh process: one read, its wall-clock time and its peak memory above the start."""
    wanted = json.loads(wanted_json)
    if reader == "quorvane":
        from quorvane.files.csv_files import read_csv_columns

        def read():
            return read_csv_columns(path, wanted).arrays()  # text columns as U arrays
    else:
        import pandas

        def read():
            frame = pandas.read_csv(path, usecols=list(wanted),
                                    dtype={name: (str if text else "float64") for name, text in wanted.items()})
            return {name: frame[name].to_numpy() for name in wanted}
    import gc
    gc.collect()
    exact = reset_high_water()
    before = status()
    start = time.perf_counter()
    arrays = read()
    seconds = time.perf_counter() - start
    after = status()
    sizes = sum(values.nbytes for values in arrays.values())
    json.dump({"seconds": seconds, "peak": after["VmHWM"] - before["VmRSS"], "columns": sizes,
               "exact": exact, "rows": len(next(iter(arrays.values())))}, sys.stdout)


def run(python, reader, path, wanted):
    command = [python, __file__, "--measure", reader, str(path), json.dumps(wanted)]
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    done = subprocess.run(command, capture_output=True, text=True, env=env, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command[:4])} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def megabytes(count):
    return f"{count / 2**20:,.0f} MB"


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        measure(*sys.argv[2:5])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--pypy", required=True)
    parser.add_argument("--cpython", required=True)
    parser.add_argument("--pandas", required=True, help="a CPython with pandas installed")
    parser.add_argument("--rows", type=int, default=10**7)
    parser.add_argument("--data", type=pathlib.Path, default=pathlib.Path("build/bench-data/csv"))
    arguments = parser.parse_args()
    arguments.data.mkdir(parents=True, exist_ok=True)
    numbers = arguments.data / f"window-{arguments.rows}.csv"
    texts = arguments.data / f"window-text-{arguments.rows}.csv"
    print(f"writing {numbers} and {texts} (once)", file=sys.stderr)
    write_files(numbers, texts, arguments.rows)
    for path in (numbers, texts):  # both readers start from the page cache
        with open(path, "rb") as stream:
            while stream.read(1 << 24):
                pass

    results = {
        "PyPy, quorvane": run(arguments.pypy, "quorvane", numbers, WANTED),
        "CPython, quorvane": run(arguments.cpython, "quorvane", numbers, WANTED),
        "CPython, pandas": run(arguments.pandas, "pandas", numbers, WANTED),
        "PyPy, quorvane, text sex": run(arguments.pypy, "quorvane", texts, TEXT_WANTED),
        "CPython, quorvane, text sex": run(arguments.cpython, "quorvane", texts, TEXT_WANTED),
        "CPython, pandas, text sex": run(arguments.pandas, "pandas", texts, TEXT_WANTED),
    }
    size = numbers.stat().st_size
    print(f"\n{arguments.rows:,} rows, {len(WANTED)} of {len(COLUMNS)} columns, "
          f"{size / 1e9:.2f} GB file ({texts.stat().st_size / 1e9:.2f} GB with text sex)\n")
    print("| reader | seconds | MB/s | pandas time / this | peak memory | peak / columns |")
    print("|---|---|---|---|---|---|")
    for name, result in results.items():
        pandas_seconds = results["CPython, pandas, text sex" if "text" in name else "CPython, pandas"]["seconds"]
        print(f"| {name} | {result['seconds']:.2f} | {size / result['seconds'] / 1e6:,.0f} | "
              f"{pandas_seconds / result['seconds']:.2f} | {megabytes(result['peak'])} | "
              f"{result['peak'] / result['columns']:.2f} |" + ("" if result["exact"] else " (peak not reset)"))


if __name__ == "__main__":
    main()
