#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine and builds the module.
# Idempotent: a second run only rebuilds what changed.
#
#   bash scripts/setup.sh         Debian packages, the PyPy venv (.venv) and the build in build/
#   bash scripts/setup.sh --test  the same, then the CPython venv (.venv-cpython), and the module
#                                 pip-installed into both venvs as users install it (incremental
#                                 builds in build-pypy/ and build-cpython/)
#
# QUORVANE_CPYTHON names the CPython interpreter for the second venv (default: Debian's python3).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

test_legs=0
for argument in "$@"; do
  case "$argument" in
    --test) test_legs=1 ;;
    *) echo "setup.sh: unknown argument '$argument'" >&2; exit 2 ;;
  esac
done
cpython="${QUORVANE_CPYTHON:-/usr/bin/python3}"

# Build tools and their compiler cache, GoogleTest, the JSON header, the CSV reader's libraries (libcsv, fast_float, zlib),
# PyPy 3.9 and CPython with their headers and venv modules, and the time-zone data zoneinfo reads.
packages=(cmake g++ make ccache libgtest-dev nlohmann-json3-dev libcsv-dev libfast-float-dev zlib1g-dev
          pypy3 pypy3-dev pypy3-venv python3 python3-dev python3-venv tzdata)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Installed without their recommendations: the example's data, the diabetes study as shipped by
# Debian's scikit-learn (only its files are read), and the headless browser with a font that the
# test of the HTML report renders it in.
lean_packages=(python3-sklearn chromium fonts-dejavu-core)
missing_lean=()
for package in "${lean_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing_lean+=("$package")
done
if ((${#missing[@]})) || ((${#missing_lean[@]})); then
  sudo_cmd=()
  [[ "$(id -u)" == 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
  fi
  if ((${#missing_lean[@]})); then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing_lean[@]}"
  fi
fi

# make_venv DIR INTERPRETER REQUIREMENTS: creates the venv if it is missing or broken, and installs
# the pinned packages again only when a requirements file (or one it includes) changed.
make_venv() {
  local dir="$1" interpreter="$2" requirements="$3"
  if ! "$dir/bin/python" -c "" >/dev/null 2>&1; then
    rm -rf "$dir"
    "$interpreter" -m venv "$dir"
  fi
  local wanted
  wanted="$(cat "$requirements" requirements-test.txt)"
  if [[ ! -f "$dir/.requirements-installed" ]] || [[ "$(cat "$dir/.requirements-installed")" != "$wanted" ]]; then
    "$dir/bin/python" -m pip install -q --disable-pip-version-check -r "$requirements"
    printf '%s' "$wanted" >"$dir/.requirements-installed"
  fi
}

make_venv .venv pypy3 requirements-pypy.txt
source scripts/compiler_cache.sh
cmake -S . -B build -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
cmake --build build -j"$(nproc)"

# pip_install VENV BUILD_DIR: the packaging path users take (pip install .), without build isolation
# so that the build folder persists and a rerun only recompiles what changed.
pip_install() {
  "$1/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
    --config-settings build-dir="$2" .
}

if ((test_legs)); then
  make_venv .venv-cpython "$cpython" requirements-cpython.txt
  pip_install .venv build-pypy
  pip_install .venv-cpython build-cpython
fi
