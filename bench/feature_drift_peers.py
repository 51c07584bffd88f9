"""Feature drift of 20 columns (18 numeric, 2 categorical) between a reference and a current window
of the same rows count, timed in quorvane and in the peers a user would reach for instead, each in
its own venv and process, on the same data:

- quorvane: FeatureStatistics.gather of the reference and of the two halves of the current
  window, merge of the halves, feature_drift(baseline, latest);
- NannyML: UnivariateDriftCalculator (Kolmogorov-Smirnov and Jensen-Shannon for the continuous
  columns, chi-square and Jensen-Shannon for the categorical), fit on the reference, calculate on
  the current window, one chunk each, fixed thresholds of 0.1;
- whylogs: a profile of each window, then calculate_drift_scores;
- Evidently: a Report of the DataDriftPreset (its datasets made from the frames, timed);
- SciPy: ks_2samp over the 18 numeric columns alone.

Every tool gets the windows as pandas frames (float64 numbers, `category` columns) built before the
clock starts. Times are wall-clock; a run under 20 s is repeated, best of 3.

    python feature_drift_peers.py drive VENVS DATA_DIR ROWS...   the table (run by the .sh)
    python feature_drift_peers.py time TOOL DATA_FILE            one tool, one JSON line on stdout
"""
import json
import os
import subprocess
import sys
import time

NUMERIC = [f"x{i}" for i in range(18)]
CATEGORICAL = ["colour", "product"]
TIMEOUT_SECONDS = 600
SHORT_RUN_SECONDS = 20.0
GOAL_RATIO = 1 / 50
# tool: (its venv under VENVS, the label of the table); quorvane's venv is the project's own.
PEERS = {
    "nannyml": ("nannyml", "NannyML 0.13.1 UnivariateDriftCalculator"),
    "whylogs": ("whylogs", "whylogs 1.6.4 profiles + drift scores"),
    "evidently": ("evidently", "Evidently 0.7.23 DataDriftPreset"),
    "scipy": ("scipy", "SciPy ks_2samp, 18 numeric columns"),
}


# ---- the data, written once per row count ------------------------------------------------------

def write_data(path, rows):
    """Both windows of `rows` rows: numeric shapes cycle through normal, lognormal, counts, uniform
    and two modes; the current window moves x0 by 0.1 sd, widens x5 by 10 % and adds a new colour
    to 3 % of its rows, so a verdict has something to find."""
    import numpy
    rng = numpy.random.default_rng(20240611)
    colours = numpy.array([f"colour-{i}" for i in range(6)])  # the last one only in the current window
    products = numpy.array([f"product-{i}" for i in range(40)])
    product_shares = 1 / numpy.arange(1, 41)
    product_shares /= product_shares.sum()
    arrays = {"colours": colours, "products": products}
    for window in ("reference", "current"):
        for index, name in enumerate(NUMERIC):
            shape = index % 5
            if shape == 0:
                values = rng.normal(size=rows)
            elif shape == 1:
                values = rng.lognormal(0.0, 0.5, size=rows)
            elif shape == 2:
                values = rng.poisson(6.0, size=rows).astype(numpy.float64)
            elif shape == 3:
                values = rng.uniform(-3.0, 3.0, size=rows)
            else:
                values = numpy.where(rng.random(rows) < 0.5, rng.normal(-2.0, 1.0, rows), rng.normal(2.0, 1.0, rows))
            if window == "current" and name == "x0":
                values += 0.1
            if window == "current" and name == "x5":
                values = values.mean() + (values - values.mean()) * 1.1
            arrays[f"{window}_{name}"] = values
        colour = rng.choice(5, size=rows)
        if window == "current":
            colour[rng.random(rows) < 0.03] = 5
        arrays[f"{window}_colour"] = colour.astype(numpy.int64)
        arrays[f"{window}_product"] = rng.choice(40, size=rows, p=product_shares).astype(numpy.int64)
    temporary = path + ".partial.npz"
    numpy.savez(temporary, **arrays)
    os.replace(temporary, path)


