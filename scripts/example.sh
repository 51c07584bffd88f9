#!/usr/bin/env bash
# The main job: sets up (idempotently), builds, and runs the drift monitor of the example under PyPy.
#   1. examples/prepare_diabetes.py writes the baseline window and the later, drifted window of the
#      diabetes-progression models as CSV files into examples/work/;
#   2. `quorvane run examples/diabetes-monitor.toml --data .../baseline-window.csv --write-baseline`
#      writes the baseline reports and their statistics;
#   3. `quorvane run examples/diabetes-monitor.toml --html examples/work/report.html` checks the later
#      window against them: JSON reports and verdicts in examples/work/latest/, and the HTML report.
# The command runs from the source tree here (python -m quorvane); after `pip install .` it is
# `quorvane`. Arguments go to the data preparation (for example --data-dir DIR).
# Exits 0 when the monitor ran (its exit status 1, a metric that drifted beyond noise, is the expected
# result: the later window drifted), and with the monitor's status 2 on a usage or input error.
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
echo "\$ quorvane run examples/diabetes-monitor.toml --data $work/baseline-window.csv --write-baseline --output $work/baseline-run"
quorvane run examples/diabetes-monitor.toml --data "$work/baseline-window.csv" --write-baseline \
  --output "$work/baseline-run"

echo
echo "\$ quorvane run examples/diabetes-monitor.toml --html $work/report.html"
status=0
quorvane run examples/diabetes-monitor.toml --html "$work/report.html" || status=$?
echo
case "$status" in
  0) echo "quorvane exit status 0: no metric drifted beyond noise" ;;
  1) echo "quorvane exit status 1: a metric drifted beyond noise, as expected for the drifted window" ;;
  *) echo "quorvane exit status $status: usage or input error" >&2; exit "$status" ;;
esac
echo "JSON reports and verdicts: $ROOT/$work/latest/ (reports/, verdicts/, summary.json)"
echo "Baseline reports:          $ROOT/$work/baseline/ (with each analysis' statistics)"
echo "HTML report:               $ROOT/$work/report.html"
