#!/usr/bin/env bash
# The main job: sets up (idempotently), builds, and runs the drift-monitoring example under PyPy.
# Arguments go to examples/monitoring.py (for example --data-dir DIR).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh >/dev/null
PYTHONPATH="$ROOT/build" .venv/bin/python examples/monitoring.py "$@"
