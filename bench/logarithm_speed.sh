#!/usr/bin/env bash
# The C library's log10f and logf against the project's (scalar, AVX2, AVX-512) at 10^7 floats and
# at 10^4 in cache, as ratios measured in one run. Sets up (idempotently), then builds only this
# program, in build-logarithms/.
#
#   bash bench/logarithm_speed.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh >/dev/null
cmake -S . -B build-logarithms -DQUORVANE_BUILD_EXTENSION=OFF -DQUORVANE_BUILD_TESTS=OFF \
  -DQUORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-logarithms -j"$(nproc)" --target quorvane_logarithm_speed >/dev/null
exec build-logarithms/bench/quorvane_logarithm_speed
