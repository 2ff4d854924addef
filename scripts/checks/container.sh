#!/usr/bin/env bash
# Checks the container image two ways.
#
# 1. The README's own commands, the blocks marked for this check, as they
#    stand (so that the two never drift apart): the image
#    built with scripts/checks/image.sh, run with the README's `podman run` line and
#    nothing else mounted, then every `podman exec` line of the section: a
#    lobby client listed and kicked, an address banned and listed, the status
#    page's address with a token that the admin API takes from the host, the
#    token file readable by the server's user only; then `podman stop` while
#    a session of 13 s plays: the session plays to its end, and the run ends
#    with status 0 (not killed after podman's default 10 s). podman's default
#    runtime is crun here, as after a plain `apt-get install podman`, so a
#    command that needs runc must say so. A command of the section that this
#    check does not know fails it.
# 2. The image as an orchestrator runs it, with the mounts of docs/fleet.md:
#    a folder holding server.cfg, the token as a secret, the state folder;
#    non-root, read-only, every capability dropped, no privilege escalation.
#    A ban through pelvorin-monitor inside uses the mounted token and lands
#    in the mounted folder; pelvorin-load drives a session through it; the
#    server says once that it fell back from io_uring to epoll (podman's
#    default seccomp profile refuses io_uring); the health probe says
#    healthy, then unhealthy once SIGTERM has ended the server with status 0.
# Reports the image's size and the time from `podman run` to the first
# accepted client, and fails when the docs' figures of the sizes are stale
# (PELVORIN_UPDATE_DOCS=1 writes the new ones into the pages).
#
# Everything runs inside a network namespace of its own, with podman's host
# networking, and with a podman store of its own (images, containers,
# volumes): the README's fixed ports, container name and volume never meet
# an operator's or another run's. The containers go on every way out. Every
# wait is bounded. Uses the build folder `build`, as the README does.
#
#   bash scripts/checks/container.sh
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"
BUILD_DIR=build
IMAGE=localhost/pelvorin-server
ADMIN_PORT=7998
STATE=/var/lib/pelvorin-server
# A stop time-out must cover DRAIN_SECONDS and this much more, as the
# manifests' grace must (scripts/checks/manifests/check.mjs).
DRAIN_MARGIN=10
# A session across the README's podman stop lasts longer than podman's
# default stop time-out, 10 s.
STOP_SESSION_SECONDS=13

now_ms() { date +%s%3N; }

