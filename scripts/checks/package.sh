#!/usr/bin/env bash
# Builds the Debian package and installs it with the README's own commands
# (the block marked for this check), then checks it on this machine: lintian
# clean, the files and the conffile in place, the unit shown
# and verified (its restart policy and the check before each start), the
# installed server's -version and -check, the server run from its folder with
# an edited /etc/pelvorin-server/server.cfg (a session forms and relays over
# loopback; a ban through the admin API lands in the state folder), the
# server run by hand keeping its state there too and answering to the
# service's token, an upgrade over itself while a session plays, whose games
# the upgraded program takes over and which keeps the edit and the ban, then
# remove and purge without a trace; without systemd, the upgrade and the
# removal name a server started by hand that still runs.
# Installs as root (sudo otherwise); uses the fixed ports 7999 to 8004 and
# 8010, in a network namespace of its own when run as root.
# Refuses to run when pelvorin-server is installed already, and removes the
# package again on every way out. Every wait is bounded.
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"
ROOT=$PWD
PACKAGE=pelvorin-server
LIB_DIR=/usr/lib/pelvorin-server
CONFIG=/etc/pelvorin-server/server.cfg
UNIT=/lib/systemd/system/PelvorinService.service
TOKEN=/etc/pelvorin-server/admin-token
STATE=/var/lib/pelvorin-server
ADMIN_PORT=8010
ENABLE_LINK=/etc/systemd/system/multi-user.target.wants/PelvorinService.service

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

package_state() { dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null || echo not-installed; }

# The README's commands run first, on the machine's network (apt may fetch);
# then the checks of the installed server on the fixed ports, in a network
# namespace of its own where permitted (as root), so that no other server on
# this machine holds them; elsewhere on the machine's own loopback.
inside=0
[ "${1:-}" != --inside ] || inside=1
if [ "$inside" = 0 ] && [ "$(package_state)" != not-installed ]; then
  fail "$PACKAGE is installed on this machine already; this check would purge it"
fi

work=$(mktemp -d -t pelvorin-package-check.XXXXXX)
at_exit $sudo rm -rf "$work"
purge_package() {
  if [ "$(package_state)" != not-installed ]; then
    echo "cleaning up: purging $PACKAGE"
    $sudo dpkg -P "$PACKAGE" >/dev/null 2>&1 || true
  fi
}
at_exit purge_package
server_pid=""
at_exit stop_process_in server_pid

for tool in cmake lintian python3 systemd-analyze man gzip hardening-check; do
  command -v "$tool" >/dev/null || fail "$tool is missing: bash scripts/install-deps.sh lintian python3 systemd devscripts"
done

# --- Build and install, as the README says -------------------------------
if [ "$inside" = 0 ]; then
# The README's commands as written, read from the block marked for this
# check, answering yes where apt asks as a person would (apt-get upgrades
# the named packages that are out of date); as root, where sudo may be
# missing, a stand-in runs each command.
  readme=$(python3 scripts/docs.py blocks --checked-by scripts/checks/package.sh)
  [ -n "$readme" ] || fail "no command block of the docs is marked <!-- checked by scripts/checks/package.sh -->"
  echo "The README's package commands:"
  printf '  %s\n' "${readme//$'\n'/$'\n'  }"
  if [ "$(id -u)" -eq 0 ]; then
    readme="sudo() { \"\$@\"; }
$readme"
  fi
  { yes || true; } | env DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$readme" >"$work/readme.log" 2>&1 ||
    { cat "$work/readme.log"; fail "the README's package commands"; }
  if in_own_network; then
    status=0
    # shellcheck disable=SC2016  # the namespace's shell expands $0
    unshare -n bash -c 'ip link set lo up && exec bash "$0" --inside' "$0" || status=$?
    exit "$status"
  fi
