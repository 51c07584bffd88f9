"""The peers a user would reach for instead, timed on CPython over the benchmark's data.

- performance: scikit-learn's metric functions, all the metrics of one analysis call, and the same
  formulas in NumPy float32 (one array expression per sum, masks and `count_nonzero` for the counts);
- bias: the same formulas vectorised with NumPy, and with fairlearn's MetricFrame for the per-facet
  rates (fairlearn has no pre-training divergences or entropy index: those parts stay NumPy);
- the data bias rows on a two-valued facet (int64 codes, text): NumPy only, its fastest peer.

Times are wall-clock (time.perf_counter), the best of several calls, as the driver measures.

Usage: python peers.py DATA_ROOT ROWS REPETITIONS  -> one JSON object on stdout.
"""
import json
import sys
import time
import warnings

import numpy
import sklearn.metrics as skm

import datasets

f32 = numpy.float32


def regression_sklearn(y_pred, y_true):
    return {
        "RootMeanSquaredError": skm.root_mean_squared_error(y_true, y_pred),
        "MeanSquaredError": skm.mean_squared_error(y_true, y_pred),
        "MeanAbsoluteError": skm.mean_absolute_error(y_true, y_pred),
        "RSquared": skm.r2_score(y_true, y_pred),
        "MaxError": skm.max_error(y_true, y_pred),
        "MeanSquaredLogError": skm.mean_squared_log_error(y_true, y_pred),
        "RootMeanSquaredLogError": skm.root_mean_squared_log_error(y_true, y_pred),
        "MeanAbsolutePercentageError": skm.mean_absolute_percentage_error(y_true, y_pred),
    }


def classes_sklearn(y_pred, y_true):
    return {
        "BalancedAccuracy": skm.balanced_accuracy_score(y_true, y_pred),
        "PrecisionPositive": skm.precision_score(y_true, y_pred, pos_label=1),
        "PrecisionNegative": skm.precision_score(y_true, y_pred, pos_label=0),
        "RecallPositive": skm.recall_score(y_true, y_pred, pos_label=1),
        "RecallNegative": skm.recall_score(y_true, y_pred, pos_label=0),
        "Accuracy": skm.accuracy_score(y_true, y_pred),
        "F1Score": skm.f1_score(y_true, y_pred),
    }


def logistic_sklearn(proba, y_true, threshold):
    metrics = classes_sklearn((proba >= f32(threshold)).astype(numpy.int64), y_true)
    metrics["LogLoss"] = skm.log_loss(y_true, proba)
    return metrics


def regression_numpy(y_pred, y_true):
    t, p = y_true.astype(f32), y_pred.astype(f32)
    n = f32(len(t))
    d = t - p
    absolute = numpy.abs(d)
    s, a = numpy.dot(d, d), absolute.sum(dtype=f32)
    mean = t.sum(dtype=f32) / n
    centred = t - mean
    l = (numpy.log10(t + f32(1)) - numpy.log10(p + f32(1))).sum(dtype=f32)
    return {
        "RootMeanSquaredError": numpy.sqrt(s / n), "MeanSquaredError": s / n, "MeanAbsoluteError": a / n,
        "RSquared": s / numpy.dot(centred, centred), "MaxError": max(f32(0), d.max()),
        "MeanSquaredLogError": l * l * n, "RootMeanSquaredLogError": abs(l) * n,
        "MeanAbsolutePercentageError": (absolute / t).sum(dtype=f32) / n * f32(100),
    }


def _class_formulas(truth, predicted, n):
    """truth, predicted: boolean masks of the positives."""
    tp = numpy.count_nonzero(truth & predicted)
    positives, predicted_positives = numpy.count_nonzero(truth), numpy.count_nonzero(predicted)
    tn = n - positives - predicted_positives + tp
    tp, tn, t, p, n = f32(tp), f32(tn), f32(positives), f32(predicted_positives), f32(n)
    rp, rn, pp = tp / t, tn / (n - t), tp / p
    return {"BalancedAccuracy": rp * rn * f32(0.5), "PrecisionPositive": pp, "PrecisionNegative": tn / (n - p),
            "RecallPositive": rp, "RecallNegative": rn, "Accuracy": (tp + tn) / n, "F1Score": 2 * rp * pp / (rp + pp)}