# crun, the runtime that a plain `apt-get install podman` picks: the
# machine's, or else Debian's package unpacked into the build folder
# (installed, it would become the default of every podman on the machine).
# Fetched before the check enters its network namespace, which reaches no
# mirror.
crun=$(command -v crun || echo "$PWD/$BUILD_DIR/crun/crun")
if [ "${1:-}" != --inside ]; then
  bash scripts/install-deps.sh podman runc iproute2 python3
  if [ ! -x "$crun" ]; then
    rm -rf "$BUILD_DIR/crun"
    mkdir -p "$BUILD_DIR/crun"
    (cd "$BUILD_DIR/crun" && { apt-get download crun libyajl2 || { apt-get update -qq && apt-get download crun libyajl2; }; }) \
      >"$BUILD_DIR/crun/download.log" 2>&1 || { cat "$BUILD_DIR/crun/download.log"; fail "apt-get download crun libyajl2"; }
    for package in "$BUILD_DIR"/crun/*.deb; do dpkg-deb -x "$package" "$BUILD_DIR/crun/root"; done
    # shellcheck disable=SC2016  # "$@" belongs to the wrapper
    printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' \
      "$PWD/$BUILD_DIR/crun/root/usr/lib/x86_64-linux-gnu" "$PWD/$BUILD_DIR/crun/root/usr/bin/crun" >"$crun"
    chmod 755 "$crun"
  fi
fi
enter_own_network "$@"

work=$(temp_dir container-check)
readme_run_pid="" stop_load_pid=""
at_exit stop_process_in stop_load_pid
remove_containers() {
  podman rm --all --force --time 0 >/dev/null 2>&1 || true
  if [ -n "$readme_run_pid" ]; then wait "$readme_run_pid" 2>/dev/null || true; fi
  # Not `podman system reset`: that would also remove the machine's networks.
  podman volume prune --force >/dev/null 2>&1 || true
  podman rmi --all --force >/dev/null 2>&1 || true
  findmnt --list --noheadings --output TARGET | grep "^$work/" | sort -r | xargs -r umount >/dev/null 2>&1 || true
}
at_exit remove_containers
on_failure() {
  for log in readme-run.log server.log; do
    [ -f "$work/$log" ] || continue
    echo "--- $log, last lines"
    console_notices "$work/$log" | tail -n 20
  done
}

# The check's own podman store and run-time folder, and crun as the default
# runtime, as on a host where podman came alone from apt: the README's
# commands must run with that.
cat >"$work/storage.conf" <<CONF
[storage]
driver = "overlay"
graphroot = "$work/storage"
runroot = "$work/run"
CONF
cat >"$work/containers.conf" <<CONF
[engine]
tmp_dir = "$work/libpod"
runtime = "crun"

[engine.runtimes]
crun = ["$crun"]
CONF
export CONTAINERS_STORAGE_CONF=$work/storage.conf CONTAINERS_CONF=$work/containers.conf

# GET PATH on the admin port, with the token when one is given: prints the
# HTTP status, then the body.
api() {
  python3 - "$ADMIN_PORT" "$@" <<'PY'
import http.client, sys
port, path = int(sys.argv[1]), sys.argv[2]
headers = {"Authorization": f"Bearer {sys.argv[3]}"} if len(sys.argv) > 3 else {}
try:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
    connection.request("GET", path, headers=headers)
    answer = connection.getresponse()
    print(answer.status)
    print(answer.read().decode())
except OSError as error:
    print(0)
    print(error)
PY
}
# Whether the admin port says that COUNT sessions run.
sessions_running() { api /api/v1/status | grep -q "\"sessions_running\":$1[,}]"; }
# Says what podman's default runtime does here: where it is crun on hybrid
# cgroups it fails, and only the README's --runtime makes its run work.
default_runtime() {
  local output
  if output=$(podman run --rm --network none --ulimit nofile=8192:8192 --ulimit nproc=1024:1024 \
    --entrypoint /usr/lib/pelvorin-server/pelvorin-server localhost/pelvorin-server -version 2>&1); then
    echo "podman's default runtime, crun, runs containers here"
  else
    echo "podman's default runtime, crun, fails here: $(grep -m1 . <<<"$output")"
  fi
}
# Only the HTTP status of api.
api_status() {
  local answer
  answer=$(api "$@")
  echo "${answer%%$'\n'*}"
}
# Waits up to 20 s until the admin port says that COUNT clients are connected.
wait_for_clients() {
  local count=$1 answer
  for _ in $(seq 200); do
    answer=$(api /api/v1/status)
    grep -q "\"clients\":${count}[,}]" <<<"$answer" && return 0
    sleep 0.1
  done
  return 1
}

# --- 1. The README's commands -------------------------------------------------
# The command blocks marked for this check, each command on one line.
mapfile -t commands < <(python3 scripts/docs.py blocks --checked-by scripts/checks/container.sh --commands)
[ "${#commands[@]}" -ge 3 ] || fail "no command block of the docs is marked <!-- checked by scripts/checks/container.sh -->"
echo "The README's container commands:"
printf '  %s\n' "${commands[@]}"

container="" started=0 token="" kicked=0 banned=0 stopped=0
for command in "${commands[@]}"; do
  case "$command" in
    "bash scripts/checks/image.sh")
      eval "$command" >"$work/image.log" 2>&1 || { cat "$work/image.log"; fail "$command"; }
      pass "$command"
      ;;
    "podman run "*)
      container=$(sed -n 's/.*--name[ =]\([^ ]*\).*/\1/p' <<<"$command")
      [ -n "$container" ] || fail "the README's podman run gives the container no --name for its podman exec lines"
      default_runtime
      started=$(now_ms)
      eval "$command" >"$work/readme-run.log" 2>&1 </dev/null &
      readme_run_pid=$!
      for _ in $(seq 200); do
        [ "$(api_status /api/v1/status)" = 200 ] && break
        kill -0 "$readme_run_pid" 2>/dev/null || fail "$command ended at once"
        sleep 0.1
      done
      [ "$(api_status /api/v1/status)" = 200 ] || fail "the admin port $ADMIN_PORT does not answer within 20 s of $command"
      pass "$command: the admin port $ADMIN_PORT answers after $(($(now_ms) - started)) ms, with nothing mounted"
      # podman stop waits this long before it kills, and a stop drains first.
      stop_timeout=$(podman inspect --format '{{.Config.StopTimeout}}' "$container")
      drain=$(sed -n 's/^DRAIN_SECONDS:[[:space:]]*\([0-9]*\).*/\1/p' "$BUILD_DIR/image/rootfs/etc/pelvorin-server/server.cfg")
      [ "$stop_timeout" -ge $((${drain:-0} + DRAIN_MARGIN)) ] ||
        fail "the container's stop time-out is $stop_timeout s, below the image's DRAIN_SECONDS ${drain:-0} + $DRAIN_MARGIN s: podman stop would kill a draining server"
      pass "the container's stop time-out, $stop_timeout s, covers the image's DRAIN_SECONDS ${drain:-0} + $DRAIN_MARGIN s"
      # A lobby client on slot 0, for the kick.
      exec 3<>/dev/tcp/127.0.0.1/8001
      wait_for_clients 1 || fail "the client on port 8001 was not accepted"
      ;;
    "podman exec "*)
      output=$(eval "$command" 2>&1) || fail "$command: $output"
      case "$command" in
        *" clients"*)
          grep -Eq '^[0-9]+ +0 +127\.0\.0\.1 +8001 +lobby' <<<"$output" || fail "$command does not list the lobby client: $output" ;;
        *" kick "*)
          read -r -t 5 -u 3 _ && fail "the kicked client got a message"
          [ $? -eq 1 ] || fail "$command did not disconnect the client on port 8001: $output"
          kicked=1 ;;
        *" ban "*)
          address=$(sed -n 's/.* ban \([^ ]*\).*/\1/p' <<<"$command")
          banned=1 ;;
        *" bans"*)
          { [ -n "${address:-}" ] && grep -q "^$address " <<<"$output"; } || fail "$command does not list the ban: $output" ;;
        *" web"*)
          token=$(sed -n "s|^http://127\.0\.0\.1:$ADMIN_PORT/#token=\([0-9a-f]*\)$|\1|p" <<<"$output")
          [ -n "$token" ] || fail "$command printed no address with a token: $output" ;;
      esac
      pass "$command"
      ;;
    "podman stop "*)
      { [ -n "$token" ] && [ "$kicked" = 1 ] && [ "$banned" = 1 ]; } ||
        fail "the README's podman exec lines do not show a kick, a ban and the token (web) before the stop"
      # The token reaches the admin API from the host, and its file is the server's user's alone.
      answer=$(api /api/v1/clients "$token")
      [ "${answer%%$'\n'*}" = 200 ] || fail "the token from the web line does not open /api/v1/clients: $answer"
      [ "$(api_status /api/v1/clients)" = 401 ] || fail "/api/v1/clients answers without a token"
      volume=$(podman inspect "$container" --format "{{range .Mounts}}{{if eq .Destination \"$STATE\"}}{{.Source}}{{end}}{{end}}")
      [ -n "$volume" ] || fail "$STATE is no volume in the container"
      [ "$(stat -c '%a %u' "$volume/admin-token")" = "600 10001" ] ||
        fail "the token file is $(stat -c '%a %u' "$volume/admin-token"), not mode 600 of the server's user 10001"
      grep -q "^$address " "$volume/bans.txt" || fail "the ban is not in the volume's bans.txt"
      pass "the token reaches the admin API from the host; $STATE is a volume with admin-token (600, uid 10001) and bans.txt"
      # A session that outlasts podman's default 10 s: the stop drains, the
      # session plays to its end, and only then does the server exit.
      # scripts/checks/image.sh has configured the build folder.
      cmake --build "$BUILD_DIR" --target pelvorin-load >"$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "cmake --build $BUILD_DIR --target pelvorin-load"; }
      timeout 120 "$BUILD_DIR/pelvorin-load" --players 4 --group 4 --duration "$STOP_SESSION_SECONDS" --json-only \
        >"$work/stop-load.json" 2>&1 &
      stop_load_pid=$!
      wait_for 20 sessions_running 1 || fail "the load's session did not form before $command"
      stop_started=$(now_ms)
      eval "$command" >/dev/null 2>&1 || fail "$command"
      stop_ms=$(($(now_ms) - stop_started))
      status=0
      wait "$readme_run_pid" || status=$?
      readme_run_pid=""
      [ "$status" -eq 0 ] || fail "the README's podman run ended with status $status after $command, $stop_ms ms later"
      grep -Eq '^Stopping Pelvorin Service\.$|msg="Pelvorin Service stopped: ' "$work/readme-run.log" || fail "the server did not announce its stop"
      wait "$stop_load_pid" || { cat "$work/stop-load.json"; fail "the session did not play on through $command"; }
      [ "$stop_ms" -gt 10000 ] || fail "$command took $stop_ms ms: the session of $STOP_SESSION_SECONDS s did not hold the stop"
      stopped=1
      pass "$command: the session played on to its end, then the run ended with status 0, $stop_ms ms after the stop"
      ;;
    *)
      fail "the README's container section has a command this check does not run: $command" ;;
  esac
