"""The five analyses through quorvane.dask, on threads and on a two-process distributed cluster,
over unevenly chunked columns: counts bit for bit the one-call result, float totals bit for bit the
statistics merged over the same chunks, and the one-call function's errors. Skipped where Dask is
not installed (the PyPy leg)."""
import numpy
import pytest

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import _quorvane  # noqa: E402
import quorvane.dask  # noqa: E402
from chunk_gathers import (  # noqa: E402
    ANALYSES,
    ANALYSIS_IDS,
    BAD_INPUT_IDS,
    BAD_INPUTS,
    analysis_columns,
    assert_counts_match,
    failure,
    merged_reference,
    split_arguments,
)
from conftest import assert_same_bits  # noqa: E402

# An empty and a one-row chunk among chunks of different sizes.
CHUNKS = (0, 1, 1234, 0, 766, 1000)
ROWS = sum(CHUNKS)
CUTS = [sum(CHUNKS[:i]) for i in range(len(CHUNKS) + 1)]
# The last column of every call is split otherwise, and rechunked as the first.
OTHER_CHUNKS = 900


@pytest.fixture(scope="module")
def cluster():
    # The scheduler's HTTP server on a free port: the default 8787 may be another program's.
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as local_cluster, distributed.Client(local_cluster, set_as_default=False) as client:
        yield client


@pytest.fixture(params=["threads", "cluster"])
def scheduler(request):
    return request.param if request.param == "threads" else request.getfixturevalue("cluster")


@pytest.fixture(scope="module")
def columns():
    return analysis_columns(ROWS, seed=14)


def as_dask(arrays):
    return [da.from_array(a, chunks=(CHUNKS if i < len(arrays) - 1 else OTHER_CHUNKS,)) for i, a in enumerate(arrays)]


@pytest.mark.parametrize("name, keys, arguments", ANALYSES, ids=ANALYSIS_IDS)
def test_dask_gives_the_one_call_counts_and_the_merged_totals(scheduler, columns, name, keys, arguments):
    arrays = [columns[key] for key in keys]
    result = getattr(quorvane.dask, name)(*as_dask(arrays), *arguments, scheduler=scheduler)
    assert_same_bits(result, merged_reference(name, arrays, arguments, CUTS))
    assert_counts_match(result, getattr(_quorvane, name)(*arrays, *arguments), ROWS)


def test_one_chunk_is_the_one_call_result_bit_for_bit(scheduler, columns):
    # a single chunk is gathered once: its float totals are the one-call function's own
    for name, keys, arguments in ANALYSES:
        arrays = [columns[key] for key in keys]
        whole = [da.from_array(a, chunks=-1) for a in arrays]
        assert_same_bits(
            getattr(quorvane.dask, name)(*whole, *arguments, scheduler=scheduler),
            getattr(_quorvane, name)(*arrays, *arguments),
        )


def test_bias_columns_that_are_all_text_need_no_profile_pass(scheduler):
    feature = numpy.array(["a", "b", "a", "b", "b"])
    truth = numpy.array(["y", "n", "n", "y", "y"])
    prediction = numpy.array(["y", "y", "n", "n", "y"])
    chunked = [da.from_array(column, chunks=2) for column in (feature, truth, prediction)]
    assert_same_bits(quorvane.dask.data_bias_analyzer(*chunked[:2], "a", "y", scheduler=scheduler),
                     _quorvane.data_bias_analyzer(feature, truth, "a", "y"))
    counted = quorvane.dask.model_bias_analyzer(*chunked, "a", "y", "y", scheduler=scheduler)
    native = _quorvane.model_bias_analyzer(feature, truth, prediction, "a", "y", "y")
    assert_counts_match(counted, native, len(feature))


@pytest.mark.parametrize("name, arguments, case", BAD_INPUTS, ids=BAD_INPUT_IDS)
def test_bad_input_fails_as_the_one_call_function_does(scheduler, name, arguments, case):
    arrays, others = split_arguments(arguments)
    expected = failure(lambda: getattr(_quorvane, name)(*arguments))
    chunked = [da.from_array(a, chunks=2) for a in arrays]
    assert failure(lambda: getattr(quorvane.dask, name)(*chunked, *others, scheduler=scheduler)) == expected


@pytest.mark.parametrize(
    "column, error",
    [
        ([1.0, 2.0], TypeError("argument 'y_pred': 'list' object cannot be converted to 'dask.array.Array'")),
        (da.ones((2, 2)), TypeError("argument 'y_pred': a one-dimensional array is needed, not 2 dimensions")),
        (da.arange(9.0, chunks=4)[da.arange(9.0, chunks=4) > 2],
         ValueError("argument 'y_pred': the chunk sizes are unknown; give them, e.g. with "
                    "to_dask_array(lengths=True) or compute_chunk_sizes()")),
    ],
    ids=["list", "two-dimensional", "unknown-chunk-sizes"],
)
def test_columns_must_be_one_dimensional_dask_arrays_of_known_chunks(column, error):
    assert failure(lambda: quorvane.dask.model_performance_regression(column, da.ones(2))) == (type(error), str(error))


def test_npy_files_are_read_by_the_workers(cluster, columns, tmp_path):
    paths = {}
    for key in ("facet", "truth", "prediction", "binary"):
        paths[key] = tmp_path / f"{key}.npy"
        numpy.save(paths[key], columns[key])
    chunk_rows = 700
    cuts = list(range(0, ROWS, chunk_rows)) + [ROWS]
    bias_keys = ("facet", "truth", "binary")
    on_files = [quorvane.dask.from_npy(paths[key], chunk_rows) for key in bias_keys]
    assert on_files[0].chunks == ((700, 700, 700, 700, 201),)
    assert_same_bits(
        quorvane.dask.model_bias_analyzer(*on_files, "other", 2.0, 1.0, scheduler=cluster),
        merged_reference("model_bias_analyzer", [columns[key] for key in bias_keys], ("other", 2.0, 1.0), cuts),
    )
    regression = quorvane.dask.model_performance_regression(
        quorvane.dask.from_npy(paths["prediction"], chunk_rows), quorvane.dask.from_npy(paths["truth"], chunk_rows),
        scheduler=cluster)
    assert_same_bits(regression, merged_reference("model_performance_regression",
                                                  [columns["prediction"], columns["truth"]], (), cuts))
