#!/usr/bin/env bash
# False alarms and detection of quorvane.feature_drift (bench/feature_false_alarms.py): sets up
# (idempotently), then runs under CPython, whose pandas hands the categories over as codes. About
# 4 minutes on 15 cores.
#
#   bash bench/feature_false_alarms.sh            200 runs per case, 10^3..10^6 rows
#   bash bench/feature_false_alarms.sh --quick    20 runs, at most 10^4 rows, to check the harness
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh >/dev/null
exec env -u PYTHONPATH .venv-cpython/bin/python bench/feature_false_alarms.py "$@"
