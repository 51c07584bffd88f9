#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine and builds the module.
# Idempotent: a second run only rebuilds what changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

packages=(pypy3 pypy3-dev pypy3-venv cmake g++ make libgtest-dev nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if [[ ! -x .venv/bin/python ]]; then
  pypy3 -m venv .venv
fi
# Reinstall the Python packages only when the pinned list changed.
if [[ ! -f .venv/.requirements-installed ]] || ! cmp -s requirements-pypy.txt .venv/.requirements-installed; then
  .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-pypy.txt
  cp requirements-pypy.txt .venv/.requirements-installed
fi

cmake -S . -B build -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
cmake --build build -j"$(nproc)"
