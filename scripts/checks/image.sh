#!/usr/bin/env bash
# Builds the container image localhost/pelvorin-server (podman, offline) and
# its archive build/pelvorin-server-<version>.oci.tar. Installs the build
# tools and podman with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh podman runc
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target image
