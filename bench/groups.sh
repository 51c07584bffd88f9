#!/usr/bin/env bash
# Every group in one pass against one single-facet analysis at 10^7 rows (bench/groups.py), with
# the package installed in the PyPy venv .venv. A few minutes on 2 cores.
#
#   bash bench/groups.sh            10^7 rows
#   bash bench/groups.sh --quick    10^4 rows, to check the harness
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
rows=10000000
[[ " $* " == *" --quick "* ]] && rows=10000
exec env -u PYTHONPATH .venv/bin/python bench/groups.py --rows "$rows"
