#!/usr/bin/env bash
# The chaos soak: the built server alone in a temporary folder with 1000
# slots, and `pelvorin-load --chaos` against it for the given seconds of
# chaos (60 by default): 400 players in sessions of 4 relay checked traffic
# while hostile peers come and go on the other 600 slots. It runs inside a
# private network namespace when it may, so that nothing else on the machine
# meets its ports, and exits with the tool's status.
#
#   bash scripts/checks/soak.sh [seconds]          (BUILD_DIR=build by default)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"
seconds=${1:-60}
build_dir=${BUILD_DIR:-build}

bash scripts/install-deps.sh iproute2
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target pelvorin-server pelvorin-load

folder=$(temp_dir soak)
cp "$build_dir/pelvorin-server" "$build_dir/pelvorin-load" "$folder/"
# A short GATHER_TIME lets lone hostile peers form sessions too.
cat >"$folder/server.cfg" <<'CFG'
NUM_OF_CLIENTS: 1000
CLIENTS_PER_GROUP: 4
GATHER_TIME: 5000
SLEEP_TIME: 0
OUTPUT_MESSAGES: 1
END
CFG

# Server and tool together; the server's console output is thrown away (a
# line block per pass would fill the disk in a long run).
cat >"$folder/run.sh" <<'RUN'
set -u
folder=$1 seconds=$2
[ "${3:-}" = namespace ] && ip link set lo up
"$folder/pelvorin-server" -debug >/dev/null &
server=$!
"$folder/pelvorin-load" --chaos --players 400 --group 4 --rate 2 --size 64 --duration "$seconds" \
  --chaos-slots 600 --chaos-rate 20 --settle 60 --idle-seconds 1 --server-pid "$server"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
RUN

if in_own_network; then
  unshare -n bash "$folder/run.sh" "$folder" "$seconds" namespace
else
  echo "soak: unshare -n is not permitted here; running on this machine's loopback" >&2
  bash "$folder/run.sh" "$folder" "$seconds"
fi
