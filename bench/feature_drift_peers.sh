#!/usr/bin/env bash
# Feature drift of 20 columns at 10^5 and 10^6 rows per window: quorvane on CPython against NannyML,
# whylogs, Evidently and SciPy's ks_2samp, each in its own venv under build/bench-venvs/ (made once
# from bench/requirements-feature-peers-TOOL.txt, installed again only when that file changes), on
# data written once to build/bench-data/feature-peers. Prints the table (bench/feature_drift_peers.py);
# exits 1 when the goal is missed. A peer that does not install is reported and the others still run.
#
#   bash bench/feature_drift_peers.sh [ROWS...]      default: 100000 1000000
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
cpython="${QUORVANE_CPYTHON:-/usr/bin/python3}"
venvs=build/bench-venvs

bash scripts/setup.sh --test >/dev/null
mkdir -p "$venvs"
for tool in nannyml whylogs evidently scipy; do
  requirements="bench/requirements-feature-peers-$tool.txt"
  venv="$venvs/$tool"
  if ! "$venv/bin/python" -c "" >/dev/null 2>&1; then
    rm -rf "$venv"
    "$cpython" -m venv "$venv"
  fi
  if ! cmp -s "$requirements" "$venv/.requirements-installed"; then
    rm -f "$venvs/$tool.failed"
    if "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$requirements" \
        >"$venvs/$tool.install.log" 2>&1; then
      cp "$requirements" "$venv/.requirements-installed"
    else
      grep -E "ERROR|error:" "$venvs/$tool.install.log" | tail -n 1 >"$venvs/$tool.failed" || true
      [ -s "$venvs/$tool.failed" ] || echo "pip install failed, see $venvs/$tool.install.log" >"$venvs/$tool.failed"
      echo "$tool: not installed ($(cat "$venvs/$tool.failed"))" >&2
    fi
  fi
done

[ $# -gt 0 ] || set -- 100000 1000000
exec env -u PYTHONPATH .venv-cpython/bin/python bench/feature_drift_peers.py drive \
  "$venvs" build/bench-data/feature-peers "$@"
