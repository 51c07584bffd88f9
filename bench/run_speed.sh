#!/usr/bin/env bash
# A whole `quorvane run` against pandas reading the same file (bench/run_speed.py): CSV, .csv.gz,
# Parquet and .npz at 10^6 and 10^7 rows, 100 daily windows in time order and in random order, on
# CPython (.venv-cpython, the module pip-installed) and PyPy (.venv, the build tree); pandas from
# .venv-cpython. Files are written once under build/bench-data/run-speed and reused. Prints tables
# of ratios measured in this run with the goals marked, and where a run's time goes. Run it under
# `taskset -c 0,1` for two cores.
#
#   bash bench/run_speed.sh           the full run
#   bash bench/run_speed.sh --quick   10^5 rows only, to check the harness
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh --test >/dev/null

exec env -u PYTHONPATH .venv-cpython/bin/python bench/run_speed.py --cpython "$ROOT/.venv-cpython/bin/python" \
  --pypy "$ROOT/.venv/bin/python" --build "$ROOT/build" --data "$ROOT/build/bench-data/run-speed" "$@"
