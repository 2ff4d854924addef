#!/usr/bin/env bash
# Cross-compiles the Windows executable into build-windows/ and smoke-tests it
# under Wine in a throwaway prefix: the select() poller and the stop event on
# their own (pelvorin-platform-check.exe), console mode with the admin API (a
# list with the token, a kick) and a four-player session over loopback and
# Ctrl+C, hand-overs in console mode to new programs that fail and to the
# program installed while a session plays, the foreground mode's log with a
# reload and a drain through the admin API, the service under Wine's service
# control manager (install, sc start/query/stop, remove), the dispatcher
# outside the service manager with its event-log record, and the Windows 95
# version rule.
# Needs: g++-mingw-w64-x86-64-win32 wine wine64 cmake ninja-build python3.
# Prints PASS/FAIL lines, ends with "N passed, M failed", and exits non-zero
# on any failure. Every wait is bounded.
set -uo pipefail
# Every check runs, and the failures are counted.
KEEP_GOING=1
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT" || exit 1
ROOT=$PWD
BUILD_DIR=$ROOT/build-windows
CLIENTS=(python3 "$ROOT/scripts/checks/wine/clients.py")
EXE_NAME=pelvorin-server.exe

# Counts the PASS/FAIL lines that a client run printed.
tally() {
  local out=$1
  echo "$out"
  passed=$((passed + $(grep -c '^PASS: ' <<<"$out")))
  failed=$((failed + $(grep -c '^FAIL: ' <<<"$out")))
}
now() { date +%s%3N; }  # milliseconds
since() {
  local ms=$(($(now) - $1))
  printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100))
}

started=$(now)

# --- Build -----------------------------------------------------------------
for tool in x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-objdump wine wineserver cmake ninja python3; do
  command -v "$tool" >/dev/null || { fail "tool $tool is installed" "apt-get install g++-mingw-w64-x86-64-win32 wine wine64"; finish; }
done
t=$(now)
mkdir -p "$BUILD_DIR"
build_log=$BUILD_DIR/wine-check-build.log
# The build of docs/windows.md as written (its block marked for this check),
# in a folder configured first with warnings as errors, which its own
# configure keeps. As root, where sudo may be missing, a stand-in runs it.
build_commands=$(python3 scripts/docs.py blocks --checked-by scripts/checks/wine.sh)
[ "$(id -u)" -ne 0 ] || build_commands="sudo() { \"\$@\"; }
$build_commands"
if [ -n "$build_commands" ] &&
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DPELVORIN_WERROR=ON >"$build_log" 2>&1 &&
    env DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$build_commands" </dev/null >>"$build_log" 2>&1; then
  pass "the .exe cross-compiles with warnings as errors ($(since "$t") s)"
else
  cat "$build_log"
  fail "the .exe cross-compiles with warnings as errors"
  finish
fi
EXE=$BUILD_DIR/$EXE_NAME

