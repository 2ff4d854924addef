#!/usr/bin/env bash
# Builds the container image offline with podman and runs it as an
# orchestrator would: read-only root, a non-root user, every capability
# dropped, no privilege escalation, the settings, the token and the ban
# folder mounted. Drives a session through it with pelvorin-load, probes it
# with `pelvorin-monitor health` (healthy while it runs, unhealthy once it
# has stopped), checks that it said it fell back from io_uring to epoll
# (podman's default seccomp profile refuses io_uring), stops it with SIGTERM
# and wants status 0. Reports the image size and the time from `podman run`
# to the first accepted client.
#
# Everything runs inside a network namespace of its own, with podman's host
# networking: the fixed ports never meet another run's, and podman's bridge
# network is never used. podman gets its settings for this kind of machine
# from a containers.conf of the check's own. The containers go on every way
# out. Every wait is bounded.
#
#   bash tools/container-check.sh           (BUILD_DIR=build by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
IMAGE=localhost/pelvorin-server
METRICS_PORT=9100

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "PASS: $*"; }
now_ms() { date +%s%3N; }

if [ "${1:-}" != --inside ]; then
  bash tools/install-deps.sh podman runc iproute2 python3
  unshare -n true 2>/dev/null || fail "unshare -n is not permitted: the check needs a network namespace of its own (root)"
  exec unshare -n bash "$0" --inside
fi
ip link set lo up

work=$(mktemp -d -t pelvorin-container-check.XXXXXX)
name=pelvorin-check-$$
cleanup() {
  local status=$?
  trap '' INT TERM
  for container in "$name" "$name-probe"; do
    podman rm --force --time 0 "$container" >/dev/null 2>&1 || true
  done
  if [ "$status" -ne 0 ] && [ -f "$work/server.log" ]; then
    echo "--- the server's output, last lines"
    tail -n 20 "$work/server.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# This kind of machine: runc without systemd, and limits within the hard ones.
nofile=$(ulimit -Hn); nproc=$(ulimit -Hu)
[ "$nofile" = unlimited ] || [ "$nofile" -gt 8192 ] && nofile=8192
[ "$nproc" = unlimited ] || [ "$nproc" -gt 4096 ] && nproc=4096
cat >"$work/containers.conf" <<CONF
[containers]
default_ulimits = ["nofile=$nofile:$nofile", "nproc=$nproc:$nproc"]
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
CONF
export CONTAINERS_CONF=$work/containers.conf

# --- Build -----------------------------------------------------------------
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target image pelvorin-load >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "cmake --target image"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
archive=$BUILD_DIR/pelvorin-server-$version.oci.tar
[ -f "$archive" ] || fail "no $archive after the build"
podman load --input "$archive" >"$work/load.log" 2>&1 || { cat "$work/load.log"; fail "podman load $archive"; }
grep -q "$IMAGE:$version" "$work/load.log" || { cat "$work/load.log"; fail "podman load does not name $IMAGE:$version"; }
pass "built $IMAGE:$version offline; podman load reads $archive"

inspect() { podman image inspect --format "$1" "$IMAGE:$version"; }
size=$(inspect '{{.Size}}')
[ "$size" -lt $((10 * 1024 * 1024)) ] || fail "the image is $size bytes, not under 10 MiB"
[ "$(inspect '{{index .Labels "org.opencontainers.image.version"}}')" = "$version" ] || fail "no version label $version"
user=$(inspect '{{.Config.User}}')
case "$user" in "" | 0 | 0:* | root*) fail "the image runs as root ($user)" ;; esac
inspect '{{range $port, $_ := .Config.ExposedPorts}}{{$port}} {{end}}' | grep -q '8001/tcp' || fail "port 8001 is not exposed"
echo "image size: $size bytes ($((size / 1024)) KiB)"
pass "the image: under 10 MiB, version label, user $user, ports exposed"

# --- Run it as an orchestrator would ----------------------------------------
# Four slots for the load tool's session, one for the first client's probe.
printf 'NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 4\nGATHER_TIME: 90000\nMETRICS_PORT: %d\nEND\n' "$METRICS_PORT" \
  >"$work/server.cfg"
mkdir "$work/state"
head -c 24 /dev/urandom | base64 >"$work/admin-token"
uid=${user%%:*}
chown "$uid" "$work/state" "$work/admin-token"
chmod 0644 "$work/server.cfg"
chmod 0400 "$work/admin-token"
run_options=(--network host --read-only --read-only-tmpfs=false --cap-drop all
  --security-opt no-new-privileges --user "$user"
  --volume "$work/server.cfg:/etc/pelvorin-server/server.cfg:ro"
  --volume "$work/admin-token:/run/secrets/pelvorin-server/admin-token:ro"
  --volume "$work/state:/var/lib/pelvorin-server")

