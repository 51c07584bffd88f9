#!/usr/bin/env bash
# The main job: sets up (idempotently), builds, and runs the drift monitor of the example under PyPy.
#   1. examples/prepare_diabetes.py writes sixteen weeks of scored visits of the diabetes-progression
#      models, drifted from the week of 7 March 2024, as one CSV file: examples/work/visits.csv;
#   2. `quorvane run examples/diabetes-monitor.toml --create` cuts it into weekly windows in one pass,
#      stores every week in the history examples/work/history.sqlite (one transaction; --create lets
#      the first run start it), takes the baseline from the first four stored weeks and checks every
#      later week against it;
#   3. `quorvane history examples/diabetes-monitor.toml --html examples/work/timeline.html` lists the
#      stored weeks and writes the timeline report: every check and metric week by week, the first
#      drifted week named at the top.
# The command runs from the source tree here (python -m quorvane); after `pip install .` it is
# `quorvane`. Arguments go to the data preparation (for example --data-dir DIR). Running it again
# replaces the stored weeks: the history ends the same.
# Exits 0 when the monitor ran (its exit status 1, a week that drifted beyond noise, is the expected
# result), and with the monitor's status on a usage or input error (2) or an internal fault (3).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh >/dev/null
work=examples/work
quorvane() {
  PYTHONPATH="$ROOT/build" .venv/bin/python -m quorvane "$@"
}

.venv/bin/python examples/prepare_diabetes.py --out "$work" "$@"

echo
echo "\$ quorvane run examples/diabetes-monitor.toml --create"
status=0
quorvane run examples/diabetes-monitor.toml --create || status=$?
echo
case "$status" in
  0) echo "quorvane exit status 0: no week drifted beyond noise" ;;
  1) echo "quorvane exit status 1: weeks drifted beyond noise, as expected from the week of 2024-03-07" ;;
  2) echo "quorvane exit status 2: usage or input error" >&2; exit 2 ;;
  *) echo "quorvane exit status $status: internal fault" >&2; exit "$status" ;;
esac

echo
echo "\$ quorvane history examples/diabetes-monitor.toml --html $work/timeline.html"
quorvane history examples/diabetes-monitor.toml --html "$work/timeline.html"
echo
echo "History (SQLite):   $ROOT/$work/history.sqlite"
echo "Run summary (JSON): $ROOT/$work/latest/summary.json"
echo "Timeline report:    $ROOT/$work/timeline.html"
