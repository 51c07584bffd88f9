"""How often the drift checks alarm when nothing changed, how often they catch a real shift, and
whether the standard errors the statistics report match the spread of the metrics across windows.
Every figure is measured in this run, on windows drawn from one seeded generator.

    PYTHONPATH=build .venv/bin/python bench/false_alarms.py [--quick] [--seed N] [--pairs N] [--million-pairs N]

Without ``standard_errors()`` and ``quorvane.noise`` in the package, only the module's own verdicts
(the rule-only columns) are measured, and the script says so.
"""
import argparse
import json
import math
import sys
import time

import numpy

from quorvane.drift import rules as drift_rules
from quorvane.statistics import (ClassificationStatistics, DataBiasStatistics, LogisticRegressionStatistics,
                                 ModelBiasStatistics, RegressionStatistics)

try:
    import quorvane.noise as noise
except ImportError:
    noise = None
HAS_NOISE = noise is not None and hasattr(DataBiasStatistics, "standard_errors")

GOAL_FALSE_ALARMS_CHECK = 0.05
GOAL_FALSE_ALARMS_METRIC = 0.01
GOAL_DETECTION = 0.90
DETECTABLE = 4.0  # shifts beyond this many standard errors should be caught
CALIBRATED = (0.8, 1.25)
# The module's rule fails only past its relative threshold (default 0.1): an accuracy 0.03 lower is 3.5 %
# lower and never fails it. The checks are also run at this tighter threshold, where the rule lets
# every stated shift through and the noise test alone must keep false alarms down.
TIGHT_THRESHOLD = 0.01

KINDS = ("data-bias", "model-bias", "regression", "classification", "logistic")
GATHER = {
    "data-bias": lambda w: DataBiasStatistics.gather(w["facet"], w["ground_truth"], 1, 1),
    "model-bias": lambda w: ModelBiasStatistics.gather(w["facet"], w["ground_truth"], w["prediction"], 1, 1, 1),
    "regression": lambda w: RegressionStatistics.gather(w["y_pred"], w["y_true"]),
    "classification": lambda w: ClassificationStatistics.gather(w["y_pred_class"], w["y_true_class"]),
    "logistic": lambda w: LogisticRegressionStatistics.gather(w["probability"], w["y_true_class"]),
}
# Each shift is a real change; the check that should notice it and the metric it moves.
SHIFTS = {
    "positive_rate_a": ("data-bias", "DifferenceInProportionOfLabels"),
    "prediction_noise": ("regression", "RootMeanSquaredError"),
    "accuracy": ("classification", "Accuracy"),
    "log_loss": ("logistic", "LogLoss"),
}
# Multiplies the classifier's log-odds: overconfident probabilities, the same predicted classes,
# log loss about 10 % higher.
OVERCONFIDENCE = 1.63


def window(rng, rows, shift=None):
    """One window of every analysis' columns, from the base distribution or with one named shift."""
    facet = (rng.random(rows) < 0.45).astype(numpy.int64)
    rate = numpy.where(facet == 1, 0.42, 0.38)
    truth_rate = rate + 0.05 * facet if shift == "positive_rate_a" else rate
    truth = (rng.random(rows) < truth_rate).astype(numpy.int64)
    # A latent N(±1, 1) around the class: its exact log-odds under the base rates make the
    # probability calibrated (and facet a's scores slightly higher).
    log_odds = 2.0 * (rng.standard_normal(rows) + 2 * truth - 1) + numpy.log(rate / (1 - rate))
    if shift == "log_loss":
        log_odds *= OVERCONFIDENCE
    probability = 1.0 / (1.0 + numpy.exp(-log_odds))
    prediction = (probability > 0.5).astype(numpy.int64)
    if shift == "accuracy":
        correct = prediction == truth
        made_wrong = correct & (rng.random(rows) < 0.03 / correct.mean())
        prediction = numpy.where(made_wrong, 1 - truth, prediction)
    y_true = numpy.maximum(50.0 + 10.0 * rng.standard_normal(rows), 5.0).astype(numpy.float32)
    noise_sd = 5.0 * (1.25 if shift == "prediction_noise" else 1.0)
    # Kept at 0 or above like the truth: a prediction at or below −1 leaves both log errors NaN, which
    # the checks report as undefined (about one window of ten at 10^5 rows drew one).
    y_pred = numpy.maximum(y_true + noise_sd * rng.standard_normal(rows), 0.0).astype(numpy.float32)
    return {"facet": facet, "ground_truth": truth, "prediction": prediction, "probability": probability,
            "y_true": y_true, "y_pred": y_pred,
            "y_true_class": truth.astype(numpy.float32), "y_pred_class": prediction.astype(numpy.float32)}


