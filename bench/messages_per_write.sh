#!/bin/bash
# How many game messages one write to a peer carries: pelvorin-load's
# deliveries over the server's send() calls (perf's sendto tracepoint), with
# sends forced to epoll so that every write is a system call of its own. Run
# as root (a network namespace each, perf); the figure counts the lobby's and
# the start's messages too, a few per player.
#   sudo bash bench/messages_per_write.sh [SERVER] [LOAD]   # sessions of 4 and of 12
set -euo pipefail
server=$(realpath "${1:-build/pelvorin-server}")
load=$(realpath "${2:-build/pelvorin-load}")
for size in 4:1000 12:996; do
  group=${size%%:*} players=${size##*:}
  work=$(mktemp -d)
  cp "$server" "$work/pelvorin-server"
  printf 'NUM_OF_CLIENTS: 1000\nCLIENTS_PER_GROUP: %s\nGATHER_TIME: 90000\nSLEEP_TIME: 0\nOUTPUT_MESSAGES: 1\nEND\n' "$group" >"$work/server.cfg"
  # shellcheck disable=SC2016  # the namespace's shell expands its arguments
  (cd "$work" && PELVORIN_IO_BACKEND=epoll unshare -n sh -c '
    ip link set lo up
    ./pelvorin-server -debug >program.log 2>&1 & pid=$!
    sleep 1
    perf stat -x, -e syscalls:sys_enter_sendto -p $pid -o perf.txt &
    perf=$!
    "$0" --players "$1" --group "$2" --rate 10 --size 64 --duration 15 --spread --idle-seconds 0 --ramp-timeout 30 --json-only >load.json
    kill -INT $perf; wait $perf || true
    kill -INT $pid; wait $pid || true' "$load" "$players" "$group")
  sends=$(awk -F, '/sys_enter_sendto/ {print $1}' "$work/perf.txt")
  deliveries=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[-1])["deliveries"])' "$work/load.json")
  python3 -c 'import sys; d, s = int(sys.argv[1]), int(sys.argv[2]); print(f"sessions of {sys.argv[3]}: {d} deliveries, {s} writes: {d / s:.2f} messages a write")' \
    "$deliveries" "$sends" "$group"
  rm -rf "$work"
done