fi
BUILD_DIR=build-package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
deb=$BUILD_DIR/${PACKAGE}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb after the README's commands"
[ "$(package_state)" = installed ] || { cat "$work/readme.log"; fail "the README's commands leave the package $(package_state)"; }
pass "the README's commands build $deb and install it"

lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"
pass "lintian: no errors, no warnings"
if lintian --display-info "$deb" 2>/dev/null | grep 'hardening'; then fail "lintian has hardening notes"; fi
pass "lintian: no hardening notes"

# --- Installed -------------------------------------------------------------
dpkg -L "$PACKAGE" >"$work/files"

[ -x "$LIB_DIR/pelvorin-server" ] || fail "$LIB_DIR/pelvorin-server is not executable"
[ "$(readlink "$LIB_DIR/server.cfg")" = "$CONFIG" ] || fail "$LIB_DIR/server.cfg is not a link to $CONFIG"
cmp -s "$CONFIG" "$ROOT/packaging/server.cfg" || fail "$CONFIG differs from the package's server.cfg"
dpkg-query -W -f='${Conffiles}\n' "$PACKAGE" | grep -q "^ $CONFIG " || fail "$CONFIG is not a conffile"
grep -qx "ExecStart=\"$LIB_DIR/pelvorin-server\"" "$UNIT" || fail "$UNIT does not run $LIB_DIR/pelvorin-server"
for file in /usr/share/man/man8/pelvorin-server.8.gz /usr/share/doc/$PACKAGE/copyright /usr/share/doc/$PACKAGE/changelog.gz; do
  [ -f "$file" ] || fail "$file is missing"
done
# Each tool in /usr/bin comes with its manual page.
for tool in $(grep '^/usr/bin/.' "$work/files" || true); do
  [ -x "$tool" ] || fail "$tool is not executable"
  grep -q "^/usr/share/man/man1/$(basename "$tool").1.gz$" "$work/files" || fail "$tool has no manual page"
done
# Enabled even without a running systemd, as Debian's service packages are.
[ -L "$ENABLE_LINK" ] || fail "the service is not enabled ($ENABLE_LINK)"
$sudo test -d "$STATE" || fail "the install made no state folder $STATE for the server run by hand"
pass "installed: the server, the link to the conffile $CONFIG, the unit (enabled), the manual pages, the copyright and changelog, the state folder"

# Built as Debian builds its services. Debian 12's C library start files
# carry no CET note, so no program of that release passes the control-flow
# check, which dpkg-buildflags there does not ask for either.
mapfile -t commands < <(grep '^/usr/bin/.' "$work/files")
hardening-check --nocfprotection "$LIB_DIR/pelvorin-server" "${commands[@]}" ||
  fail "hardening-check"
pass "hardening-check: PIE, stack protector, fortified sources, full RELRO and immediate binding"

# The admin token: made at install for root alone, handed over as a credential;
# the bans go to the state folder systemd keeps across upgrades.
[ "$($sudo stat -c '%a %U' "$TOKEN" 2>/dev/null)" = "600 root" ] || fail "$TOKEN is missing or not root's alone"
[ "$($sudo wc -c <"$TOKEN")" -eq 65 ] || fail "$TOKEN does not hold 64 hex digits"
grep -qx "LoadCredential=admin-token:$TOKEN" "$UNIT" || fail "$UNIT does not hand $TOKEN to the service"
grep -qx "StateDirectory=pelvorin-server" "$UNIT" || fail "$UNIT has no state folder"
pass "the admin token $TOKEN (root's, mode 600) goes to the service by LoadCredential=; StateDirectory=pelvorin-server"

# The installed unit as systemctl cat shows it, then the lines that matter.
echo "# $UNIT"
cat "$UNIT"
for line in "ExecStartPre=\"$LIB_DIR/pelvorin-server\" -check" "ExecStart=\"$LIB_DIR/pelvorin-server\"" \
  Restart=on-failure RestartSec=5 StartLimitIntervalSec=120 StartLimitBurst=5; do
  grep -qxF "$line" "$UNIT" || fail "$UNIT has no line $line"
