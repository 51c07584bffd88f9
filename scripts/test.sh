#!/usr/bin/env bash
# Sets up (idempotently), builds, and runs every test: the C++ unit tests, then the Python tests on
# two legs, PyPy with NumPy 1.26 and CPython with NumPy 2, each against the module as pip installs
# it into that leg's venv (the stubs are checked on the CPython leg, where mypy is installed).
# Extra arguments go to both pytest runs.
# Last, the C++ tests and the CPython leg again against a module built with ASan and UBSan.
# Exits non-zero when any test fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh --test

echo "== C++ unit tests (ctest)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Both legs run even when the first fails, so one run shows every failure. No PYTHONPATH: the
# module under test is the one pip installed.
status=0
echo "== Python tests on PyPy $(.venv/bin/python -c 'import sys, numpy; print(sys.version.split()[0], "with NumPy", numpy.__version__)')"
env -u PYTHONPATH .venv/bin/python -m pytest -q tests/python "$@" || status=$?

echo "== Python tests on CPython $(.venv-cpython/bin/python -c 'import sys, numpy; print(sys.version.split()[0], "with NumPy", numpy.__version__)')"
env -u PYTHONPATH .venv-cpython/bin/python -m pytest -q tests/python "$@" || status=$?
echo "== C++ and CPython tests with AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh "$@" || status=$?
exit "$status"
