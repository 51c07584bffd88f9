#!/usr/bin/env bash
# False alarms, detection and standard-error calibration of the drift checks (bench/false_alarms.py).
# Sets up (idempotently), then runs under PyPy. About 6 minutes on 2 cores.
#
#   bash bench/false_alarms.sh           10^2..10^6 rows
#   bash bench/false_alarms.sh --quick   10^2..10^4 rows, 40 pairs, to check the harness
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh >/dev/null
PYTHONPATH="$ROOT/build" exec .venv/bin/python bench/false_alarms.py "$@"