done
pass "the unit checks server.cfg and the ports before each start, and restarts the server after a crash (at most 5 starts in 120 s)"

systemd-analyze verify "$UNIT" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify $UNIT"; }
[ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze verify $UNIT warns"; }
pass "systemd-analyze verify accepts $UNIT"

# The installer leaves the package's unit to the package.
output=$($sudo "$LIB_DIR/pelvorin-server" -install)
[ "$output" = "CreateService failed - The specified service already exists. (0x431)" ] || fail "-install printed: $output"
[ ! -e /etc/systemd/system/PelvorinService.service ] || fail "-install wrote a unit over the package's"
output=$($sudo "$LIB_DIR/pelvorin-server" -remove)
case "$output" in
  "OpenService failed - The service was installed by the pelvorin-server package"*) ;;
  *) fail "-remove printed: $output" ;;
esac
[ -f "$UNIT" ] || fail "-remove deleted the package's unit"
pass "-install and -remove leave the package's unit alone"

# --- Run the installed server from another folder with an edited config -----
# Four slots instead of ten: port 8005 stays closed only if the edit is read.
$sudo sed -i 's/^NUM_OF_CLIENTS: 10$/NUM_OF_CLIENTS: 4/; s/^END$/ADMIN_PORT: '"$ADMIN_PORT"'\nEND/' "$CONFIG"
{ grep -qx 'NUM_OF_CLIENTS: 4' "$CONFIG" && grep -qx "ADMIN_PORT: $ADMIN_PORT" "$CONFIG"; } || fail "could not edit $CONFIG"
python3 "$ROOT/scripts/checks/wine/clients.py" free 10 "before the installed server starts" || fail "the ports are in use"
# Unprivileged, as the service's dynamic user is: the link and the conffile
# must be readable to every user. The state folder and the credential are
# laid out as systemd lays them out for the service.
as_user=()
owner=$(id -un)
[ "$(id -u)" -ne 0 ] || { as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); owner=nobody; }
$sudo install -d -o "$owner" -m 0700 "$STATE"
$sudo chmod 0711 "$work"
$sudo install -d -o "$owner" -m 0500 "$work/credentials"
$sudo install -o "$owner" -m 0400 "$TOKEN" "$work/credentials/admin-token"
# Under the unit's system call filter (and that of any drop-in given), as
# systemd would apply it; the machine may run no systemd. Debian's python3,
# from a copy the service's user can read.
install -m 0644 "$ROOT/scripts/checks/package/unit-syscall-filter.py" "$work/unit-syscall-filter.py"
start_installed_server() {
  (cd / && exec env STATE_DIRECTORY="$STATE" CREDENTIALS_DIRECTORY="$work/credentials" \
    "${as_user[@]}" /usr/bin/python3 "$work/unit-syscall-filter.py" "$UNIT" "$@" -- \
    "$LIB_DIR/pelvorin-server" -debug) >"$work/server.log" 2>&1 &
  server_pid=$!
}
stop_installed_server() {
  kill -INT "$server_pid"
  wait_for_exit 10 "$server_pid" || true
  local status=0
  wait "$server_pid" || status=$?
  server_pid=""
  [ "$status" -eq 0 ] || fail "the server exited with status $status after SIGINT"
}
output=$("$LIB_DIR/pelvorin-server" -version)
[ "$output" = "pelvorin-server $version" ] || fail "-version printed: $output"
# What the unit runs before each start, as the service's user would.
(cd / && exec env STATE_DIRECTORY="$STATE" CREDENTIALS_DIRECTORY="$work/credentials" \
  "${as_user[@]}" "$LIB_DIR/pelvorin-server" -check) >"$work/check.log" 2>&1 ||
  { cat "$work/check.log"; fail "-check of the installed server"; }