done
exec 3<&- 3>&-
[ "$stopped" = 1 ] || fail "the README's container section does not stop the container"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
archive=$BUILD_DIR/pelvorin-server-$version.oci.tar
[ -f "$archive" ] || fail "no $archive after scripts/checks/image.sh"
podman load --input "$archive" >"$work/load.log" 2>&1 || { cat "$work/load.log"; fail "podman load $archive"; }
grep -q "$IMAGE:$version" "$work/load.log" || { cat "$work/load.log"; fail "podman load does not name $IMAGE:$version"; }
pass "podman load reads $archive"

inspect() { podman image inspect --format "$1" "$IMAGE:$version"; }
size=$(inspect '{{.Size}}')
[ "$size" -lt $((10 * 1024 * 1024)) ] || fail "the image is $size bytes, not under 10 MiB"
[ "$(inspect '{{index .Labels "org.opencontainers.image.version"}}')" = "$version" ] || fail "no version label $version"
[ "$(inspect '{{.Config.StopSignal}}')" = SIGTERM ] || fail "the image's stop signal is not SIGTERM, the one that drains"
user=$(inspect '{{.Config.User}}')
case "$user" in "" | 0 | 0:* | root*) fail "the image runs as root ($user)" ;; esac
# shellcheck disable=SC2016  # podman's Go templates name their own $ variables
inspect '{{range $port, $_ := .Config.ExposedPorts}}{{$port}} {{end}}' | grep -q '8001/tcp' || fail "port 8001 is not exposed"
# shellcheck disable=SC2016  # as above
inspect '{{range $volume, $_ := .Config.Volumes}}{{$volume}} {{end}}' | grep -q "$STATE" || fail "$STATE is no volume"
echo "image size: $size bytes ($(awk "BEGIN { printf \"%.2f\", $size / 1048576 }") MiB); archive $archive: $(stat -c %s "$archive") bytes"
# The sizes the docs give, measured here.
mib() { awk "BEGIN { printf \"%.1f MiB\", $1 / 1048576 }"; }
figure() { python3 scripts/docs.py figure "$@" || fail "the docs' figure $1 is stale"; }
figure image-size "$(mib "$size")"
figure image-bytes "$(awk "BEGIN { printf \"%.2f million bytes\", $size / 1000000 }")"
figure image-archive-size "$(mib "$(stat -c %s "$archive")")"
figure image-server-size "$(mib "$(stat -c %s "$BUILD_DIR/image/rootfs/usr/lib/pelvorin-server/pelvorin-server")")"
figure image-monitor-size "$(mib "$(stat -c %s "$BUILD_DIR/image/rootfs/usr/bin/pelvorin-monitor")")"
pass "the image: under 10 MiB, version label, stop signal SIGTERM, user $user, ports exposed, $STATE a volume"