def classes_numpy(y_pred, y_true):
    return _class_formulas(y_true == 1, y_pred == 1, len(y_true))


def logistic_numpy(proba, y_true, threshold):
    truth = y_true == 1
    metrics = _class_formulas(truth, proba >= f32(threshold), len(y_true))
    p = proba.astype(f32)
    loss = numpy.where(truth, numpy.log10(p), numpy.log10(f32(1) - p)).sum(dtype=f32)
    metrics["LogLoss"] = -loss / f32(len(p))
    return metrics


def _pre_training_formulas(n_a, n_d, s_a, s_d):
    n_a, n_d, s_a, s_d = f32(n_a), f32(n_d), f32(s_a), f32(s_d)
    q_a, q_d = s_a / n_a, s_d / n_d

    def kl(q, p):
        return q * numpy.log(q / p) + (f32(1) - q) * numpy.log((f32(1) - q) / (f32(1) - p))

    m = f32(0.5) * (q_a + q_d)
    gap, negative_gap = q_a - q_d, (f32(1) - q_a) - (f32(1) - q_d)
    return {
        "ClassImbalance": abs(n_a - n_d) / (n_a + n_d),
        "DifferenceInProportionOfLabels": q_a - q_d,
        "KlDivergence": kl(q_a, q_d),
        "JsDivergence": f32(0.5) * (kl(q_a, m) + kl(q_d, m)),
        "LpNorm": numpy.sqrt(gap * gap + negative_gap * negative_gap),
        "TotalVarationDistance": abs(q_a - q_d),
        "KolmorogvSmirnov": min(abs((n_a - s_a) / n_a - (n_d - s_d) / n_d), abs(q_a - q_d)),
    }


def data_bias_numpy(feature, truth, feature_threshold, label):
    in_a = feature >= feature_threshold
    positive = truth == label
    n_a = numpy.count_nonzero(in_a)
    s_a = numpy.count_nonzero(positive & in_a)
    return _pre_training_formulas(n_a, len(feature) - n_a, s_a, numpy.count_nonzero(positive) - s_a)


def data_bias_numpy_label(feature, truth, feature_label, label):
    in_a = feature == feature_label
    positive = truth == label
    n_a = numpy.count_nonzero(in_a)
    s_a = numpy.count_nonzero(positive & in_a)
    return _pre_training_formulas(n_a, len(feature) - n_a, s_a, numpy.count_nonzero(positive) - s_a)


def data_bias_fairlearn(feature, truth, feature_threshold, label):
    import fairlearn.metrics as flm
    positive = (truth == label).astype(numpy.int64)
    frame = flm.MetricFrame(metrics={"count": flm.count, "rate": flm.selection_rate},
                            y_true=positive, y_pred=positive, sensitive_features=feature >= feature_threshold)
    groups = frame.by_group
    n_a, n_d = groups.loc[True, "count"], groups.loc[False, "count"]
    s_a, s_d = groups.loc[True, "rate"] * n_a, groups.loc[False, "rate"] * n_d
    return _pre_training_formulas(n_a, n_d, round(s_a), round(s_d))


def _post_training_formulas(c, ge):
    a, d = c[True], c[False]
    r_a, r_d = a["P"] / a["Y"], d["P"] / d["Y"]
    return {
        "DifferenceInPositivePredictedLabels": r_a - r_d,
        "DisparateImpact": f32(0) if r_d == 0 else r_a / r_d,
        "AccuracyDifference": (a["TP"] + a["TN"]) / a["n"] - (d["TP"] + d["TN"]) / d["n"],
        "RecallDifference": a["TP"] / (a["TP"] + a["FN"]) - d["TP"] / (d["TP"] + d["FN"]),
        "DifferenceInConditionalAcceptance": a["Y"] / a["P"] - d["Y"] / d["P"],
        "DifferenceInAcceptanceRate": a["TP"] / (a["TP"] + a["FP"]) - d["TP"] / (d["TP"] + d["FP"]),
        "SpecialityDifference": d["TN"] / (d["TN"] + d["FP"]) - a["TN"] / (a["TN"] + a["FP"]),
        "DifferenceInConditionalRejection": d["YN"] / d["PN"] - a["YN"] / a["PN"],
        "DifferenceInRejectionRate": d["TN"] / (d["TN"] + d["FN"]) - a["TN"] / (a["TN"] + a["FN"]),
        "TreatmentEquity": d["FN"] / d["FP"] - a["FN"] / a["FP"],
        "ConditionalDemographicDesparityPredictedLabels":
            d["PN"] / (a["PN"] + d["PN"]) - d["P"] / (a["P"] + d["P"]),
        "GeneralizedEntropy": ge,
    }


