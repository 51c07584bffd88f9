#!/usr/bin/env bash
# CSV reading against pandas (bench/csv_reading.py): the module installed in the test venvs (.venv on
# PyPy, .venv-cpython), pandas from the benchmark's peer venv .venv-bench (bench/requirements-cpython.txt).
#
#   bash bench/csv_reading.sh [--rows N]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh --test >/dev/null
cpython="${QUORVANE_CPYTHON:-/usr/bin/python3}"
venv=.venv-bench
if ! "$venv/bin/python" -c "" >/dev/null 2>&1; then
  rm -rf "$venv"
  "$cpython" -m venv "$venv"
fi
if ! cmp -s bench/requirements-cpython.txt "$venv/.requirements-installed"; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r bench/requirements-cpython.txt
  cp bench/requirements-cpython.txt "$venv/.requirements-installed"
fi

exec env -u PYTHONPATH .venv/bin/python bench/csv_reading.py --pypy "$ROOT/.venv/bin/python" \
  --cpython "$ROOT/.venv-cpython/bin/python" --pandas "$ROOT/$venv/bin/python" --data "$ROOT/build/bench-data/csv" "$@"
