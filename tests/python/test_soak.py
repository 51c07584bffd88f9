"""Memory under load: a fresh process makes one million mixed calls of all eleven functions, successes
and failures alike, over every kind of argument they read (str arrays of either byte order and their
subclass views, bytes and object arrays among them, which under PyPy must make no item objects: it
never frees NumPy's str scalars). After a warm-up, its resident memory may grow by a few MB at most,
and by no more than a small part of what keeping one small object per call costs in the same process,
so that a leak of even one object per call fails on any machine.

The run takes about half a minute under PyPy and seconds under CPython, so it is part of the normal
run; `pytest -s` prints its figures. QUORVANE_SOAK_CALLS=<n> changes the number of calls for one run."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

CALLS = int(os.environ.get("QUORVANE_SOAK_CALLS", "1000000"))
FIRST = 10_000
ALLOWED_GROWTH_MB = 5
# The growth may be at most this part of what one small object kept per call costs: a leak of one
# object per call grows memory by the whole of it.
ALLOWED_PART_OF_ONE_OBJECT_PER_CALL = 1 / 5
# AddressSanitizer holds freed memory in quarantine, so there resident memory says nothing about leaks.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

SOAK = r"""
import ctypes, ctypes.util, gc, json, os, sys
import _quorvane
from call_paths import ALL_PATHS

# The C library keeps freed pages resident until it is asked to give them back; asked at every
# measurement, resident memory follows what is alive rather than the heap's high-water mark.
libc = ctypes.CDLL(ctypes.util.find_library("c"))
release_freed = getattr(libc, "malloc_trim", None)

def resident_mb():
    gc.collect()
    gc.collect()  # PyPy frees the NumPy objects of the first collection's garbage only then
    if release_freed is not None:
        release_freed(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20

total, first, warm_up = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
paths = [path for path in ALL_PATHS if not (path.text_scalars and sys.implementation.name == "pypy")]
entries = [(getattr(_quorvane, path.function), path, None if path.mutates else path.build()) for path in paths]
outcomes, wrong = {}, []

def run(count, record):
    for index in range(count):
        function, path, prebuilt = entries[index % len(entries)]
        args, kwargs = prebuilt or path.build()
        try:
            function(*args, **kwargs)
            outcome = "ok"
        except BaseException as error:
            outcome = type(error).__name__
        if record:
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            if outcome != path.outcome and len(wrong) < 5:
                wrong.append([path.label, outcome])
        # A collection now and then, so that resident memory follows what is alive rather than
        # when the collector chooses to run.
        if index % 10_000 == 9_999:
            gc.collect()

run(warm_up, record=False)
run(first, record=True)
resident_mb()  # the measurement's own first run settles its memory
after_first = resident_mb()
run(total - first, record=True)
end = resident_mb()
kept = [object() for _ in range(total)]
one_object_per_call = resident_mb() - end
print(json.dumps({"after_first_mb": after_first, "end_mb": end, "one_object_per_call_mb": one_object_per_call,
                  "outcomes": outcomes, "wrong": wrong, "paths": len(paths)}))
"""


@pytest.mark.filterwarnings("ignore")
def test_a_million_mixed_calls_leave_resident_memory_where_it_stood():
    here = pathlib.Path(__file__).resolve().parent
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(filter(None, [str(here), environment.get("PYTHONPATH")]))
    # PyPy's collector and JIT settle their own memory over the first few hundred thousand calls:
    # those calls are made before the first measurement.
    warm_up = 300_000 if sys.implementation.name == "pypy" else 0
    completed = subprocess.run([sys.executable, "-W", "ignore", "-c", SOAK, str(CALLS), str(FIRST), str(warm_up)],
                               capture_output=True, text=True, env=environment, timeout=900)
    assert completed.returncode == 0, completed.stderr[-3000:]
    figures = json.loads(completed.stdout.splitlines()[-1])

    grown = figures["end_mb"] - figures["after_first_mb"]
    print(f"\nsoak: {CALLS} calls over {figures['paths']} paths; resident "
          f"{figures['after_first_mb']:.1f} MB after {FIRST}, {figures['end_mb']:.1f} MB at the end "
          f"({grown:+.1f} MB); one object kept per call: +{figures['one_object_per_call_mb']:.1f} MB; "
          f"outcomes {figures['outcomes']}")
    assert figures["wrong"] == []
    assert sum(figures["outcomes"].values()) == CALLS
    assert {"ok", "TypeError", "ValueError", "OverflowError", "UnicodeEncodeError", "Boom", "BaseBoom",
            "NativeFault"} <= set(figures["outcomes"])
    if not UNDER_ASAN:
        assert grown <= ALLOWED_GROWTH_MB
        assert grown <= figures["one_object_per_call_mb"] * ALLOWED_PART_OF_ONE_OBJECT_PER_CALL


# A byte-swapped str column labelled over and over, as a reversed view and as a subclass view of
# one: its growth after a warm-up is measured against what keeping one small object per item read
# costs in the same process, not against a figure that depends on the machine. Read by iteration,
# the column grows PyPy's memory by more than that baseline; read in place, by nothing.
SWAPPED_TEXT = r"""
import gc, json, os, sys
import numpy
import _quorvane

def resident_mb():
    gc.collect()
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20

class PlainSubclass(numpy.ndarray):
    pass

calls, rows, as_subclass = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "subclass"
feature = numpy.array(["a", "b", "b", "a"] * (rows // 4), dtype=">U1")[::-1]
if as_subclass:
    feature = feature.view(PlainSubclass)
truth = numpy.array([1.0, 0.0] * (rows // 2))

def run(count):
    for index in range(count):
        _quorvane.data_bias_analyzer(feature, truth, "a", 1)
        if index % 50 == 49:
            gc.collect()

run(calls // 4)
start = resident_mb()
run(calls)
grown = resident_mb() - start
start = resident_mb()
kept = [object() for _ in range(calls * rows)]
baseline = resident_mb() - start
print(json.dumps({"grown_mb": grown, "one_object_per_item_mb": baseline}))
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer holds freed memory in quarantine")
@pytest.mark.parametrize("view", ["reversed", "subclass"])
def test_byte_swapped_str_columns_make_no_items_that_stay(view):
    completed = subprocess.run([sys.executable, "-c", SWAPPED_TEXT, "400", "10000", view], capture_output=True,
                               text=True, timeout=600)
    assert completed.returncode == 0, completed.stderr[-3000:]
    figures = json.loads(completed.stdout.splitlines()[-1])
    print(f"\nbyte-swapped str column ({view} view), 400 calls of 10^4 rows: resident +{figures['grown_mb']:.1f} MB after "
          f"warm-up; one object kept per item read: +{figures['one_object_per_item_mb']:.1f} MB")
    assert figures["grown_mb"] < figures["one_object_per_item_mb"] / 8
