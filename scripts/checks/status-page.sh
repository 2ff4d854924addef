#!/usr/bin/env bash
# The status page: its files through the linters, then the page in Debian's
# chromium against the real server (scripts/checks/status-page/check.mjs), which
# leaves a screenshot in build/status-page.png. Installs what it needs: the
# browser with apt-get, the npm packages at the versions of the lock file.
# Skipped, not failed, only where no browser can be installed.
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"
build_dir=${BUILD_DIR:-build}
check_dir=scripts/checks/status-page

bash scripts/install-deps.sh
if ! bash scripts/install-deps.sh chromium fonts-dejavu-core || [ ! -x /usr/bin/chromium ]; then
  echo "status-page: SKIPPED: no browser could be installed (Debian's chromium); the page was not checked"
  exit 0
fi
command -v node >/dev/null || bash scripts/install-deps.sh nodejs npm
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "status-page: node $(node --version) is too old: the linters need 20.19 or later" >&2
  exit 1
fi

echo "-- npm ci"
(cd "$check_dir" && npm ci --no-audit --no-fund --loglevel=error)

echo "-- eslint and html-validate"
"$check_dir/node_modules/.bin/eslint" --max-warnings 0 -c "$check_dir/eslint.config.mjs" admin/web "$check_dir"
"$check_dir/node_modules/.bin/html-validate" -c "$check_dir/htmlvalidate.json" admin/web/index.html

echo "-- build the server and pelvorin-monitor"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target pelvorin-server pelvorin-monitor

run=(node "$check_dir/check.mjs" "$build_dir/pelvorin-server" "$build_dir/pelvorin-monitor"
     "$build_dir/status-page.png")
# The server takes its fixed ports: in a network namespace of its own where
# that is allowed, so that two runs never meet.
if in_own_network; then
  unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}"
else
  echo "status-page: no network namespace here: on this machine's own loopback"
  "${run[@]}"
fi
