#!/usr/bin/env bash
# Validates the orchestrator files offline: deploy/kubernetes/*.yaml against
# the Kubernetes API schemas (no unknown field either) and deploy/nomad/ as
# far as a parse and the job specification's keys go, then the ports, paths,
# security settings and health probe the server relies on. The npm packages
# are the pinned ones of deploy/validate/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v npm >/dev/null || bash tools/install-deps.sh nodejs npm
version=$(sed -n 's/^project(PelvorinServer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
npm ci --prefix deploy/validate --no-audit --no-fund --loglevel=error >/dev/null
node deploy/validate/check.mjs "$PWD" "$version"
