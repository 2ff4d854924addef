#!/usr/bin/env bash
# How long the relay pauses at a hand-over: runs scripts/checks/handover.sh
# (204 checked players, 20 hand-overs in a row) RUNS times, each in a network
# namespace of its own where permitted, and prints the medians of the
# server's own figure (from the snapshot to the new process's first chance to
# relay) and of the players' latency in the hand-overs' windows (1 s from each
# request) beside their latency over the whole run.
#
#   bash bench/handover_pause.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
build=${2:-build}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for run in $(seq "$runs"); do
  echo "== run $run of $runs ($(uptime | sed 's/.*load average/load average/'))"
  tests/support/own-network.sh bash scripts/checks/handover.sh "$build/pelvorin-server" "$build/tests/pelvorin-server-next" \
    "$build/tests/pelvorin-server-other-format" "$build/pelvorin-load" "$build/pelvorin-monitor" | tee -a "$log"
done
python3 - "$log" <<'PY'
import re, statistics, sys
text = open(sys.argv[1]).read()
pauses = [int(x) for line in re.findall(r"relay paused \(ms\): ([0-9 ]+)", text) for x in line.split()]
def figures(name):
    return [float(x) for x in re.findall(name + r" ([0-9.]+) ms", text)]
overall = figures("latency p99")
window = figures("windows p99")
window_max = figures(r"windows p99 [0-9.]+ ms, max")
print(f"hand-overs: {len(pauses)}; relay paused (server's figure): median {statistics.median(pauses)} ms, "
      f"p90 {sorted(pauses)[int(0.9 * (len(pauses) - 1))]} ms, max {max(pauses)} ms")
print(f"players' latency p99 over the whole runs: median {statistics.median(overall)} ms")
print(f"players' latency p99 in the hand-overs' windows: median {statistics.median(window)} ms; "
      f"max in the windows: median {statistics.median(window_max)} ms")
PY
