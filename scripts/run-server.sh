#!/usr/bin/env bash
# Builds the server and starts it in console mode from the build folder, with
# the default server.cfg beside it. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target pelvorin-server
exec build/pelvorin-server -debug "$@"