started=$(now_ms)
podman run --detach --name "$name" "${run_options[@]}" "$IMAGE:$version" >/dev/null || fail "podman run"
python3 - "$METRICS_PORT" "$started" <<'PY' || fail "no client was accepted within 20 s"
# Connects a client to slot 0 until the server has accepted it (its
# metrics count it), prints the time since `podman run`, then lets it go and
# waits until the server has seen it leave.
import socket, sys, time
metrics, started = int(sys.argv[1]), int(sys.argv[2])

def connected():
    try:
        with socket.create_connection(("127.0.0.1", metrics), timeout=1) as s:
            s.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    for line in data.decode().splitlines():
        if line.startswith("pelvorin_clients_connected "):
            return int(float(line.split()[1]))
    return None

deadline = time.time() + 20
client = None
while time.time() < deadline and client is None:
    try:
        client = socket.create_connection(("127.0.0.1", 8001), timeout=1)
    except OSError:
        time.sleep(0.005)
while time.time() < deadline and client is not None and connected() != 1:
    time.sleep(0.005)
if client is None or connected() != 1:
    sys.exit(1)
print(f"podman run to the first accepted client: {int(time.time() * 1000) - started} ms")
client.close()
while time.time() < deadline and connected() != 0:
    time.sleep(0.05)
sys.exit(0 if connected() == 0 else 1)
PY
pid=$(podman inspect --format '{{.State.Pid}}' "$name")
status_of() { sed -n "s/^$1:[[:space:]]*//p" "/proc/$pid/status"; }
[ "$(status_of CapEff)" = 0000000000000000 ] || fail "the server has capabilities: $(status_of CapEff)"
[ "$(status_of NoNewPrivs)" = 1 ] || fail "the server may gain privileges"
[ "$(status_of Uid | cut -f1)" = "$uid" ] || fail "the server runs as uid $(status_of Uid | cut -f1)"
pass "the server runs read-only as uid $uid without capabilities, and accepts a client"

timeout 120 "$BUILD_DIR/pelvorin-load" --players 4 --group 4 --duration 2 --json-only >"$work/load.json" 2>&1 ||
  { cat "$work/load.json"; fail "pelvorin-load through the container"; }
pass "pelvorin-load drives a session through the container: $(cat "$work/load.json")"

output=$(timeout 30 podman exec "$name" pelvorin-monitor health 2>&1) || fail "health says unhealthy: $output"
pass "pelvorin-monitor health inside the container: $output"

# podman's default seccomp profile refuses io_uring: the server says so once
# and serves through epoll, as the session above shows.
podman logs "$name" >"$work/early.log" 2>&1 || true
fallback=$(grep -c 'io_uring is not available here (.*): the server falls back to epoll\.$' "$work/early.log" || true)
[ "$fallback" = 1 ] || { tail -n 20 "$work/early.log"; fail "the server did not say once that it fell back to epoll (said $fallback times)"; }
pass "under podman's default seccomp profile: $(grep 'falls back to epoll' "$work/early.log")"

# --- SIGTERM -----------------------------------------------------------------
stop_started=$(now_ms)
podman kill --signal TERM "$name" >/dev/null || fail "podman kill --signal TERM"
exit_status=$(timeout 30 podman wait "$name") || fail "the server did not end within 30 s of SIGTERM"
stop_ms=$(($(now_ms) - stop_started))
podman logs "$name" >"$work/server.log" 2>&1 || true
[ "$exit_status" = 0 ] || fail "the server ended with status $exit_status after SIGTERM"
grep -q '^Stopping Pelvorin Service\.$' "$work/server.log" || fail "the server did not announce its stop"
pass "SIGTERM ends the server as PID 1 with status 0 in $stop_ms ms"

# The same probe from a second container on the same network, now that the
# server has gone.
set +e
output=$(timeout 30 podman run --name "$name-probe" "${run_options[@]}" --entrypoint /usr/bin/pelvorin-monitor \
  "$IMAGE:$version" health 2>&1)
probe_status=$?
set -e
[ "$probe_status" -ne 0 ] || fail "health says healthy with the server stopped: $output"
[ "$(printf '%s\n' "$output" | wc -l)" -eq 1 ] || fail "health gives more than one line: $output"
pass "pelvorin-monitor health after the stop: status $probe_status, \"$output\""
