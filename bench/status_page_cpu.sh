#!/usr/bin/env bash
# The server's CPU with 1000 players in sessions of 4 (10 messages a second
# of 64 bytes each), with the status page open in headless chromium and
# without, RUNS times each (default 3), each run in a network namespace of
# its own. Prints pelvorin-load's server CPU and what the page asked for.
# Needs root (unshare -n), a build in build/ and scripts/checks/status-page's npm
# packages (bash scripts/checks/status-page.sh installs them).
#
#   bash bench/status_page_cpu.sh [RUNS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
seconds=${2:-30}
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/pelvorin-server build/pelvorin-monitor "$work/"
echo "bench-status-page-token-0123456789" > "$work/token"
cat > "$work/server.cfg" <<CFG
NUM_OF_CLIENTS: 1000
CLIENTS_PER_GROUP: 4
GATHER_TIME: 90000
SLEEP_TIME: 0
OUTPUT_MESSAGES: 1
ADMIN_PORT: 9100
ADMIN_TOKEN_FILE: $work/token
END
CFG

one_run() {  # $1: page or none
  # shellcheck disable=SC2016  # the namespace's shell expands its arguments
  unshare -n bash -c '
    set -e
    ip link set lo up
    ulimit -n 8192
    cd "$1"
    ./pelvorin-server -debug >/dev/null & server=$!
    sleep 2
    if [ "$3" = page ]; then
      node "$2/scripts/checks/status-page/hold-open.mjs" "$(./pelvorin-monitor web --server .)" $(($4 + 25)) > page.json &
      browser=$!
      sleep 3
    fi
    "$2/build/pelvorin-load" --players 1000 --group 4 --rate 10 --size 64 --duration "$4" --spread \
        --server-pid $server --json-only > load.json
    [ "$3" = page ] && wait $browser
    kill -INT $server; wait $server || true
  ' run "$work" "$root" "$1" "$seconds"
  python3 - "$work" "$1" <<'PY'
import json, sys, os
work, mode = sys.argv[1], sys.argv[2]
load = json.load(open(os.path.join(work, "load.json")))
line = f"{mode:5s} server cpu {load['server_cpu_percent']:.1f} % of a core, idle {load['server_idle_cpu_percent']:.2f} %, ok {load['ok']}"
if mode == "page":
    page = json.load(open(os.path.join(work, "page.json")))
    parts = [f"{path} {v['requests']}x {v['bytes'] / max(v['requests'], 1) / 1024:.1f} KiB" for path, v in sorted(page["byPath"].items())]
    line += "; page asked: " + ", ".join(parts)
    line += "; the client table at " + ", ".join(f"{t:.0f}" for t in page["byPath"].get("/api/v1/clients", {}).get("seconds", [])) + " s"
print(line, flush=True)
PY
}

for _ in $(seq "$runs"); do
  [ "${PAGE_ONLY:-}" ] || one_run none
  one_run page
done