class Gathered:
    """One window's statistics of one analysis, finalised once."""

    def __init__(self, statistics):
        self.statistics = statistics
        self.metrics = statistics.finalise()
        self.errors = statistics.standard_errors() if HAS_NOISE else None


class Outcome:
    """One check of a pair: the module's verdict and, with the noise API, significance (per metric too)."""

    def __init__(self, kind, baseline, latest, threshold=None):
        if HAS_NOISE:
            c = noise.check(kind, baseline.statistics, latest.statistics, threshold=threshold)
            self.rule_failed = not c.rule_passed
            self.significant = c.significant
            self.metric_rule_failed = {key: m.rule_failed for key, m in c.metrics.items()}
            self.metric_significant = {key: m.significant for key, m in c.metrics.items()}
        else:
            verdict = json.loads(drift_rules.run_check(kind, baseline.metrics, latest.metrics))
            failed = {FAILURE_KEYS[kind][name] for name in verdict.get("failReport", {})}
            self.rule_failed = not verdict["passed"]
            self.significant = None
            self.metric_rule_failed = {m.report_key: m.report_key in failed for m in drift_rules.METRICS[kind]}
            self.metric_significant = None


FAILURE_KEYS = {kind: {m.failure_key: m.report_key for m in table} for kind, table in drift_rules.METRICS.items()}


def measure(rows, pairs, seed):
    """Gathers `pairs` baselines, same-distribution latests and shifted latests of `rows` rows, and checks them."""
    rng = numpy.random.default_rng([seed, rows])
    baselines, latests, shifted = [], [], {shift: [] for shift in SHIFTS}
    for _ in range(pairs):
        for into in (baselines, latests):
            w = window(rng, rows)
            into.append({kind: Gathered(GATHER[kind](w)) for kind in KINDS})
        for shift, (kind, _) in SHIFTS.items():
            shifted[shift].append(Gathered(GATHER[kind](window(rng, rows, shift))))
    same = [{kind: Outcome(kind, b[kind], l[kind]) for kind in KINDS} for b, l in zip(baselines, latests)]
    detected = {shift: [Outcome(kind, b[kind], l) for b, l in zip(baselines, shifted[shift])]
                for shift, (kind, _) in SHIFTS.items()}
    results = {"baselines": baselines, "shifted": shifted, "same": same, "detected": detected}
    if HAS_NOISE:
        results["same_tight"] = [{kind: Outcome(kind, b[kind], l[kind], TIGHT_THRESHOLD) for kind in KINDS}
                                 for b, l in zip(baselines, latests)]
        results["detected_tight"] = {
            shift: [Outcome(kind, b[kind], l, TIGHT_THRESHOLD) for b, l in zip(baselines, shifted[shift])]
            for shift, (kind, _) in SHIFTS.items()}
    return results


def share(flags):
    flags = list(flags)
    return sum(map(bool, flags)) / len(flags)


def percent(value, goal_missed=False):
    return f"{100 * value:.1f} %" + (" ✗" if goal_missed else "")


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


def finite_values(gathered, key, errors=False):
    values = numpy.array([(g.errors if errors else g.metrics)[key] for g in gathered], dtype=float)
    return values[numpy.isfinite(values)]