# --- 2. As an orchestrator runs it, with fleet.md's mounts ----------------------
name=pelvorin-check-$$
# Eight slots: port 8009 stays closed only if the mounted file is read. No
# ADMIN_TOKEN_FILE or BAN_FILE: the mounted secret and state folder serve.
mkdir "$work/settings" "$work/state"
printf 'NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 4\nGATHER_TIME: 90000\nADMIN_PORT: %d\nEND\n' "$ADMIN_PORT" \
  >"$work/settings/server.cfg"
head -c 24 /dev/urandom | base64 >"$work/admin-token"
uid=${user%%:*}
chown "$uid" "$work/state" "$work/admin-token"
chmod 0644 "$work/settings/server.cfg"
chmod 0400 "$work/admin-token"
# runc, as the orchestrator's runtime would be set up on this host.
run_options=(--runtime runc --network host --read-only --read-only-tmpfs=false --cap-drop all
  --security-opt no-new-privileges --user "$user" --ulimit nofile=8192:8192 --ulimit nproc=1024:1024
  --volume "$work/settings:/etc/pelvorin-server:ro"
  --volume "$work/admin-token:/run/secrets/pelvorin-server/admin-token:ro"
  --volume "$work/state:$STATE")

started=$(now_ms)
podman run --detach --name "$name" "${run_options[@]}" "$IMAGE:$version" >/dev/null || fail "podman run"
python3 - "$ADMIN_PORT" "$started" <<'PY' || fail "no client was accepted within 20 s"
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
if (exec 3<>/dev/tcp/127.0.0.1/8009) 2>/dev/null; then fail "port 8009 listens: the mounted server.cfg was not read"; fi
pass "the server runs read-only as uid $uid without capabilities, accepts a client, and reads the mounted server.cfg"

