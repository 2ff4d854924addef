#!/usr/bin/env bash
# Builds everything and runs every test. Extra arguments go to cmake's
# configure step (the CI adds -DPELVORIN_WERROR=ON, for instance).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 300