def read_frames(path):
    """(reference, current) pandas frames of the file's windows."""
    import numpy
    import pandas
    with numpy.load(path) as data:
        dictionaries = {"colour": data["colours"].tolist(), "product": data["products"].tolist()}
        frames = []
        for window in ("reference", "current"):
            columns = {name: data[f"{window}_{name}"] for name in NUMERIC}
            for name in CATEGORICAL:
                columns[name] = pandas.Categorical.from_codes(data[f"{window}_{name}"], categories=dictionaries[name])
            frames.append(pandas.DataFrame(columns))
    return frames


# ---- one tool's timing, in that tool's venv ----------------------------------------------------

def best_of_three(run):
    """(best seconds, the result and phases of the best run, runs made): repeated while a run is short."""
    best = None
    runs = 0
    while runs < 3:
        started = time.perf_counter()
        result, phases = run()
        seconds = time.perf_counter() - started
        runs += 1
        if best is None or seconds < best[0]:
            best = (seconds, result, phases)
        if seconds > SHORT_RUN_SECONDS:
            break
    return best + (runs,)


def time_quorvane(reference, current):
    import quorvane
    from quorvane.statistics import FeatureStatistics
    half = len(current) // 2
    first, second = current.iloc[:half], current.iloc[half:]

    def run():
        started = time.perf_counter()
        baseline = FeatureStatistics.gather(reference)
        parts = FeatureStatistics.gather(first), FeatureStatistics.gather(second)
        gathered = time.perf_counter()
        latest = parts[0].merge(parts[1])
        merged = time.perf_counter()
        verdict = quorvane.feature_drift(baseline, latest)
        done = time.perf_counter()
        phases = {"gather": gathered - started, "merge": merged - gathered, "verdict": done - merged}
        return sorted(verdict.drifted_columns), phases
    return run


def time_nannyml(reference, current):
    import nannyml
    from nannyml.thresholds import ConstantThreshold
    # Its default thresholds are spreads over the reference's chunks, all 0 with one chunk: fixed
    # thresholds instead (chi-square alerts on its p-value); they change no work, only the verdict.
    thresholds = {"kolmogorov_smirnov": ConstantThreshold(upper=0.1), "jensen_shannon": ConstantThreshold(upper=0.1)}

    def run():
        calculator = nannyml.UnivariateDriftCalculator(
            column_names=NUMERIC + CATEGORICAL, treat_as_categorical=CATEGORICAL,
            continuous_methods=["kolmogorov_smirnov", "jensen_shannon"],
            categorical_methods=["chi2", "jensen_shannon"], chunk_number=1, thresholds=thresholds)
        calculator.fit(reference)
        results = calculator.calculate(current).filter(period="analysis").to_df()
        alerts = results.xs("alert", axis=1, level=-1)
        drifted = sorted({column[0] for column in alerts.columns if bool(alerts[column].iloc[-1])})
        return drifted, {}
    return run


def time_whylogs(reference, current):
    import whylogs
    from whylogs.viz.drift.column_drift_algorithms import calculate_drift_scores

    def run():
        reference_view = whylogs.log(reference).view()
        current_view = whylogs.log(current).view()
        scores = calculate_drift_scores(target_view=current_view, reference_view=reference_view,
                                        with_thresholds=True)
        drifted = sorted(name for name, score in scores.items()
                         if score and score.get("drift_category") == "DRIFT")
        return drifted, {}
    return run


def time_evidently(reference, current):
    from evidently import DataDefinition, Dataset, Report
    from evidently.presets import DataDriftPreset
    definition = DataDefinition(numerical_columns=NUMERIC, categorical_columns=CATEGORICAL)

    def run():
        report = Report([DataDriftPreset()])
        snapshot = report.run(reference_data=Dataset.from_pandas(reference, data_definition=definition),
                              current_data=Dataset.from_pandas(current, data_definition=definition))
        drifted = []
        for metric in snapshot.dict()["metrics"]:
            value = metric.get("value")
            config = metric.get("config", {})
            column = config.get("column")
            threshold = config.get("threshold")
            if column is not None and isinstance(value, float) and threshold is not None:
                method = str(config.get("method", ""))
                # p-value tests drift below the threshold; distances above it
                if ("p_value" in method) == (value < threshold):
                    drifted.append(column)
        return sorted(drifted), {}
    return run


def time_scipy(reference, current):
    import numpy
    from scipy.stats import ks_2samp
    pairs = [(reference[name].to_numpy(), current[name].to_numpy()) for name in NUMERIC]

    def run():
        drifted = [name for name, (a, b) in zip(NUMERIC, pairs) if ks_2samp(a, b).pvalue < 0.05 / len(NUMERIC)]
        return drifted, {}
    return run