grep -qx 'Check passed: the server can start with these settings.' "$work/check.log" || { cat "$work/check.log"; fail "-check did not pass"; }
pass "-version names $version; -check, run as nobody from /, passes on the edited $CONFIG"
start_installed_server
# The monitor port opens after every client slot; a probe of a client slot
# would take that slot until the server sees it closed.
python3 "$ROOT/scripts/checks/wine/clients.py" probe 10 7999 || fail "the installed server does not listen"
if (exec 3<>/dev/tcp/127.0.0.1/8005) 2>/dev/null; then fail "port 8005 listens: the edited $CONFIG was not read"; fi
pass "the installed server, run as nobody from /, reads the edited $CONFIG (4 slots: 8005 stays closed)"
# pelvorin-monitor finds the port in $CONFIG and the token in $TOKEN by itself.
$sudo pelvorin-monitor ban 203.0.113.0/24 --reason package-check >"$work/ban.log" 2>&1 ||
  { cat "$work/ban.log" "$work/server.log"; fail "pelvorin-monitor ban through the installed server"; }
$sudo grep -qx '203.0.113.0/24 never package-check' "$STATE/bans.txt" || fail "the ban is not in $STATE/bans.txt"
pass "a ban through pelvorin-monitor and the admin API lands in $STATE/bans.txt"
# While it runs, the check finds its ports taken: a second start would fail.
if "$LIB_DIR/pelvorin-server" -check >"$work/check.log" 2>&1; then cat "$work/check.log"; fail "-check passed beside a running server"; fi
grep -q '^Port 8001 (client slot 0) cannot be opened: Address already in use\.$' "$work/check.log" ||
  { cat "$work/check.log"; fail "-check did not name the taken port 8001"; }
pass "-check beside the running server names its ports as taken and fails"
if command -v pelvorin-load >/dev/null; then
  timeout 120 pelvorin-load --players 4 --group 4 --duration 1 >"$work/load.log" 2>&1 ||
    { cat "$work/load.log"; fail "pelvorin-load through the installed server"; }
  pass "pelvorin-load drives a session through the installed server"
fi
# Four clients form a session and relay; then Ctrl+C (SIGINT) to the server.
# How the players' connections end at exit is the Wine check's matter.
python3 "$ROOT/scripts/checks/wine/clients.py" session 20 "$server_pid" >"$work/session.log" || true
grep -v '^FAIL: Ctrl+C' "$work/session.log" || true
{ [ "$(grep -c '^PASS: ' "$work/session.log")" -ge 2 ] && ! grep -v '^FAIL: Ctrl+C' "$work/session.log" | grep -q '^FAIL'; } ||
  { cat "$work/server.log"; fail "a session through the installed server"; }
wait_for_exit 10 "$server_pid" || true
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the server exited with status $status after SIGINT"
grep -q '^Stopping Pelvorin Service\.$' "$work/server.log" || fail "the server did not announce its stop"
pass "SIGINT stops the installed server with status 0"

# --- io_uring: refused by the unit, allowed by the shipped drop-in -----------
grep -qx 'io_uring is not available here (Operation not permitted): the server falls back to epoll.' "$work/server.log" ||
  { cat "$work/server.log"; fail "under the unit's filter the server did not say once that it fell back to epoll"; }
pass "under the unit's system call filter the server sends through epoll and says so once"
DROP_IN=/usr/share/pelvorin-server/io_uring.conf
grep -qx 'SystemCallFilter=io_uring_setup io_uring_enter' "$DROP_IN" || fail "$DROP_IN does not allow io_uring"
start_installed_server "$DROP_IN"
python3 "$ROOT/scripts/checks/wine/clients.py" probe 10 7999 || { cat "$work/server.log"; fail "the server with the drop-in does not listen"; }
if command -v pelvorin-load >/dev/null; then
  timeout 120 pelvorin-load --players 4 --group 4 --duration 1 >"$work/load.log" 2>&1 ||
    { cat "$work/load.log"; fail "pelvorin-load through the server with the drop-in"; }