def _generalized_entropy(in_a, predicted, positive):
    # Benefits 0 (missed positive), 1 (hit positive), 2 (any negative), facet a's rows first.
    benefit = numpy.where(positive, predicted.astype(numpy.float32), f32(2))
    benefit = numpy.concatenate((benefit[in_a], benefit[~in_a]))
    mean = benefit.sum(dtype=numpy.float32) / f32(len(benefit))
    return f32(len(benefit)) * f32(0.5) * (numpy.square(benefit / mean) - f32(1)).sum(dtype=numpy.float32)


def model_bias_numpy(feature, truth, prediction, feature_threshold, truth_label, prediction_label):
    in_a = feature >= feature_threshold
    positive = truth == truth_label
    predicted = prediction == prediction_label
    counts = {}
    for facet, mask in ((True, in_a), (False, ~in_a)):
        p, y = predicted & mask, positive & mask
        n = numpy.count_nonzero(mask)
        tp = numpy.count_nonzero(p & y)
        n_p, n_y = numpy.count_nonzero(p), numpy.count_nonzero(y)
        fp, fn = n_p - tp, n_y - tp
        counts[facet] = {k: f32(v) for k, v in dict(
            n=n, P=n_p, Y=n_y, TP=tp, FP=fp, FN=fn, TN=n - tp - fp - fn, PN=n - n_p, YN=n - n_y).items()}
    return _post_training_formulas(counts, _generalized_entropy(in_a, predicted, positive))


def _base_rate(y_true, y_pred):
    return numpy.mean(y_true)


def model_bias_fairlearn(feature, truth, prediction, feature_threshold, truth_label, prediction_label):
    import fairlearn.metrics as flm
    in_a = feature >= feature_threshold
    positive = (truth == truth_label).astype(numpy.int64)
    predicted = (prediction == prediction_label).astype(numpy.int64)
    frame = flm.MetricFrame(
        metrics={"n": flm.count, "TP": flm.true_positive_rate, "FP": flm.false_positive_rate,
                 "FN": flm.false_negative_rate, "TN": flm.true_negative_rate, "P": flm.selection_rate,
                 "Y": _base_rate},
        y_true=positive, y_pred=predicted, sensitive_features=in_a)
    groups = frame.by_group
    counts = {}
    for facet in (True, False):
        row = groups.loc[facet]
        n = int(row["n"])
        n_p, n_y = round(row["P"] * n), round(row["Y"] * n)
        tp, fn = round(row["TP"] * n_y), round(row["FN"] * n_y)
        fp, tn = round(row["FP"] * (n - n_y)), round(row["TN"] * (n - n_y))
        counts[facet] = {k: f32(v) for k, v in dict(
            n=n, P=n_p, Y=n_y, TP=tp, FP=fp, FN=fn, TN=tn, PN=n - n_p, YN=n - n_y).items()}
    return _post_training_formulas(counts, _generalized_entropy(in_a, predicted == 1, positive == 1))


