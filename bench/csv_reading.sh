#!/usr/bin/env bash
# CSV reading against pandas (bench/csv_reading.py): the module installed in the test venvs (.venv on
# PyPy, .venv-cpython), pandas from the benchmark's peer venv .venv-bench (bench/requirements-cpython.txt).
#
#   bash bench/csv_reading.sh [--rows N]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh --test >/dev/null
source bench/peer_venv.sh

exec env -u PYTHONPATH .venv/bin/python bench/csv_reading.py --pypy "$ROOT/.venv/bin/python" \
  --cpython "$ROOT/.venv-cpython/bin/python" --pandas "$ROOT/$venv/bin/python" --data "$ROOT/build/bench-data/csv" "$@"
