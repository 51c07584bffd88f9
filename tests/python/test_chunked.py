"""The five analyses a chunk of rows at a time in this process (quorvane.chunked): over arrays,
memory maps and .npy files, the one-call counts and the merged totals; the one-call errors; and
memory bounded by the chunk, not the file."""
import os
import subprocess
import sys

import numpy
import pytest

import _quorvane
import quorvane.chunked as chunked
from chunk_gathers import (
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
from conftest import assert_same_bits

ROWS = 2501
CHUNK_ROWS = 600


@pytest.fixture(scope="module")
def columns():
    return analysis_columns(ROWS, seed=41)


@pytest.fixture(scope="module")
def npy_files(columns, tmp_path_factory):
    folder = tmp_path_factory.mktemp("columns")
    for key, values in columns.items():
        numpy.save(folder / f"{key}.npy", values)
    return folder


def as_form(columns, npy_files, key, form):
    if form == "array":
        return columns[key]
    if form == "memmap":
        return numpy.load(npy_files / f"{key}.npy", mmap_mode="r")
    return chunked.open_npy(npy_files / f"{key}.npy")


@pytest.mark.parametrize("form", ["array", "memmap", "npy-file"])
@pytest.mark.parametrize("name, keys, arguments", ANALYSES, ids=ANALYSIS_IDS)
def test_chunks_give_the_one_call_counts_and_the_merged_totals(columns, npy_files, form, name, keys, arguments):
    arrays = [columns[key] for key in keys]
    inputs = [as_form(columns, npy_files, key, form) for key in keys]
    result = getattr(chunked, name)(*inputs, *arguments, chunk_rows=CHUNK_ROWS)
    cuts = list(range(0, ROWS, CHUNK_ROWS)) + [ROWS]
    assert_same_bits(result, merged_reference(name, arrays, arguments, cuts))
    assert_counts_match(result, getattr(_quorvane, name)(*arrays, *arguments), ROWS)
    # one chunk holding every row is the one-call result itself
    assert_same_bits(getattr(chunked, name)(*inputs, *arguments, chunk_rows=ROWS),
                     getattr(_quorvane, name)(*arrays, *arguments))


@pytest.mark.parametrize("name, arguments, case", BAD_INPUTS, ids=BAD_INPUT_IDS)
def test_bad_input_fails_as_the_one_call_function_does(name, arguments, case):
    arrays, others = split_arguments(arguments)
    expected = failure(lambda: getattr(_quorvane, name)(*arguments))
    assert failure(lambda: getattr(chunked, name)(*arrays, *others, chunk_rows=2)) == expected


def test_arguments_of_the_chunked_calls_are_checked():
    ones = numpy.ones(3)
    assert failure(lambda: chunked.model_performance_classification([1.0], ones)) == failure(
        lambda: _quorvane.model_performance_classification([1.0], ones))
    for bad in (0, 2.0, True):
        with pytest.raises(ValueError, match="chunk_rows must be a positive int"):
            chunked.model_performance_classification(ones, ones, chunk_rows=bad)


@pytest.mark.parametrize(
    "index", [slice(None), slice(3, 9), slice(9, 3), slice(-4, None), slice(1, 9, 3), (slice(2, 5),), 7]
)
def test_npy_file_slices_like_the_array(tmp_path, index):
    values = numpy.arange(10, dtype=">i4")  # byte order kept as stored
    numpy.save(tmp_path / "values.npy", values)
    column = chunked.open_npy(tmp_path / "values.npy")
    assert (len(column), column.dtype) == (10, values.dtype)
    expected = numpy.asarray(values[index])
    assert numpy.array_equal(column[index], expected) and column[index].dtype == expected.dtype


# Run in a fresh interpreter, and measured as anonymous memory: file pages the kernel may drop at
# will do not count. A sampler thread keeps the largest figure seen during the analyses; the last
# reading, taken before any collection, counts too, so arrays left for the collector show whenever
# it runs.
MEMORY_PROBE = r"""
import re, sys, threading, time
import numpy
import quorvane.chunked as chunked

def anonymous():
    with open("/proc/self/status") as handle:
        return int(re.search(r"RssAnon:\s+(\d+) kB", handle.read()).group(1)) * 1024

folder, rows, chunk_rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
generator = numpy.random.default_rng(7)
for key in ("feature", "truth", "prediction"):
    written = numpy.lib.format.open_memmap(f"{folder}/{key}.npy", mode="w+", dtype=numpy.float32, shape=(rows,))
    for start in range(0, rows, chunk_rows):
        written[start:start + chunk_rows] = generator.random(min(chunk_rows, rows - start), dtype=numpy.float32)
    written.flush()
    del written
feature, truth, prediction = (chunked.open_npy(f"{folder}/{key}.npy") for key in ("feature", "truth", "prediction"))
# first-call setup, at the measured chunk size so that the measured run allocates nothing new
chunked.model_bias_analyzer(feature, truth, prediction, 0.5, 0.5, 0.5, chunk_rows=chunk_rows)
chunked.model_performance_regression(prediction, truth, chunk_rows=chunk_rows)
import gc
gc.collect()
before = anonymous()
peak = [before]
running = True
def sample():
    while running:
        peak[0] = max(peak[0], anonymous())
        time.sleep(0.001)
sampler = threading.Thread(target=sample)
sampler.start()
model_bias = chunked.model_bias_analyzer(feature, truth, prediction, 0.5, 0.5, 0.5, chunk_rows=chunk_rows)
regression = chunked.model_performance_regression(prediction, truth, chunk_rows=chunk_rows)
running = False
sampler.join()
last = anonymous()
assert 0.5 < model_bias["DisparateImpact"] < 2.0 and 0.0 < regression["MeanAbsoluteError"] < 1.0
print(max(peak[0], last) - before)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer holds freed memory in quarantine")
@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc/self/status")
def test_npy_files_are_analysed_in_memory_bounded_by_the_chunk(tmp_path):
    rows, chunk_rows = 12 << 20, 1 << 18  # 48 MB a column, 1 MB a column's chunk
    probe = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(tmp_path), str(rows), str(chunk_rows)],
                           capture_output=True, text=True)
    assert probe.returncode == 0, probe.stderr
    extra, file_bytes = int(probe.stdout), 3 * rows * 4
    print(f"anonymous memory: peak {extra / 2**20:.1f} MiB above the start for {file_bytes / 2**20:.0f} MiB of files")
    # a buffer of one chunk per column, plus room for the interpreter's own small allocations
    assert extra < 16 << 20, f"peak {extra / 2**20:.1f} MiB above the start for {file_bytes / 2**20:.0f} MiB"


def test_npy_file_reads_rows_into_a_buffer(tmp_path):
    values = numpy.arange(10, dtype=">i4")
    numpy.save(tmp_path / "values.npy", values)
    column = chunked.open_npy(tmp_path / "values.npy")
    buffer = numpy.full(4, -1, dtype=">i4")
    assert column.read_into(5, buffer) is buffer and list(buffer) == [5, 6, 7, 8]
    with pytest.raises(IndexError):
        column.read_into(7, buffer)
    with pytest.raises(ValueError, match="contiguous"):
        column.read_into(0, numpy.empty(4, dtype="<i4"))


def test_the_package_imports_no_dask():
    script = ("import sys, quorvane, quorvane.chunked, quorvane.statistics\n"
              "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stdout == "[]\n"
