# Sourced by the benchmark scripts: makes (once) the CPython venv of the peers, .venv-bench, with the
# pins of bench/requirements-cpython.txt, installed again only when they change; sets $venv.
# QUORVANE_CPYTHON names the interpreter (default: Debian's python3).
cpython="${QUORVANE_CPYTHON:-/usr/bin/python3}"
venv=.venv-bench
if ! "$venv/bin/python" -c "" >/dev/null 2>&1; then
  rm -rf "$venv"
  "$cpython" -m venv "$venv"
fi
if ! cmp -s bench/requirements-cpython.txt "$venv/.requirements-installed"; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r bench/requirements-cpython.txt
  cp bench/requirements-cpython.txt "$venv/.requirements-installed"
fi