def time_tool(tool, path):
    reference, current = read_frames(path)
    seconds, drifted, phases, runs = best_of_three(globals()[f"time_{tool}"](reference, current))
    print(json.dumps({"seconds": seconds, "phases": phases, "runs": runs, "drifted": drifted}))


# ---- the driver ----------------------------------------------------------------------------------

def measure(python, tool, path):
    """The tool's JSON result, or {"failed": why}."""
    environment = dict(os.environ, NML_DISABLE_USAGE_LOGGING="1", WHYLOGS_NO_ANALYTICS="True",
                       DO_NOT_TRACK="1", PYTHONWARNINGS="ignore")
    environment.pop("PYTHONPATH", None)
    try:
        done = subprocess.run([python, os.path.abspath(__file__), "time", tool, path], capture_output=True,
                              text=True, timeout=TIMEOUT_SECONDS, env=environment)
    except subprocess.TimeoutExpired:
        return {"failed": f"timeout after {TIMEOUT_SECONDS} s"}
    if done.returncode != 0:
        lines = [line for line in done.stderr.strip().splitlines() if line.strip()]
        return {"failed": f"exit {done.returncode}: " + (lines[-1] if lines else "no message")}
    return json.loads(done.stdout.strip().splitlines()[-1])


def drive(venvs, data_dir, rows_counts):
    os.makedirs(data_dir, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    print(f"feature drift, 20 columns (18 numeric, 2 categorical), reference and current windows of "
          f"the same rows; {os.cpu_count()} cores, {cores} usable; wall-clock, best of 3 under {SHORT_RUN_SECONDS:.0f} s")
    tools = [("quorvane", sys.executable, "quorvane gather + merge + feature_drift")]
    for tool, (venv, label) in PEERS.items():
        failure = os.path.join(venvs, venv + ".failed")
        python = os.path.join(venvs, venv, "bin", "python")
        tools.append((tool, failure if os.path.exists(failure) else python, label))
    met_all = True
    for rows in rows_counts:
        path = os.path.join(data_dir, f"rows-{rows}.npz")
        if not os.path.exists(path):
            write_data(path, rows)
        results = {}
        for tool, python, label in tools:
            if python.endswith(".failed"):
                with open(python) as file:
                    results[tool] = {"failed": "not installed: " + file.read().strip()}
            else:
                results[tool] = measure(python, tool, path)
        own = results["quorvane"].get("seconds")
        print(f"\n{rows:,} rows per window")
        print(f"  {'tool':44} {'seconds':>9} {'quorvane / tool':>16}  runs  drifted columns")
        for tool, _, label in tools:
            result = results[tool]
            if "failed" in result:
                print(f"  {label:44} {'-':>9} {'-':>16}        {result['failed']}")
                continue
            ratio = f"{own / result['seconds']:16.4f}" if own else f"{'-':>16}"
            print(f"  {label:44} {result['seconds']:9.3f} {ratio}  {result['runs']:4}  "
                  f"{','.join(result['drifted']) or '(none)'}")
            if tool == "quorvane":
                phases = "  ".join(f"{name} {seconds:.4f} s" for name, seconds in result["phases"].items())
                print(f"  {'':44} {phases}")
        timed = [(results[tool]["seconds"], label) for tool, _, label in tools[1:] if "seconds" in results[tool]]
        if own is None or not timed:
            print("  goal quorvane <= 1/50 of the fastest peer: not measured")
            met_all = False
            continue
        fastest, fastest_label = min(timed)
        met = own <= fastest * GOAL_RATIO
        met_all = met_all and met
        print(f"  goal quorvane <= 1/50 of the fastest peer ({fastest_label}, {fastest:.3f} s): "
              f"{own / fastest:.4f} -> {'met' if met else 'missed'}")
    return 0 if met_all else 1


def main():
    if sys.argv[1:2] == ["time"]:
        time_tool(sys.argv[2], sys.argv[3])
        return 0
    if sys.argv[1:2] == ["drive"]:
        return drive(sys.argv[2], sys.argv[3], [int(rows) for rows in sys.argv[4:]])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
