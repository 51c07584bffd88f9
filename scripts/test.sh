#!/usr/bin/env bash
# Sets up (idempotently), builds, and runs every test: the C++ unit tests, then the Python tests
# under PyPy. Exits non-zero when any test fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
PYTHONPATH="$ROOT/build" .venv/bin/python -m pytest -q tests/python "$@"
