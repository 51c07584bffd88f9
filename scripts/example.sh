#!/usr/bin/env bash
# Sets up (idempotently), builds, and runs the monitoring example.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh >/dev/null
PYTHONPATH="$ROOT/build" .venv/bin/python examples/monitoring.py "$@"