fi
rings=$(find "/proc/$server_pid/fd" -lname 'anon_inode:\[io_uring\]' 2>/dev/null | wc -l)
[ "$rings" -ge 1 ] || { cat "$work/server.log"; fail "with the drop-in the server has no io_uring open"; }
! grep -q 'falls back to epoll' "$work/server.log" || fail "with the drop-in: $(grep 'falls back' "$work/server.log")"
stop_installed_server
pass "with $DROP_IN the installed server relays through io_uring"

# --- Run by hand, as root, without the service's environment ----------------
# Its state goes where the service keeps it, never into the package's folder,
# and it answers to the service's token: one installation, one token, which
# pelvorin-monitor finds by itself.
(cd / && exec $sudo "$LIB_DIR/pelvorin-server" -debug) >"$work/by-hand.log" 2>&1 &
server_pid=$!
python3 "$ROOT/scripts/checks/wine/clients.py" probe 10 7999 || { cat "$work/by-hand.log"; fail "the server run by hand does not listen"; }
listed=$($sudo pelvorin-monitor bans 2>&1) || { echo "$listed" "$work/by-hand.log"; fail "pelvorin-monitor bans, finding the token by itself"; }
address=$($sudo pelvorin-monitor web 2>&1) || { echo "$address"; fail "pelvorin-monitor web beside the server run by hand"; }
stop_installed_server
[ "$address" = "http://127.0.0.1:$ADMIN_PORT/#token=$($sudo head -n 1 "$TOKEN")" ] ||
  fail "pelvorin-monitor web printed $address, not the address with the token in $TOKEN"