def false_alarm_tables(results, sizes):
    header = ["check"] + [f"n={n:,}" for n in sizes]
    if HAS_NOISE:
        print("### 1a. False alarms: share of same-distribution pairs whose check is significant (goal ≤ 5 %)\n")
        rows = [[kind] + [percent(s, s > GOAL_FALSE_ALARMS_CHECK)
                          for s in (share(o[kind].significant for o in results[n]["same"]) for n in sizes)]
                for kind in KINDS]
        rows.append(["any check"] + [percent(share(any(o[k].significant for k in KINDS) for o in results[n]["same"]))
                                     for n in sizes])
        table(header, rows)
        print(f"### 1a′. The same at threshold {TIGHT_THRESHOLD} (the rule fails on nearly every pair; "
              "the noise test alone decides)\n")
        rows = []
        for kind in KINDS:
            shares = [share(o[kind].significant for o in results[n]["same_tight"]) for n in sizes]
            rows.append([kind] + [percent(s, s > GOAL_FALSE_ALARMS_CHECK) for s in shares])
        rows.append(["any check"] + [percent(share(any(o[k].significant for k in KINDS)
                                                   for o in results[n]["same_tight"])) for n in sizes])
        table(header, rows)
    print("### 1b. For contrast: share of same-distribution pairs whose module verdict failed (rule only)\n")
    rows = [[kind] + [percent(share(o[kind].rule_failed for o in results[n]["same"])) for n in sizes] for kind in KINDS]
    rows.append(["any check"] + [percent(share(any(o[k].rule_failed for k in KINDS) for o in results[n]["same"]))
                                 for n in sizes])
    table(header, rows)
    flag, what, goal = (("metric_significant", "significant", f" (goal ≤ {100 * GOAL_FALSE_ALARMS_METRIC:.0f} %)")
                        if HAS_NOISE else ("metric_rule_failed", "failing its rule", ""))
    print(f"### 1c. Worst single metric per check: share of same-distribution pairs where it is {what}{goal}\n")
    rows = []
    for kind in KINDS:
        cells = []
        for n in sizes:
            outcomes = [o[kind] for o in results[n]["same"]]
            shares = {key: share(getattr(o, flag)[key] for o in outcomes) for key in getattr(outcomes[0], flag)}
            worst = max(shares, key=shares.get)
            cells.append(percent(shares[worst], HAS_NOISE and shares[worst] > GOAL_FALSE_ALARMS_METRIC) + " " + worst)
        rows.append([kind] + cells)
    table(header, rows)


def detection_table(results, sizes):
    scale = ("√(SE_B² + SE_L²), from the mean reported standard errors" if HAS_NOISE
             else "√(SD_B² + SD_L²), from the SDs measured across windows (no reported errors)")
    print(f"### 2. Detection: share of (base, shifted) pairs caught (goal ≥ 90 % where the shift is > 4 SE)\n")
    print(f"Shift size in units of {scale}; ✓ marks > {DETECTABLE:g}.\n")
    rows = []
    for shift, (kind, key) in SHIFTS.items():
        label = f"{shift} → {kind} ({key})"
        sizes_in_se, caught, caught_tight, rule = [], [], [], []
        for n in sizes:
            base = [b[kind] for b in results[n]["baselines"]]
            moved = results[n]["shifted"][shift]
            if HAS_NOISE:
                spread_b, spread_l = (float(numpy.mean(finite_values(g, key, errors=True))) for g in (base, moved))
            else:
                spread_b, spread_l = (float(numpy.std(finite_values(g, key), ddof=1)) for g in (base, moved))
            distance = abs(numpy.mean(finite_values(moved, key)) - numpy.mean(finite_values(base, key)))
            in_se = distance / math.hypot(spread_b, spread_l)
            sizes_in_se.append(f"{in_se:.1f}" + (" ✓" if in_se > DETECTABLE else ""))
            outcomes = results[n]["detected"][shift]
            rule.append(percent(share(o.rule_failed for o in outcomes)))
            if HAS_NOISE:
                s = share(o.significant for o in outcomes)
                caught.append(percent(s))
                s = share(o.significant for o in results[n]["detected_tight"][shift])
                caught_tight.append(percent(s, in_se > DETECTABLE and s < GOAL_DETECTION))
        if HAS_NOISE:
            rows.append([label, "significant"] + caught)
            rows.append(["", f"significant at t = {TIGHT_THRESHOLD}"] + caught_tight)
        rows.append(["" if HAS_NOISE else label, "rule failed"] + rule)
        rows.append(["", "shift / SE" if HAS_NOISE else "shift / SD"] + sizes_in_se)
    table(["shift → check (metric)", "measure"] + [f"n={n:,}" for n in sizes], rows)


