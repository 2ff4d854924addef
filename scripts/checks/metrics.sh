#!/usr/bin/env bash
# Checks the metrics port of the built server: a copy of it runs in a temp
# folder with METRICS_PORT 9100, two clients form a session and relay a known
# number of messages, and the scrapes before and after must pass
# `promtool check metrics` without a remark and show the counters moved by
# exactly that. Uses the fixed ports 7999 to 8004 and 9100. Every wait is bounded.
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
METRICS_PORT=9100
MESSAGES=25
CLIENTS="$ROOT/scripts/checks/metrics/clients.py"

for tool in promtool python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing: bash scripts/install-deps.sh prometheus python3"
done
[ -x "$BUILD_DIR/pelvorin-server" ] || fail "no $BUILD_DIR/pelvorin-server: build first (bash scripts/test.sh)"

work=$(temp_dir metrics-check)
server_pid=""
at_exit stop_process_in server_pid
on_failure() { [ ! -f "$work/server.log" ] || { echo "--- server output"; tail -n 40 "$work/server.log"; }; }

if python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)' \
  "$METRICS_PORT" 2>/dev/null; then
  fail "something listens on port $METRICS_PORT already"
fi

cp "$BUILD_DIR/pelvorin-server" "$work/"
printf 'NUM_OF_CLIENTS: 4\nCLIENTS_PER_GROUP: 2\nMETRICS_PORT: %d\nEND\n' "$METRICS_PORT" >"$work/server.cfg"
"$work/pelvorin-server" -debug >"$work/server.log" 2>&1 &
server_pid=$!

for _ in $(seq 50); do
  python3 "$CLIENTS" scrape "$METRICS_PORT" "$work/before.txt" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended at start (ports in use?)"
  sleep 0.1
done
[ -s "$work/before.txt" ] || fail "no answer on the metrics port"
pass "the metrics port answers"

python3 "$CLIENTS" session 8001 "$MESSAGES" "$work/expected.json" || fail "a session of two that relays"
python3 "$CLIENTS" scrape "$METRICS_PORT" "$work/after.txt" || fail "the scrape after the session"

for scrape in before after; do
  if ! promtool check metrics <"$work/$scrape.txt" >"$work/promtool.txt" 2>&1 || [ -s "$work/promtool.txt" ]; then
    cat "$work/promtool.txt"
    fail "promtool check metrics on the scrape $scrape the session"
  fi
done
pass "promtool check metrics: no problems"

python3 "$CLIENTS" compare "$work/before.txt" "$work/after.txt" "$work/expected.json" || fail "counters"
grep -q '^pelvorin_build_info{version="[0-9.]*"} 1$' "$work/after.txt" || fail "pelvorin_build_info"
grep -q '^pelvorin_sessions_running 0$' "$work/after.txt" || fail "the session has not ended"
pass "the counters moved by exactly what the session did ($((2 * MESSAGES)) messages relayed)"

kill -INT "$server_pid"
wait_for_exit 5 "$server_pid" || fail "the server did not stop on SIGINT within 5 s"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the server ended with status $status after SIGINT"
pass "the server stops on SIGINT"
