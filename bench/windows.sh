#!/usr/bin/env bash
# Monitoring over time at scale: 10^7 rows in 100 daily windows through `quorvane run` with the
# history, against one run over all rows with no windows, and where the time goes (bench/windows.py).
# Uses the build in build/ and the PyPy venv .venv; the data file is written once under build/bench-data.
# About 5 minutes on 2 cores.
#
#   bash bench/windows.sh            10^7 rows
#   bash bench/windows.sh --rows N   another size
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
PYTHONPATH="$ROOT/build" exec .venv/bin/python bench/windows.py --data "$ROOT/build/bench-data" "$@"
