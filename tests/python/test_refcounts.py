"""Reference counts are unchanged by every kind of call: the arguments (and everything inside them), the
module, its cached internal-fault type and NumPy's descriptors, on each success and failure path.
Reference counts are only meaningful on CPython."""

import gc
import sys

import pytest

if sys.implementation.name != "cpython":
    pytest.skip("reference counts are a CPython notion", allow_module_level=True)

import numpy as np  # noqa: E402

import _quorvane  # noqa: E402
from call_paths import ALL_PATHS, outcome_of  # noqa: E402
from hostile_values import DATA_BIAS_KEYS, DictMutator, IteratingArray  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore")


def reachable(objects):
    """The objects a call could touch, with the containers, arrays and scripted items they hold."""
    seen = {}
    pending = list(objects)
    while pending:
        item = pending.pop()
        if id(item) in seen:
            continue
        seen[id(item)] = item
        if isinstance(item, dict):
            pending.extend(dict.keys(item))
            pending.extend(dict.values(item))
        elif isinstance(item, (list, tuple)):
            pending.extend(item)
        elif isinstance(item, np.ndarray):
            pending.extend([item.base, item.dtype] if item.base is not None else [item.dtype])
            if isinstance(item, IteratingArray) and item.script is not None:
                pending.extend(item.script)
        elif hasattr(item, "__dict__") and not isinstance(item, type):
            pending.extend(value for value in vars(item).values() if not isinstance(value, DictMutator))
    return list(seen.values())


def internal_fault_type():
    growing = dict.fromkeys(DATA_BIAS_KEYS, 0.5)
    growing["ClassImbalance"] = DictMutator(growing, "grow")
    try:
        _quorvane.data_bias_runtime_check(growing, {})
    except BaseException as error:  # noqa: B036
        return type(error)
    raise AssertionError("a dict that grows while converted must raise the internal fault")


def numpy_api_capsule():
    if np.lib.NumpyVersion(np.__version__).major >= 2:
        import numpy._core.multiarray as multiarray
    else:
        import numpy.core.multiarray as multiarray
    return multiarray._ARRAY_API


def cached_objects():
    """The module, its functions, the process-wide fault type and NumPy table, and the descriptors
    that element kinds are decided against."""
    descriptors = [np.dtype(name) for name in ("float64", "float32", "int64", "int32", "int16", "long", "bool",
                                               "U1", "object")]
    return [_quorvane, internal_fault_type(), numpy_api_capsule(), np.ndarray, *descriptors,
            *(getattr(_quorvane, name) for name in _quorvane.__all__)]


def counts(objects):
    return [sys.getrefcount(item) for item in objects]


def shared_by_the_process(item):
    """None, the booleans and the small ints are single objects of the whole interpreter: any other
    thread (a thread pool a library left running) moves their counts at any time."""
    return item is None or item is Ellipsis or isinstance(item, bool) or (type(item) is int and -5 <= item <= 256)


def held_by_containers(roots):
    """How often each object is an entry of one of the argument containers (ids only: no references)."""
    held = {}
    for container in reachable(roots):
        if isinstance(container, dict):
            members = list(dict.keys(container)) + list(dict.values(container))
        elif isinstance(container, (list, tuple)):
            members = list(container)
        else:
            continue
        for member in members:
            held[id(member)] = held.get(id(member), 0) + 1
    return held


def outside_counts(objects, roots):
    """Reference counts less the references the argument containers themselves hold, so that a dict
    that drops or adds entries while converted (through its own values) stays comparable."""
    held = held_by_containers(roots)
    return [sys.getrefcount(item) - held.get(id(item), 0) for item in objects]


@pytest.mark.parametrize("path", ALL_PATHS, ids=[path.label for path in ALL_PATHS])
def test_a_call_leaves_every_reference_count_as_it_found_it(path):
    function = getattr(_quorvane, path.function)
    cached = cached_objects()
    # The first call may create process-wide values (NumPy's table, the fault type): warm up first.
    assert outcome_of(function, *path.build()) == path.outcome

    # A key's text is interned, shared by the whole process: a thread left by an earlier test (a
    # Dask worker, say) may move its count while the call has released the interpreter lock. A
    # call that leaks or over-releases does so every time, so a change seen in each of three
    # calls is the call's; a change seen once is another thread's.
    for _ in range(3):
        args, kwargs = path.build()
        roots = [args, kwargs]
        watched = [item for item in reachable(roots) if not shared_by_the_process(item)]
        gc.collect()  # no collection of earlier garbage may drop counts during the measured call
        gc.disable()
        try:
            before, cached_before = outside_counts(watched, roots), counts(cached)
            outcome = outcome_of(function, args, kwargs)
            after, cached_after = outside_counts(watched, roots), counts(cached)
        finally:
            gc.enable()
        assert outcome == path.outcome
        changed = [(repr(item)[:60], b, a) for item, b, a in zip(watched, before, after) if b != a]
        if not changed and cached_after == cached_before:
            break
    assert changed == []
    assert cached_after == cached_before


def test_repeated_calls_do_not_grow_the_count_of_a_shared_argument():
    shared = np.array([1.0, 0.0, 1.0, 0.0])
    baseline = dict.fromkeys(DATA_BIAS_KEYS, 0.5)
    before = sys.getrefcount(shared), sys.getrefcount(baseline), sys.getrefcount(baseline["LpNorm"])
    for _ in range(1000):
        _quorvane.data_bias_analyzer(shared, shared[::-1], 1, 1)
        _quorvane.model_performance_classification(shared, shared)
        _quorvane.data_bias_runtime_check(baseline, baseline)
    assert (sys.getrefcount(shared), sys.getrefcount(baseline), sys.getrefcount(baseline["LpNorm"])) == before
