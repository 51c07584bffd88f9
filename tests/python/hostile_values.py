"""Values that misbehave while the module converts them, and the metric names each family of
functions reads. Shared by the fuzz, re-entrancy, reference-count and soak tests."""

import numpy as np

import _quorvane

DATA_BIAS_KEYS = ("ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence",
                  "LpNorm", "TotalVarationDistance", "KolmorogvSmirnov")
DATA_BIAS_NAMES = ("ClassImbalance", "DifferenceInProportionOfLabels", "KlDivergence", "JsDivergence",
                   "LpNorm", "TotalVariationDistance", "KolmorogvSmirnov")
MODEL_BIAS_KEYS = ("DifferenceInPositivePredictedLabels", "DisparateImpact", "AccuracyDifference",
                   "RecallDifference", "DifferenceInConditionalAcceptance", "DifferenceInAcceptanceRate",
                   "SpecialityDifference", "DifferenceInConditionalRejection", "DifferenceInRejectionRate",
                   "TreatmentEquity", "ConditionalDemographicDesparityPredictedLabels", "GeneralizedEntropy")
REGRESSION_KEYS = ("RootMeanSquaredError", "MeanSquaredError", "MeanAbsoluteError", "RSquared", "MaxError",
                   "MeanSquaredLogError", "RootMeanSquaredLogError", "MeanAbsolutePercentageError")
CLASSIFICATION_KEYS = ("BalancedAccuracy", "PrecisionPositive", "PrecisionNegative", "RecallPositive",
                       "RecallNegative", "Accuracy", "F1Score")
LOGISTIC_KEYS = CLASSIFICATION_KEYS + ("LogLoss",)
MODEL_TYPES = ("LinearRegression", "LogisticRegression", "BinaryClassification")


class Boom(Exception):
    """Raised by a hostile value's own conversion; must reach the caller unchanged or rendered."""


class BaseBoom(BaseException):
    """Like Boom, but outside Exception: must always propagate unchanged."""


class RaisingFloat:
    def __init__(self, error=Boom):
        self.error = error

    def __float__(self):
        raise self.error("__float__ refused")


class RaisingFloatSubclass(float):
    """A real float whose own conversion fails: some hosts call it, others read the value."""

    def __float__(self):
        raise Boom("float subclass __float__ refused")


class RaisingIntSubclass(int):
    def __index__(self):
        raise Boom("int subclass __index__ refused")

    def __int__(self):
        raise Boom("int subclass __int__ refused")


class NonFloatFloat:
    def __float__(self):
        return "not a float"


class IndexOnly:
    """No __float__, only __index__: the float conversion falls back to it."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class DictMutator:
    """A dict value whose float conversion changes the dict that holds it."""

    def __init__(self, target, mode):
        self.target = target
        self.mode = mode

    def __float__(self):
        if self.mode == "grow":
            dict.__setitem__(self.target, "added while converting", 1.0)
        elif self.mode in ("shrink", "rekey"):
            # dict's own methods: the target may be a dict subclass whose Python views refuse
            for key in list(dict.keys(self.target)):
                if dict.__getitem__(self.target, key) is not self:
                    dict.__delitem__(self.target, key)
                    if self.mode == "rekey":  # same size, different keys
                        dict.__setitem__(self.target, f"{key!r} renamed", 0.5)
                    break
        elif self.mode == "clear":
            dict.clear(self.target)
        return 0.25


class Reentrant:
    """A value whose float conversion calls back into the module and keeps what it got."""

    def __init__(self, value=0.25):
        self.value = value
        self.nested_results = []

    def __float__(self):
        baseline = dict.fromkeys(DATA_BIAS_KEYS, 0.5)
        self.nested_results.append(_quorvane.data_bias_runtime_check(baseline, dict(baseline)))
        self.nested_results.append(_quorvane.model_performance_regression(np.array([1.0, 2.0]),
                                                                          np.array([1.0, 3.0])))
        return self.value


class BrokenSequence:
    """A sequence whose iteration raises after `good` items, and whose length may lie or fail."""

    def __init__(self, items, good, length=None, error=Boom):
        self.items = list(items)
        self.good = good
        self.length = length
        self.error = error

    def __len__(self):
        if self.length is None:
            raise Boom("__len__ refused")
        return self.length

    def __getitem__(self, index):
        if index >= self.good:
            raise self.error("__getitem__ refused part-way")
        return self.items[index]


class IteratingArray(np.ndarray):
    """An ndarray subclass whose own iteration yields a scripted list of items and may raise
    part-way: the module must read it through the iteration protocol."""

    def __array_finalize__(self, obj):
        self.script = getattr(obj, "script", None)
        self.fail_after = getattr(obj, "fail_after", None)
        self.error = getattr(obj, "error", Boom)

    def __iter__(self):
        items = list(np.ndarray.__iter__(self)) if self.script is None else list(self.script)
        for index, item in enumerate(items):
            if self.fail_after is not None and index >= self.fail_after:
                raise self.error("iteration refused part-way")
            yield item
        if self.fail_after is not None and self.fail_after >= len(items):
            raise self.error("iteration refused at the end")


def iterating_array(base, script=None, fail_after=None, error=Boom):
    array = np.asarray(base).view(IteratingArray)
    array.script = script
    array.fail_after = fail_after
    array.error = error
    return array


class PlainSubclass(np.ndarray):
    pass


class OddDict(dict):
    """A dict subclass whose Python-level views lie; the converter must read the real entries."""

    def items(self):
        raise Boom("items() must not be called")

    def keys(self):
        raise Boom("keys() must not be called")

    def __iter__(self):
        raise Boom("__iter__ must not be called")

    def __getitem__(self, key):
        raise Boom("__getitem__ must not be called")


class TextSubclass(str):
    pass


def native_fault_name(error):
    return type(error).__name__ == "NativeFault"
