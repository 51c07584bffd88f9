#!/usr/bin/env bash
# The columns users hold, read in place, against int64 codes and against .to_numpy() (bench/columns.py),
# with the package installed in the CPython venv .venv-cpython (pandas, Polars and pyarrow are its
# test requirements). About a minute on 2 cores.
#
#   bash bench/columns.sh            10^7 rows
#   bash bench/columns.sh --quick    10^4 rows, to check the harness
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
rows=10000000
[[ " $* " == *" --quick "* ]] && rows=10000
exec env -u PYTHONPATH .venv-cpython/bin/python bench/columns.py --rows "$rows"
