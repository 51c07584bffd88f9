#!/usr/bin/env bash
# Builds the C++ unit tests and the module with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), runs the unit tests, then every Python test on CPython against that module.
# Any sanitizer report stops the run with a non-zero exit. Idempotent: the venv (.venv-sanitize) is
# made once and its packages installed again only when the pins change; the build is incremental.
# Extra arguments go to pytest. Needs what scripts/setup.sh installs (g++, CMake, GoogleTest,
# nlohmann-json, Debian's python3 with python3-dev and python3-venv).
#
# QUORVANE_CPYTHON names the CPython interpreter (default: Debian's python3).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
cpython="${QUORVANE_CPYTHON:-/usr/bin/python3}"
venv=.venv-sanitize

# The CPython leg's NumPy and pyarrow (whose Arrow exports the package's reader takes apart), and
# the shared test tools, plus hypothesis for the fuzz test.
pins=("$(grep -E '^numpy==' requirements-cpython.txt)" "$(grep -E '^pyarrow==' requirements-cpython.txt)"
      -r requirements-test.txt)
grep -q '^hypothesis==' requirements-test.txt || pins+=("hypothesis==6.141.1")
wanted="${pins[*]} $(cat requirements-test.txt)"
if ! "$venv/bin/python" -c "" >/dev/null 2>&1; then
  rm -rf "$venv"
  "$cpython" -m venv "$venv"
fi
if [[ ! -f "$venv/.requirements-installed" ]] || [[ "$(cat "$venv/.requirements-installed")" != "$wanted" ]]; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "${pins[@]}"
  printf '%s' "$wanted" >"$venv/.requirements-installed"
fi

source scripts/compiler_cache.sh
cmake -S . -B build-asan -DQUORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$ROOT/$venv/bin/python" >/dev/null
cmake --build build-asan -j"$(nproc)"

# UBSan reports are fatal (the build also passes -fno-sanitize-recover); ASan stops at its first.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:allocator_may_return_null=1"

echo "== C++ unit tests under ASan and UBSan"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# The interpreter is not instrumented: the ASan runtime must be loaded before it. Its own
# allocations at exit are not leaks of ours, so leak detection is off here; reference leaks are
# the reference-count tests' business. PYTHONMALLOC=malloc puts every Python object under ASan's
# watch, so an object released too early is a use-after-free report. Subprocesses that the tests
# start inherit all of it. --capture=sys leaves file descriptor 2 alone, so a report reaches the
# log even when it aborts the interpreter in the middle of a test.
# ASan keeps freed memory in quarantine, so the resident-memory tests skip themselves here.
# The package quorvane comes from build-asan/quorvane: its sources linked there beside the sanitized
# native module.
# Left out here, as they reach no native code that the other files do not: the type checks (mypy
# and stubtest in subprocesses), the pages drawn in Chromium, and the runs killed at every file
# operation (forks of the whole command); the two legs above run them.
echo "== Python tests on CPython with the sanitized module"
LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
PYTHONMALLOC=malloc \
QUORVANE_SOAK_CALLS="${QUORVANE_SOAK_CALLS:-200000}" \
PYTHONPATH="$ROOT/build-asan" \
  "$venv/bin/python" -m pytest -q --capture=sys -p no:cacheprovider tests/python \
    --ignore=tests/python/test_stubs.py --ignore=tests/python/test_killed_runs.py -k "not chromium" "$@"
