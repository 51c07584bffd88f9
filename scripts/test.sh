#!/usr/bin/env bash
# Sets up (idempotently), builds, and runs every test: the C++ unit tests, then the Python tests on
# two legs, PyPy with NumPy 1.26 (module from build/) and CPython with NumPy 2 (module pip-installed
# into .venv-cpython, stubs checked there). Extra arguments go to both pytest runs.
# Exits non-zero when any test fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh --cpython

echo "== C++ unit tests (ctest)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# Both legs run even when the first fails, so one run shows every failure.
status=0
echo "== Python tests on PyPy $(.venv/bin/python -c 'import sys, numpy; print(sys.version.split()[0], "with NumPy", numpy.__version__)')"
PYTHONPATH="$ROOT/build" .venv/bin/python -m pytest -q tests/python "$@" || status=$?

echo "== Python tests on CPython $(.venv-cpython/bin/python -c 'import sys, numpy; print(sys.version.split()[0], "with NumPy", numpy.__version__)')"
# No PYTHONPATH: the module under test is the one pip installed.
env -u PYTHONPATH .venv-cpython/bin/python -m pytest -q tests/python "$@" || status=$?
exit "$status"