if $sudo test -e "$STATE/admin-token"; then fail "the server run by hand made a second token, $STATE/admin-token"; fi
grep -q '^203\.0\.113\.0/24 .* package-check$' <<<"$listed" || { echo "$listed"; fail "the server run by hand does not have the service's bans"; }
in_lib_dir=$(find "$LIB_DIR" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$in_lib_dir" = "pelvorin-server server.cfg " ] || fail "the server run by hand wrote into $LIB_DIR: $in_lib_dir"
pass "run by hand, the installed server answers to the service's token $TOKEN, which pelvorin-monitor finds; its bans are the service's in $STATE, and it writes nothing into $LIB_DIR"

# --- Upgrade over itself while a session plays ----------------------------
# The package's upgrade hands a running service's games to the new program
# (postinst, where systemd runs the service). Here no systemd runs, so the
# installed server runs from its folder as above, and the hand-over that
# postinst would ask for with SIGUSR2 is asked for with pelvorin-monitor.
start_installed_server
old_pid=$server_pid
python3 "$ROOT/scripts/checks/wine/clients.py" probe 10 7999 || fail "the installed server does not listen before the upgrade"
timeout 120 pelvorin-load --players 4 --group 4 --duration 8 --drain 3 >"$work/load.log" 2>&1 &
load_pid=$!
wait_for 20 grep -q ' traffic ' "$work/load.log" || { cat "$work/load.log"; fail "no session before the upgrade"; }
$sudo env DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i over itself"; }
[ "$(package_state)" = installed ] || fail "the upgrade leaves the package $(package_state)"
# Without systemd the upgrade cannot hand over: it says who still runs the old program, and what to do.
grep -qF "a server started by hand still runs the program this upgrade replaced (process $old_pid): pelvorin-monitor upgrade hands its games to the new program" "$work/dpkg.log" ||
  { cat "$work/dpkg.log"; fail "the upgrade did not name the server that still runs the replaced program"; }
$sudo pelvorin-monitor upgrade >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" "$work/server.log"; fail "pelvorin-monitor upgrade after the package's upgrade"; }
server_pid=$(sed -n 's/^Took over from process [0-9]* (.*) as process \([0-9]*\) .*/\1/p' "$work/upgrade.log")
[ -n "$server_pid" ] || { cat "$work/upgrade.log"; fail "no process took over"; }
status=0
wait "$old_pid" || status=$?
[ "$status" -eq 0 ] || fail "the old server exited with status $status after the hand-over"
status=0
wait "$load_pid" || status=$?
{ [ "$status" -eq 0 ] && grep -q '^PASSED$' "$work/load.log"; } || { cat "$work/load.log"; fail "the session did not survive the upgrade"; }
pass "an upgrade while a session plays: the upgraded program takes over (process $server_pid) and the session loses nothing"
grep -qx 'NUM_OF_CLIENTS: 4' "$CONFIG" || fail "the upgrade lost the edit of $CONFIG"
[ -L "$ENABLE_LINK" ] || fail "the upgrade disabled the service"
cmp -s "$TOKEN" "$work/credentials/admin-token" || fail "the upgrade changed $TOKEN"
pass "an upgrade over itself keeps the edited $CONFIG, the token and the enabled service"
listed=""
for _ in $(seq 50); do
  listed=$($sudo pelvorin-monitor bans 2>&1) && break
  sleep 0.1
done
# The new process is no child of this shell: it is stopped as a service manager would.
kill -INT "$server_pid"
wait_for_exit 10 "$server_pid" || fail "the upgraded server did not stop on SIGINT"
server_pid=""
grep -q '^203\.0\.113\.0/24 .* package-check$' <<<"$listed" || { echo "$listed"; fail "the ban did not survive the upgrade"; }
pass "the ban in $STATE/bans.txt survives the upgrade: the upgraded server lists it"

# --- Remove, then purge ----------------------------------------------------
# What an earlier version run by hand left beside the program: purge takes it too.
$sudo touch "$LIB_DIR/admin-token" "$LIB_DIR/bans.txt"
# A server that runs as the package goes: the removal names it, and leaves it be.
start_installed_server
python3 "$ROOT/scripts/checks/wine/clients.py" probe 10 7999 || fail "the installed server does not listen before the removal"
$sudo dpkg -r "$PACKAGE" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
[ "$(package_state)" = config-files ] || fail "dpkg -r leaves the package $(package_state)"
grep -qF "a server started by hand still runs (process $server_pid) and goes on with the removed program until it stops: stop it with kill -TERM $server_pid" "$work/dpkg.log" ||
  { cat "$work/dpkg.log"; fail "the removal did not name the server that still runs"; }
kill -0 "$server_pid" || fail "the removal stopped the server started by hand"
stop_installed_server
pass "without systemd, an upgrade and a removal name the server started by hand that still runs, and say what to do"
grep -qx 'NUM_OF_CLIENTS: 4' "$CONFIG" || fail "dpkg -r did not keep the edited $CONFIG"
{ $sudo test -f "$TOKEN" && $sudo test -f "$STATE/bans.txt"; } || fail "dpkg -r did not keep the token and the bans"
{ [ ! -e "$LIB_DIR/pelvorin-server" ] && [ ! -e "$UNIT" ]; } || fail "dpkg -r left the server or the unit"
pass "dpkg -r removes the program and keeps $CONFIG"

$sudo dpkg -P "$PACKAGE" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
[ "$(package_state)" = not-installed ] || fail "dpkg -P leaves the package $(package_state)"
left=()
while read -r path; do
  # Folders such as /usr/share/man/man8 (and /lib, a link under merged /usr)
  # belong to other packages too.
  if [ -d "$path" ] && [[ $path != *pelvorin* ]]; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/files"
while read -r path; do left+=("$path"); done < <(find /etc/systemd /var/lib/systemd -name 'PelvorinService*' 2>/dev/null)
for path in /etc/pelvorin-server "$STATE" /var/lib/private/pelvorin-server; do
  if [ -e "$path" ]; then left+=("$path"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left after dpkg -P: ${left[*]}"
pass "dpkg -P leaves nothing of the package: $(wc -l <"$work/files") paths, /etc/pelvorin-server with the token, $STATE and the enable link gone"
