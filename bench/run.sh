#!/usr/bin/env bash
# The benchmark, in one command: sets up what it needs (idempotently), then prints tables of ratios
# measured in this run, all wall-clock. The five analyses under PyPy against the best CPython peer
# (scikit-learn, NumPy, fairlearn), one read of their input arrays and a plain C++ loop computing the
# metrics (both on one thread), and their own iteration path, at 10^4, 10^6 and 10^7 rows;
# data_bias_analyzer on a text facet against int64 codes of the same values; the analyses on the
# shapes users hold (a three-valued int64 feature, float64 0/1 classes, float64 regression outputs)
# against NumPy's masks and float32 formulas; per analysis at the largest size its floor (the larger
# of one read of its inputs on the module's threads and its longest float32 add chain, both C++
# loops) and its time / the floor; the module's thread count; drift-check call times; each analysis call's peak extra memory; the cost of the standard
# errors at 10^7 rows (bench/error_cost.py). About 11 minutes on 2 cores.
#
#   bash bench/run.sh           the full run
#   bash bench/run.sh --quick   10^3 and 10^4 rows only, to check the harness
#
# Uses the build in build/ (configured with QUORVANE_BUILD_BENCH=ON for the C++ loops), the PyPy venv
# .venv, a CPython venv .venv-bench (pins in bench/requirements-cpython.txt; QUORVANE_CPYTHON names
# the interpreter, default Debian's python3) and data files written once under build/bench-data.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh >/dev/null
cmake -S . -B build -DQUORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target _quorvane quorvane_limit >/dev/null

source bench/peer_venv.sh

PYTHONPATH="$ROOT/build:$ROOT/bench" .venv/bin/python bench/run.py \
  --data "$ROOT/build/bench-data" --limit "$ROOT/build/bench/quorvane_limit" --peers "$ROOT/$venv/bin/python" "$@"
rows=10000000
[[ " $* " == *" --quick "* ]] && rows=10000
PYTHONPATH="$ROOT/build" exec .venv/bin/python bench/error_cost.py --rows "$rows"