def peers(arrays):
    """name -> list of (peer label, callable without arguments)."""
    a = arrays
    shapes = datasets.USER_SHAPES
    band, threshold, label = datasets.AGE_BAND_THRESHOLD, datasets.DECISION_THRESHOLD, datasets.POSITIVE_LABEL

    def user_shape(number):
        return list(shapes)[number]

    return {
        "model_performance_regression": [
            ("scikit-learn", lambda: regression_sklearn(a["reg_pred"], a["reg_true"])),
            ("NumPy", lambda: regression_numpy(a["reg_pred"], a["reg_true"]))],
        "model_performance_classification": [
            ("scikit-learn", lambda: classes_sklearn(a["cls_pred"], a["cls_true"])),
            ("NumPy", lambda: classes_numpy(a["cls_pred"], a["cls_true"]))],
        "model_performance_logisitic_regression": [
            ("scikit-learn", lambda: logistic_sklearn(a["proba"], a["cls_true"], threshold)),
            ("NumPy", lambda: logistic_numpy(a["proba"], a["cls_true"], threshold))],
        "data_bias_analyzer": [
            ("NumPy", lambda: data_bias_numpy(a["age"], a["cls_true"], datasets.AGE_THRESHOLD,
                                              datasets.POSITIVE_LABEL)),
            ("fairlearn", lambda: data_bias_fairlearn(a["age"], a["cls_true"], datasets.AGE_THRESHOLD,
                                                      datasets.POSITIVE_LABEL))],
        "model_bias_analyzer": [
            ("NumPy", lambda: model_bias_numpy(a["age"], a["cls_true"], a["cls_pred"], datasets.AGE_THRESHOLD,
                                               datasets.POSITIVE_LABEL, datasets.POSITIVE_LABEL)),
            ("fairlearn", lambda: model_bias_fairlearn(a["age"], a["cls_true"], a["cls_pred"],
                                                       datasets.AGE_THRESHOLD, datasets.POSITIVE_LABEL,
                                                       datasets.POSITIVE_LABEL))],
        datasets.FACET_INT64: [
            ("NumPy", lambda: data_bias_numpy_label(a["facet_code"], a["cls_true"], datasets.FACET_CODE_LABEL,
                                                    datasets.POSITIVE_LABEL))],
        datasets.FACET_TEXT: [
            ("NumPy", lambda: data_bias_numpy_label(a["facet_text"], a["cls_true"], datasets.FACET_TEXT_LABEL,
                                                    datasets.POSITIVE_LABEL))],
        user_shape(0): [("NumPy", lambda: data_bias_numpy(a["age_band"], a["cls_true"], band, label))],
        user_shape(1): [("NumPy", lambda: data_bias_numpy(a["age_band"], a["cls_true64"], band, label))],
        user_shape(2): [("NumPy", lambda: model_bias_numpy(a["age_band"], a["cls_true64"], a["cls_pred64"], band,
                                                           label, label))],
        user_shape(3): [("NumPy", lambda: regression_numpy(a["reg_pred64"], a["reg_true"]))],
        user_shape(4): [("NumPy", lambda: classes_numpy(a["cls_pred64"], a["cls_true64"]))],
        user_shape(5): [("NumPy", lambda: logistic_numpy(a["proba"], a["cls_true64"], threshold))],
    }


def best_time(call, repetitions):
    """Best wall-clock time, as the driver and the C++ loops measure theirs."""
    best = float("inf")
    result = None
    for _ in range(repetitions):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def peer_repetitions(label, rows, repetitions):
    # scikit-learn's scores take tens of milliseconds at 10^4 rows and seconds from 10^6 on, fairlearn's
    # group-by ten times that: fewer calls are timed there to keep the whole run within minutes.
    if label == "NumPy":
        return repetitions
    if label == "scikit-learn":
        return 20 if rows <= 10**4 else (3 if rows <= 10**6 else 1)
    return 5 if rows <= 10**4 else 1


def main():
    root, rows, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    warnings.simplefilter("ignore")
    arrays = datasets.load(root, rows)
    report = {}
    for name, candidates in peers(arrays).items():
        report[name] = {}
        for label, call in candidates:
            seconds, metrics = best_time(call, peer_repetitions(label, rows, repetitions))
            report[name][label] = {"seconds": seconds, "metrics": {k: float(v) for k, v in metrics.items()}}
    json.dump(report, sys.stdout)


if __name__ == "__main__":
    main()