def calibration_tables(results, sizes):
    low, high = CALIBRATED
    print(f"### 3. Calibration: mean reported standard error ÷ SD of the metric across the baselines "
          f"(✗ outside {low}–{high}; — where NaN)\n")
    for kind in KINDS:
        keys = list(results[sizes[0]]["baselines"][0][kind].metrics)
        rows = []
        for key in keys:
            cells = []
            for n in sizes:
                gathered = [b[kind] for b in results[n]["baselines"]]
                values, errors = finite_values(gathered, key), finite_values(gathered, key, errors=True)
                # Fewer than half the windows finite: no meaningful spread to compare with.
                if min(len(values), len(errors)) < len(gathered) / 2 or numpy.std(values) == 0:
                    cells.append("—")
                    continue
                ratio = float(numpy.mean(errors) / numpy.std(values, ddof=1))
                cells.append(f"{ratio:.2f}" + ("" if low <= ratio <= high else " ✗"))
            rows.append([key] + cells)
        print(f"**{kind}**\n")
        table(["metric"] + [f"n={n:,}" for n in sizes], rows)


def shift_effects(results, rows):
    print(f"Shifts as measured at n={rows:,} (mean over windows):")
    for shift, (kind, key) in SHIFTS.items():
        before = numpy.mean(finite_values([b[kind] for b in results[rows]["baselines"]], key))
        after = numpy.mean(finite_values(results[rows]["shifted"][shift], key))
        print(f"  {shift:17} {key} {before:.4f} → {after:.4f} ({after - before:+.4f}, {100 * (after / before - 1):+.1f} %)")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="10^2..10^4 rows, 40 pairs: to check the harness")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--pairs", type=int, default=None, help="pairs per size (default 200; 40 with --quick)")
    parser.add_argument("--million-pairs", type=int, default=40, help="pairs at 10^6 rows")
    args = parser.parse_args()
    sizes = [10**2, 10**3, 10**4] if args.quick else [10**2, 10**3, 10**4, 10**5, 10**6]
    pairs = args.pairs or (40 if args.quick else 200)
    counts = {n: args.million_pairs if n >= 10**6 else pairs for n in sizes}

    started = time.perf_counter()
    print("## Drift checks on unchanged and shifted data\n")
    print(f"Goals: false alarms ≤ {100 * GOAL_FALSE_ALARMS_CHECK:.0f} % per check and ≤ "
          f"{100 * GOAL_FALSE_ALARMS_METRIC:.0f} % per metric; detection ≥ {100 * GOAL_DETECTION:.0f} % where the "
          f"shift exceeds {DETECTABLE:g} standard errors; calibration (mean reported SE ÷ SD across windows) "
          f"within {CALIBRATED[0]}–{CALIBRATED[1]}. ✗ marks a missed goal.\n")
    print(f"Seed {args.seed}; pairs per size: " + ", ".join(f"n={n:,}: {c}" for n, c in counts.items())
          + ". A share's own sampling error is about √(p(1−p)/pairs); an SD's, about 1/√(2·pairs) of it.\n")
    if not HAS_NOISE:
        print("**This package has no `standard_errors()` / `quorvane.noise`: only the module's own verdicts "
              "(rule only) are measured; significance, per-metric false alarms and calibration are not.**\n")

    results = {}
    for n in sizes:
        began = time.perf_counter()
        results[n] = measure(n, counts[n], args.seed)
        print(f"(n={n:,}: {time.perf_counter() - began:.0f} s)", file=sys.stderr, flush=True)

    shift_effects(results, sizes[-1])
    false_alarm_tables(results, sizes)
    detection_table(results, sizes)
    if HAS_NOISE:
        calibration_tables(results, sizes)
    print(f"(benchmark took {time.perf_counter() - started:.0f} s)")


if __name__ == "__main__":
    main()
