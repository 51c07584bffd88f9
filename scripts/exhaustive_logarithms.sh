#!/usr/bin/env bash
# Checks the project's logf and log10f against the C library's on all 2^32 float inputs, for every
# implementation this CPU runs (scalar, AVX2, AVX-512), on all cores: prints per function and
# implementation the inputs checked and the mismatches, and exits non-zero on any mismatch.
# About a minute on 2 cores. Sets up (idempotently), then builds only this program, in
# build-logarithms/.
#
#   bash scripts/exhaustive_logarithms.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh >/dev/null
cmake -S . -B build-logarithms -DQUORVANE_BUILD_EXTENSION=OFF -DQUORVANE_BUILD_TESTS=OFF \
  -DQUORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-logarithms -j"$(nproc)" --target quorvane_exhaustive_logarithms >/dev/null
exec build-logarithms/bench/quorvane_exhaustive_logarithms
