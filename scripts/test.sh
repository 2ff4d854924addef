#!/usr/bin/env bash
# Builds everything and runs every test. Extra arguments go to cmake's
# configure step (the CI adds -DPELVORIN_WERROR=ON, for instance).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
# Tests and benchmarks on, whatever the folder was configured with before:
# a folder that once built the package without them must not pass on old
# test programs. Later arguments (-DPELVORIN_BENCH=OFF) still win.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVORIN_TESTS=ON -DPELVORIN_BENCH=ON "$@" >/dev/null
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 300