output=$(podman exec "$name" pelvorin-monitor ban 198.51.100.0/24 --reason container-check 2>&1) ||
  fail "pelvorin-monitor ban inside the container: $output"
grep -q '^198\.51\.100\.0/24 never container-check$' "$work/state/bans.txt" || fail "the ban is not in the mounted state folder"
[ ! -e "$work/state/admin-token" ] || fail "the server made a token of its own beside the mounted secret"
[ "$(api_status /api/v1/bans "$(cat "$work/admin-token")")" = 200 ] || fail "the mounted token does not open the admin API"
pass "a ban through pelvorin-monitor inside uses the mounted token and lands in the mounted state folder"

timeout 120 "$BUILD_DIR/pelvorin-load" --players 4 --group 4 --duration 2 --json-only >"$work/load.json" 2>&1 ||
  { cat "$work/load.json"; fail "pelvorin-load through the container"; }
pass "pelvorin-load drives a session through the container: $(cat "$work/load.json")"

output=$(timeout 30 podman exec "$name" pelvorin-monitor health 2>&1) || fail "health says unhealthy: $output"
pass "pelvorin-monitor health inside the container: $output"

# podman's default seccomp profile refuses io_uring: the server says so once
# and serves through epoll, as the session above shows.
podman logs "$name" >"$work/early.log" 2>&1 || true
fallback=$(grep -c 'io_uring is not available here (.*): the server falls back to epoll\.' "$work/early.log" || true)
[ "$fallback" = 1 ] || { tail -n 20 "$work/early.log"; fail "the server did not say once that it fell back to epoll (said $fallback times)"; }
pass "under podman's default seccomp profile: $(grep 'falls back to epoll' "$work/early.log")"

# --- SIGTERM -----------------------------------------------------------------
stop_started=$(now_ms)
podman kill --signal TERM "$name" >/dev/null || fail "podman kill --signal TERM"
exit_status=$(timeout 30 podman wait "$name") || fail "the server did not end within 30 s of SIGTERM"
stop_ms=$(($(now_ms) - stop_started))
podman logs "$name" >"$work/server.log" 2>&1 || true
[ "$exit_status" = 0 ] || fail "the server ended with status $exit_status after SIGTERM"
grep -Eq '^Stopping Pelvorin Service\.$|msg="Pelvorin Service stopped: ' "$work/server.log" || fail "the server did not announce its stop"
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

# --- io_uring by the operator's choice: the shipped seccomp profile ----------
# The same container with deploy/container/seccomp-io_uring.json, the
# runtime's default plus io_uring_setup and io_uring_enter: the server opens
# its ring (an io_uring descriptor in /proc), says nothing of a fallback, and
# relays a session through it.
podman rm --force --time 0 "$name" "$name-probe" >/dev/null 2>&1 || true
podman run --detach --name "$name-uring" "${run_options[@]}" \
  --security-opt seccomp="$PELVORIN_ROOT/deploy/container/seccomp-io_uring.json" "$IMAGE:$version" >/dev/null ||
  fail "podman run with the io_uring profile"
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/7999) 2>/dev/null && break
  sleep 0.1
done
timeout 120 "$BUILD_DIR/pelvorin-load" --players 8 --group 4 --duration 2 --json-only >"$work/load-uring.json" 2>&1 ||
  { cat "$work/load-uring.json"; fail "pelvorin-load through the container with the io_uring profile"; }
pid=$(podman inspect --format '{{.State.Pid}}' "$name-uring")
rings=$(find "/proc/$pid/fd" -lname 'anon_inode:\[io_uring\]' 2>/dev/null | wc -l)
podman logs "$name-uring" >"$work/uring.log" 2>&1 || true
[ "$rings" -ge 1 ] || { tail -n 20 "$work/uring.log"; fail "with the io_uring profile the server has no io_uring open"; }
! grep -q 'falls back to epoll' "$work/uring.log" || fail "with the io_uring profile: $(grep 'falls back' "$work/uring.log")"
podman kill --signal TERM "$name-uring" >/dev/null
[ "$(timeout 30 podman wait "$name-uring")" = 0 ] || fail "the io_uring container did not end with status 0 after SIGTERM"
pass "with --security-opt seccomp=deploy/container/seccomp-io_uring.json the server relays through io_uring: $(cut -c1-120 "$work/load-uring.json")"
