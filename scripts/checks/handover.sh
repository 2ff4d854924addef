#!/usr/bin/env bash
# The hand-over as an operator meets it. A server runs from a folder of its
# own with 210 slots; two checked loads play on it (96 players in sessions of
# 4, then 108 in sessions of 12). While they play, the program at the
# server's path is replaced 20 times in a row, alternating two builds, as a
# package would replace it, and each time the running server is asked to
# hand over (SIGUSR2 and pelvorin-monitor upgrade in turn). Then a program
# that exits at once, and one that reads another snapshot format, are put
# there: both hand-overs must fail and leave the old server serving. The
# loads must see nothing: no message lost, corrupted, misrouted or out of
# order, nothing unexpected, no player let go.
#
#   bash scripts/checks/handover.sh SERVER NEXT_SERVER OTHER_FORMAT_SERVER PELVORIN_LOAD PELVORIN_MONITOR
#
# Uses the fixed ports 7997 to 8211: run it in a network namespace of its own
# (ctest does, with tests/support/own-network.sh). Every wait is bounded.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 SERVER NEXT_SERVER OTHER_FORMAT_SERVER PELVORIN_LOAD PELVORIN_MONITOR" >&2; exit 2; }
builds=("$1" "$2")
other_format=$3
load=$4
monitor=$5
HANDOVERS=${HANDOVERS:-20}
ADMIN_PORT=7997

# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
work=$(temp_dir handover)
server_pid=""
load_pids=()
stop_all() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_process "$server_pid"
}
at_exit stop_all
on_failure() {
  [ -f "$work/console.log" ] || return 0
  echo "--- the server's notices:"
  console_notices "$work/console.log" | tail -40 || true
  for log in "$work"/load-*.log; do echo "--- $log:"; tail -5 "$log"; done
}

# As a package puts a new program in place: a new file renamed over the old,
# so that the running one keeps its own.
install_program() {
  cp "$1" "$work/pelvorin-server.new"
  chmod 755 "$work/pelvorin-server.new"
  mv -f "$work/pelvorin-server.new" "$work/pelvorin-server"
}

install_program "${builds[0]}"
(umask 077; head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/admin-token")
cat >"$work/server.cfg" <<EOF
NUM_OF_CLIENTS: 210
CLIENTS_PER_GROUP: 4
GATHER_TIME: 600000
ADMIN_PORT: $ADMIN_PORT
ADMIN_TOKEN_FILE: $work/admin-token
BAN_FILE: $work/bans.txt
END
EOF
(cd / && exec "$work/pelvorin-server" -debug) >"$work/console.log" 2>"$work/stderr.log" &
server_pid=$!
wait_for 10 "$monitor" health "$work/server.cfg" >/dev/null 2>&1 || fail "the server did not start"
pass "the server runs as process $server_pid"

# The loads: the first fills its sessions of 4, then the second its sessions
# of 12 on the slots above; each plays until it is told to end (SIGUSR2).
start_load() {
  local name=$1
  shift
  "$load" --rate 10 --size 64 --drain 5 --window-ms 1000 --set-group "$@" >"$work/load-$name.json" 2>"$work/load-$name.log" &
  load_pids+=($!)
}
start_load fours --first-slot 0 --players 96 --group 4 --duration 240
wait_for 60 grep -q ' traffic ' "$work/load-fours.log" || fail "the sessions of 4 did not form"
start_load twelves --first-slot 96 --players 108 --group 12 --duration 240
wait_for 60 grep -q ' traffic ' "$work/load-twelves.log" || fail "the sessions of 12 did not form"
pass "204 players play in 24 sessions of 4 and 9 of 12"

current=$server_pid
pauses=()
for i in $(seq "$HANDOVERS"); do
  build=${builds[$((i % 2))]}
  install_program "$build"
  for pid in "${load_pids[@]}"; do kill -USR1 "$pid"; done
  if [ $((i % 2)) -eq 1 ]; then
    kill -USR2 "$current"
    wait_for 20 grep -q "^Took over from process $current " "$work/console.log" ||
      fail "hand-over $i (SIGUSR2): no new process took over from $current"
  else
    "$monitor" upgrade --server "$work" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "hand-over $i (pelvorin-monitor upgrade)"; }
    grep -q "^Took over from process $current " "$work/upgrade.log" || { cat "$work/upgrade.log"; fail "hand-over $i: pelvorin-monitor said no take-over"; }
  fi
  line=$(grep "^Took over from process $current " "$work/console.log" | tail -1)
  next=$(sed -n 's/.* as process \([0-9]*\) .*/\1/p' <<<"$line")
  { [ -n "$next" ] && [ "$next" != "$current" ]; } || fail "hand-over $i: cannot tell the new process from: $line"
  wait_for_exit 10 "$current" || fail "hand-over $i: the old process $current did not end"
  expected=$("$build" -version)
  [ "$(tr '\0' ' ' </proc/"$next"/cmdline | cut -d' ' -f2)" = "-debug" ] || fail "hand-over $i: process $next does not run -debug"
  grep -q "(version ${expected#pelvorin-server }): " <<<"$line" || fail "hand-over $i: process $next is not $expected: $line"
  pauses+=("$(sed -n 's/.*relay paused \([0-9]*\) ms.*/\1/p' <<<"$line")")
  current=$next
  server_pid=$next
  sleep 0.5
