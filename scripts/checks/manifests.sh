#!/usr/bin/env bash
# Validates the orchestrator files offline: deploy/kubernetes/*.yaml against
# the Kubernetes API schemas (no unknown field either) and deploy/nomad/ as
# far as a parse and the job specification's keys go, then the ports, paths,
# security settings and health probe the server relies on. The npm packages
# are the pinned ones of scripts/checks/manifests/package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v npm >/dev/null || bash scripts/install-deps.sh nodejs npm
version=$(sed -n 's/^project(PelvorinServer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
npm ci --prefix scripts/checks/manifests --no-audit --no-fund --loglevel=error >/dev/null
node scripts/checks/manifests/check.mjs "$PWD" "$version"