# Linked statically: a copy of the .exe and server.cfg is all an operator needs.
imports=$(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^\s*DLL Name: //p' | paste -sd ' ')
if [ -n "$imports" ] && ! grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$imports"; then
  pass "the .exe imports only system DLLs: $imports"
else
  fail "the .exe imports only system DLLs" "$imports"
fi

# --- A throwaway Wine prefix, never inside the repo ------------------------
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
WINEPREFIX=$(temp_dir wine)
export WINEPREFIX
WORK=$(temp_dir wine-run)
server_pid=""

# shellcheck disable=SC2317  # run on the way out, by at_exit
end_wine() {
  stop_process "$server_pid"
  # Debian's wineserver keeps its socket folder in $TMPDIR/wine-XXXXXX and
  # names it in the prefix; it outlives the server.
  local socket_dir
  socket_dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
  # Ends the Wine session of this prefix only.
  timeout 20 wineserver -k >/dev/null 2>&1
  [[ $socket_dir =~ ^wine-[A-Za-z0-9]{6}$ ]] && rm -rf "${TMPDIR:-/tmp}/$socket_dir"
}
at_exit end_wine

t=$(now)
# Debian's wineserver ends the session as soon as no program runs: keep one
# server for the whole script. Wine's event log has no store: a record is an
# err:eventlog line on the writer's standard error. The session's first
# process (wineboot) hands its own to services.exe and so to every service.
# Plain wineboot: the first command of a new prefix creates it and starts
# services.exe; "wineboot -i" would start a second one, and with it a second
# service database that some of the service manager's clients reach.
timeout 20 wineserver -k >/dev/null 2>&1
timeout 20 wineserver -p >/dev/null 2>&1
if WINEDEBUG=-all,err+eventlog timeout 180 wine wineboot >"$WORK/wineboot.out" 2>"$WORK/session.err" &&
    [ -d "$WINEPREFIX/drive_c/windows/system32" ]; then
  pass "a fresh win64 prefix is created ($(since "$t") s)"
else
  cat "$WORK/session.err"
  fail "a fresh win64 prefix is created"
  finish
fi

# The executable's folder is its working folder: server.cfg goes beside it.
RUN=$WORK/server
mkdir -p "$RUN"
cp "$EXE" "$RUN/"
# The admin API too, on 8010 above eight slots: the server writes its token
# beside the .exe.
sed 's/^NUM_OF_CLIENTS:.*/NUM_OF_CLIENTS: 8/; s/^END/ADMIN_PORT: 8010\nEND/' "$ROOT/server.cfg" >"$RUN/server.cfg"

# Starts the server in the background; its output goes to $RUN/$1.out.
start_server() {
  local name=$1
  shift
  (cd "$RUN" && exec wine "./$EXE_NAME" "$@" >"$name.out" 2>"$name.err") &
  server_pid=$!
}

# Waits up to $2 seconds for the server to end; its exit status in $status.
wait_server() {
  local seconds=$1 i
  status=""
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid"
      status=$?
      server_pid=""
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
  return 1
}

# Waits up to $2 seconds for the server's first line to be the banner of
# console mode, ended by CR LF as a Windows program writes it.
wait_for_banner() {
  local file=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    if [ "$(head -n 1 "$file" 2>/dev/null)" = $'Debug/Win95 Pelvorin Service.\r' ] &&
        [ "$(head -c 31 "$file" | tail -c 1 | od -An -c | tr -d ' ')" = '\n' ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The first line of an output file, its line end included, in printf escapes.
first_line() { head -n 1 "$1" | od -An -c | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'; }

# After a Ctrl+C (SIGINT) to a console server: the handler prints its line and
# the process ends with status 0. Wine's default handler also exits with 0, so
# callers check the orderly stop by other means too.
check_stopped() {
  local name=$1 label=$2
  if ! wait_server 20; then
    fail "$label: Ctrl+C ends the server" "still running after 20 s, killed"
    return
  fi
  if grep -qxF $'Stopping Pelvorin Service.\r' "$RUN/$name.out" && [ "$status" -eq 0 ]; then
    pass "$label: Ctrl+C prints \"Stopping Pelvorin Service.\" and the exit status is 0"
  else
    fail "$label: Ctrl+C prints \"Stopping Pelvorin Service.\" and the exit status is 0" \
      "status $status, last line: $(tail -n 1 "$RUN/$name.out")"
  fi
}

# --- The platform layer on its own -----------------------------------------
check_platform() {
  # Fair reports from select() with more sockets ready than one wait takes,
  # write interest, and a stop event that no other program's datagram wakes.
  local out status
  out=$(cd "$WORK" && timeout 120 wine "$BUILD_DIR/pelvorin-platform-check.exe" 2>"$WORK/platform-check.err")
  status=$?
  tally "$out"
  # A program that never got to its checks says nothing: that fails too.
  [ "$status" -eq 0 ] || grep -q '^FAIL: ' <<<"$out" || fail "pelvorin-platform-check.exe runs its checks" "status $status"
}

# --- Console mode ----------------------------------------------------------
check_console() {
  tally "$("${CLIENTS[@]}" free 5)"
  t=$(now)
  start_server console -debug
  if wait_for_banner "$RUN/console.out" 30; then
    pass "-debug prints \"Debug/Win95 Pelvorin Service.\" with CRLF ($(since "$t") s)"
  else
    fail "-debug prints \"Debug/Win95 Pelvorin Service.\" with CRLF" "first line: $(first_line "$RUN/console.out")"
  fi
  tally "$("${CLIENTS[@]}" admin 30 "$RUN")"
  # The clients send the Ctrl+C themselves, while their session runs.
  tally "$("${CLIENTS[@]}" session 30 "$server_pid")"
  check_stopped console "-debug"
  # The main loop's statistics show the session that the clients saw.
  if grep -qxF $'NUM OF SESSIONS: 1 \r' "$RUN/console.out"; then
    pass "the console statistics count the session"
  else
    fail "the console statistics count the session"
  fi
}

# --- The hand-over in console mode -----------------------------------------
check_handover() {
  # A folder of its own: the hand-overs replace its program and its ban file.
  # The program that ends at once is one of Wine's; the one that never
  # answers takes the sockets first.
  HO=$WORK/handover
  mkdir -p "$HO"
  cp "$EXE" "$HO/"
  sed 's/^NUM_OF_CLIENTS:.*/NUM_OF_CLIENTS: 8/; s/^END/ADMIN_PORT: 8010\nEND/' "$ROOT/server.cfg" >"$HO/server.cfg"
  (cd "$HO" && exec wine "./$EXE_NAME" -debug >console.out 2>console.err) &
  server_pid=$!
  t=$(now)
  tally "$("${CLIENTS[@]}" handover 90 "$HO" "$EXE" "$BUILD_DIR/pelvorin-silent-program.exe" \
    "$WINEPREFIX/drive_c/windows/system32/hostname.exe")"
  # Should a check above have failed, the process that serves last is ended
  # here, so that the checks after this one find the ports free.
  if [ -f "$HO/serving-pid" ] && ! "${CLIENTS[@]}" free 5 >/dev/null; then
    timeout 30 wine taskkill /F /PID "$(cat "$HO/serving-pid")" >/dev/null 2>&1
  fi
  # The process this script started is the first one, gone at the first
  # hand-over that succeeded.
  if wait_server 20 && [ "$status" -eq 0 ]; then
    pass "the process that handed over ended with status 0 ($(since "$t") s for the hand-overs)"
  else
    fail "the process that handed over ended with status 0" "status ${status:-none (still running, killed)}"
  fi
  local refused handed took
  refused=$(grep -c 'The hand-over asked for by Admin API did not happen: ' "$HO/console.out")
  handed=$(grep -c '^Handed over to process [0-9]* (.*pelvorin-server.exe), asked for by Admin API: this process ends\.'$'\r''$' \
    "$HO/console.out")
  took=$(grep -c '^Took over from process [0-9]* (version [^)]*) as process [0-9]* ' "$HO/console.out")
  if [ "$refused" -eq 3 ] && [ "$handed" -eq 2 ] && [ "$took" -eq 2 ]; then
    pass "the console tells each of the 3 failed and 2 done hand-overs"
  else
    fail "the console tells each of the 3 failed and 2 done hand-overs" \
      "$refused failed, $handed handed over, $took took over"
  fi
}

# --- The foreground mode: the log, reload and drain through the admin API ---
check_foreground() {
  # Windows has no SIGHUP or SIGTERM for it: the admin API reloads and drains.
  FG=$WORK/foreground
  mkdir -p "$FG"
  cp "$EXE" "$FG/"
  printf 'NUM_OF_CLIENTS: 8\nCLIENTS_PER_GROUP: 2\nGATHER_TIME: 90000\nADMIN_PORT: 8010\nEND\n' >"$FG/server.cfg"
  (cd "$FG" && exec wine "./$EXE_NAME" -foreground >foreground.out 2>foreground.err) &
  server_pid=$!
  local i
  for ((i = 0; i < 300; i++)); do
    grep -q ' event=start ' "$FG/foreground.out" 2>/dev/null && break
    sleep 0.1
  done
  # Every line a record; the one that says where the token is comes before the start.
  if grep -E ' event=start ' "$FG/foreground.out" |
      grep -qE '^time=[0-9-]{10}T[0-9:.]{12}Z level=info msg="Pelvorin Service [0-9.]+ started\." event=start .* admin_port=8010 ' &&
      ! grep -qvE '^time=[0-9-]{10}T[0-9:.]{12}Z level=(info|warn|error) msg=' "$FG/foreground.out"; then
    pass "-foreground: logfmt records with a UTC time and a level, a start record with the admin port"
  else
    fail "-foreground: logfmt records with a UTC time and a level, a start record with the admin port" \
      "$(sed 's/\r/\\r/g' "$FG/foreground.out" | head -n 3 | paste -sd '|')"
  fi
  # Its supervisor would take the old process's end for the server's.
  tally "$("${CLIENTS[@]}" no-handover 20 "$FG" "a supervisor")"
  tally "$("${CLIENTS[@]}" day2 60 "$FG")"
  if wait_server 20 && [ "$status" -eq 0 ] && grep -q ' event=stop reason=drained ' "$FG/foreground.out"; then
    pass "the drained server stops by itself with status 0 and a stop record"
  else
    fail "the drained server stops by itself with status 0 and a stop record" \
      "status ${status:-none}, last line: $(tail -n 1 "$FG/foreground.out")"
  fi
  if ! grep -q 'TOTAL CLIENTS' "$FG/foreground.out"; then
    pass "-foreground prints no statistics"
  else
    fail "-foreground prints no statistics"
  fi
}

# --- The service under Wine's service control manager ----------------------
SERVICE=PelvorinService

# The query of the service as `sc query` shows it, without CRs, in $query; its
# state word (RUNNING, STOP_PENDING, ...) in $state, appended to $states when
# it differs from the state seen before.
states=""
query_state() {
  query=$(timeout 30 wine sc query "$SERVICE" 2>/dev/null | tr -d '\r')
  state=$(sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' <<<"$query")
  [ -n "$state" ] && [ "$state" != "${states##* }" ] && states="$states $state"
  # Each state's query, for the checks on its fields.
  [ -n "$state" ] && printf '%s\n' "$query" >"$SVC/query.$state"
}

# Polls `sc query` for up to $2 seconds until the state is $1: sc start and
# sc stop return before the state has changed.
wait_state() {
  local want=$1 deadline=$(($(now) + $2 * 1000))
  while :; do
    query_state
    [ "$state" = "$want" ] && return 0
    [ "$(now)" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

# A field of a state's saved query: field STOPPED WIN32_EXIT_CODE gives "0  (0x0)".
field() { sed -n "s/^ *$2 *: *//p" "$SVC/query.$1" 2>/dev/null; }

# The program run from the service folder with the given option; its output
# in $SVC/$1.out, CRs shown as \r.
run_option() {
  local name=$1
  shift
  (cd "$SVC" && timeout 60 wine "./$EXE_NAME" "$@" >"$name.out" 2>"$name.err")
}
shown() { sed 's/\r/\\r/g' "$SVC/$1.out" | paste -sd '|'; }

# Starts the service and waits until it runs; false after 30 s.
start_service() {
  timeout 30 wine sc start "$SERVICE" >"$SVC/sc-start.out" 2>&1
  # sc start prints the state it found right after the start request.
  local printed
  printed=$(sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' "$SVC/sc-start.out" | tr -d '\r')
  [ -n "$printed" ] && [ "$printed" != "${states##* }" ] && states="$states $printed"
  wait_state RUNNING 30
}

check_service() {
  # The service manager starts the program by the path it was installed
  # from, with a server.cfg beside it. A long pause per pass keeps a
  # stopping service stop-pending for seconds, so that the state and the
  # dots of -remove can be seen. A space in the path, as in "Program Files":
  # the service command line has it in quotes.
  SVC="$WORK/Pelvorin Server"
  mkdir -p "$SVC"
  cp "$EXE" "$SVC/"
  sed 's/^SLEEP_TIME:.*/SLEEP_TIME: 3000/; s/^END/ADMIN_PORT: 8010\nEND/' "$ROOT/server.cfg" >"$SVC/server.cfg"
  tally "$("${CLIENTS[@]}" free 10 "before the service starts")"

  run_option install -install
  if [ "$(cat "$SVC/install.out")" = $'Pelvorin Service installed.\r' ]; then
    pass "-install prints \"Pelvorin Service installed.\""
  else
    fail "-install prints \"Pelvorin Service installed.\"" "$(shown install)"
  fi
  # The registration as the service manager keeps it.
  local key='HKLM\System\CurrentControlSet\Services\PelvorinService' image
  image="\"Z:${SVC//\//\\}\\$EXE_NAME\""
  timeout 30 wine reg query "$key" 2>/dev/null | tr -d '\r' | sed 's/^ *//;s/ \{2,\}/ /g' >"$SVC/registry"
  local expected missing=""
  for expected in "DisplayName REG_SZ Pelvorin Service" "ImagePath REG_SZ $image" "Type REG_DWORD 0x10" \
      "Start REG_DWORD 0x3" "ErrorControl REG_DWORD 0x1" "ObjectName REG_SZ LocalSystem"; do
    grep -qxF "$expected" "$SVC/registry" || missing="$missing; $expected"
  done
  if [ -z "$missing" ]; then
    pass "the registration: own process, demand start, normal error control, LocalSystem, the .exe path in quotes"
  else
    fail "the registration: own process, demand start, normal error control, LocalSystem, the .exe path in quotes" \
      "missing${missing#;}"
  fi

  run_option install-again -install
  if grep -qxE 'CreateService failed - .+ \(0x431\)'$'\r' "$SVC/install-again.out" &&
      [ "$(wc -l <"$SVC/install-again.out")" -eq 1 ]; then
    pass "-install again prints \"CreateService failed - ... (0x431)\""
  else
    fail "-install again prints \"CreateService failed - ... (0x431)\"" "$(shown install-again)"
  fi

  query_state
  t=$(now)
  if start_service; then
    pass "sc start: the service reaches RUNNING ($(since "$t") s)"
    tally "$("${CLIENTS[@]}" probe 20 8001)"
    # The service manager follows the service's process alone.
    tally "$("${CLIENTS[@]}" no-handover 20 "$SVC" "the service manager")"
    # Returns at the start of a pass's pause: the stop below comes early in it.
    tally "$("${CLIENTS[@]}" monitor 20)"
  else
    fail "sc start: the service reaches RUNNING" "state ${state:-none} after 30 s, seen:$states"
  fi

  t=$(now)
  timeout 30 wine sc stop "$SERVICE" >"$SVC/sc-stop.out" 2>&1
  if wait_state STOPPED 30 && [ "$(field STOPPED WIN32_EXIT_CODE)" = "0  (0x0)" ]; then
    pass "sc stop: the service reaches STOPPED with WIN32_EXIT_CODE 0 ($(since "$t") s)"
  else
    fail "sc stop: the service reaches STOPPED with WIN32_EXIT_CODE 0" \
      "state ${state:-none}, exit code $(field STOPPED WIN32_EXIT_CODE)"
  fi
  # START_PENDING passes too fast to be seen for sure; the others must be,
  # with the check points of the reports: 0 when running, the counter's
  # third value when stop-pending.
  if [[ $states =~ ^\ STOPPED(\ START_PENDING)?\ RUNNING\ STOP_PENDING\ STOPPED$ ]] &&
      [ "$(field RUNNING CHECKPOINT)" = 0x0 ] && [ "$(field STOP_PENDING CHECKPOINT)" = 0x3 ]; then
    pass "sc query shows the states:$states (check points 0 running, 3 stop-pending)"
  else
    fail "sc query shows the states STOPPED, RUNNING, STOP_PENDING, STOPPED" \
      "seen:$states; check points: running $(field RUNNING CHECKPOINT), stop-pending $(field STOP_PENDING CHECKPOINT)"
  fi
  tally "$("${CLIENTS[@]}" free 20 "once the service has stopped (its process ended)")"

  # Removing the running service stops it first.
  if start_service; then
    tally "$("${CLIENTS[@]}" monitor 20)"
    run_option remove -remove
    # "Stopping Pelvorin Service." and a dot for each further second of stop-pending.
    local removed=$'^Stopping Pelvorin Service\\.(\\.+)\r\nPelvorin Service stopped\\.\r\nPelvorin Service removed\\.\r\n\\.$'
    if [[ $(cat "$SVC/remove.out"; echo .) =~ $removed ]]; then
      pass "-remove of the running service prints \"Stopping Pelvorin Service.\", ${#BASH_REMATCH[1]} dot(s), \"stopped.\", \"removed.\""
    else
      fail "-remove of the running service prints \"Stopping Pelvorin Service.\" with dots, \"stopped.\", \"removed.\"" \
        "$(shown remove)"
    fi
  else
    fail "sc start: the service runs again before -remove" "state ${state:-none}"
    run_option remove -remove
  fi

  run_option remove-again -remove
  if grep -qxE 'OpenService failed - .+ \(0x424\)'$'\r' "$SVC/remove-again.out" &&
      [ "$(wc -l <"$SVC/remove-again.out")" -eq 1 ]; then
    pass "-remove again prints \"OpenService failed - ... (0x424)\""
  else
    fail "-remove again prints \"OpenService failed - ... (0x424)\"" "$(shown remove-again)"
  fi

  # The service frame writes only its own failures to the event log.
  if ! grep -q 'err:eventlog' "$WORK/session.err"; then
    pass "the service's runs wrote no event-log record"
  else
    fail "the service's runs wrote no event-log record" "$(grep 'err:eventlog' "$WORK/session.err" | head -n 4)"
  fi
}

# --- The dispatcher outside the service manager ----------------------------
check_dispatcher() {
  # Windows NT (Wine's default): no option means the service dispatcher,
  # which fails in a process that the service manager did not start. The
  # record goes to this process's own standard error.
  (cd "$RUN" && WINEDEBUG=-all,err+eventlog timeout 60 wine "./$EXE_NAME" >nt.out 2>nt.err)
  local usage
  usage=$'Server -install          to install the service\r\n'
  usage+=$'Server -remove           to remove the service\r\n'
  usage+=$'Server -debug <params>   to run as a console app for debugging\r\n'
  usage+=$'\r\nStartServiceCtrlDispatcher being called.\r\n'
  usage+=$'This may take several seconds.  Please wait.\r\n'
  if [ "$(cat "$RUN/nt.out"; echo .)" = "$usage." ]; then
    pass "no option on Windows NT: the five usage lines, no console mode"
  else
    fail "no option on Windows NT: the five usage lines, no console mode" \
      "$(sed 's/\r/\\r/g' "$RUN/nt.out" | paste -sd '|')"
  fi
  local records
  records=$(sed -n 's/^[0-9a-f]*:err:eventlog:[A-Za-z]*  *//p' "$RUN/nt.err" | paste -sd '|')
  if [ "$records" = 'L"PelvorinService error: 1063"|L"StartServiceCtrlDispatcher failed."' ]; then
    pass "the failed dispatcher call is an event-log record: \"PelvorinService error: 1063\", \"StartServiceCtrlDispatcher failed.\""
  else
    fail "the failed dispatcher call is an event-log record: \"PelvorinService error: 1063\", \"StartServiceCtrlDispatcher failed.\"" \
      "records: ${records:-none}"
  fi
}

# --- The version rule ------------------------------------------------------
check_version_rule() {
  # A Windows 95-family system has no service manager: console mode by itself.
  if ! timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d win98 /f >/dev/null 2>&1; then
    fail "the prefix is set to Windows 98"
    return
  fi
  start_server win98
  if wait_for_banner "$RUN/win98.out" 30; then
    pass "no option on Windows 98: console mode"
    tally "$("${CLIENTS[@]}" probe 20 8001)"
  else
    fail "no option on Windows 98: console mode" "first line: $(first_line "$RUN/win98.out")"
  fi
  kill -INT "$server_pid"
  check_stopped win98 "Windows 98"
  timeout 60 wine reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null 2>&1 ||
    fail "the prefix is set back to its default version"
}

check_platform
check_console
check_handover
check_foreground
check_service
check_dispatcher
check_version_rule
echo "Wine checks took $(since "$started") s in all"
finish