done
pass "$HANDOVERS hand-overs in a row, alternating $(basename "${builds[0]}") and $(basename "${builds[1]}"); relay paused (ms): ${pauses[*]}"

# A program that exits at once, then one that reads another format: the
# running server says why and goes on.
printf '#!/bin/sh\nexit 3\n' >"$work/exits-at-once"
install_program "$work/exits-at-once"
kill -USR2 "$current"
wait_for 20 grep -q "did not happen: the new program ended before it was ready.*exited with status 3.*goes on serving" \
  "$work/console.log" || fail "a hand-over to a program that exits at once was not told as failed"
kill -0 "$current" 2>/dev/null || fail "the server ended after a hand-over to a program that exits at once"
pass "a program that exits at once cannot take over; process $current goes on"

install_program "$other_format"
if "$monitor" upgrade --server "$work" >"$work/upgrade.log" 2>&1; then cat "$work/upgrade.log"; fail "a program of another format took over"; fi
grep -q "refused it: the old process's state: its format 1 is unknown to this program, which reads format 999" "$work/upgrade.log" ||
  { cat "$work/upgrade.log"; fail "pelvorin-monitor upgrade did not say why the other format refused"; }
kill -0 "$current" 2>/dev/null || fail "the server ended after a refused hand-over"
pass "a program that reads another snapshot format refuses; pelvorin-monitor upgrade says why and exits 1; process $current goes on"

# The loads end: everything they sent must have arrived.
for pid in "${load_pids[@]}"; do kill -USR2 "$pid"; done
for name in fours twelves; do
  pid=${load_pids[0]}
  load_pids=("${load_pids[@]:1}")
  status=0
  wait "$pid" || status=$?
  result=$(grep '^{' "$work/load-$name.json" | tail -1)
  { [ "$status" -eq 0 ] && grep -q '"ok":true' <<<"$result"; } || { tail -8 "$work/load-$name.log"; fail "the load of $name: $result"; }
  for field in lost corrupted misrouted out_of_order unexpected disconnected; do
    grep -q "\"$field\":0," <<<"$result" || fail "the load of $name: $field is not 0: $result"
  done
  pass "the load of $name: $(sed -n 's/.*"deliveries":\([0-9]*\).*/\1/p' <<<"$result") deliveries, 0 lost, corrupted, misrouted, out of order or unexpected, no player let go; latency p99 $(sed -n 's/.*"latency_p99_ms":\([0-9.]*\).*/\1/p' <<<"$result") ms, in the hand-overs' windows p99 $(sed -n 's/.*"window_latency_p99_ms":\([0-9.]*\).*/\1/p' <<<"$result") ms, max $(sed -n 's/.*"window_latency_max_ms":\([0-9.]*\).*/\1/p' <<<"$result") ms"
done

kill -INT "$current"
wait_for_exit 10 "$current" || fail "the last process did not stop on SIGINT"
server_pid=""
pass "the last process stops on SIGINT"
