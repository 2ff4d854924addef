#!/usr/bin/env bash
# Cross-compiles the Windows executable into build-windows/ and smoke-tests it
# under Wine in a throwaway prefix: console mode with a four-player session
# over loopback and Ctrl+C, and the Windows 95 version rule.
# Needs: g++-mingw-w64-x86-64-win32 wine wine64 cmake ninja-build python3.
# Prints PASS/FAIL lines, ends with "N passed, M failed", and exits non-zero
# on any failure. Every wait is bounded.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$ROOT/build-windows
CLIENTS=(python3 "$ROOT/tools/wine-check-clients.py")
EXE_NAME=pelvorin-server.exe

passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1${2:+ ($2)}"; failed=$((failed + 1)); }
# Counts the PASS/FAIL lines that a client run printed.
tally() {
  local out=$1
  echo "$out"
  passed=$((passed + $(grep -c '^PASS: ' <<<"$out")))
  failed=$((failed + $(grep -c '^FAIL: ' <<<"$out")))
}
finish() {
  echo "$passed passed, $failed failed"
  exit $((failed > 0))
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
if cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DPELVORIN_WERROR=ON >"$build_log" 2>&1 &&
    cmake --build "$BUILD_DIR" >>"$build_log" 2>&1; then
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
WINEPREFIX=$(mktemp -d -t pelvorin-wine.XXXXXX)
export WINEPREFIX
WORK=$(mktemp -d -t pelvorin-wine-run.XXXXXX)
server_pid=""

cleanup() {
  trap '' INT TERM  # a second signal must not cut the clean-up short
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid" 2>/dev/null; fi
  # Debian's wineserver keeps its socket folder in $TMPDIR/wine-XXXXXX and
  # names it in the prefix; it outlives the server.
  local socket_dir
  socket_dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
  # Ends the Wine session of this prefix only.
  timeout 20 wineserver -k >/dev/null 2>&1
  [[ $socket_dir =~ ^wine-[A-Za-z0-9]{6}$ ]] && rm -rf "${TMPDIR:-/tmp}/$socket_dir"
  rm -rf "$WINEPREFIX" "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

t=$(now)
# Debian's wineserver ends the session as soon as no program runs: keep one
# server for the whole script. The session's first process (wineboot) holds
# the standard error on which Wine's event log writes its records.
timeout 20 wineserver -k >/dev/null 2>&1
timeout 20 wineserver -p >/dev/null 2>&1
if WINEDEBUG=-all,err+eventlog timeout 180 wine wineboot -i >"$WORK/wineboot.out" 2>"$WORK/session.err" &&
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
cp "$EXE" "$ROOT/server.cfg" "$RUN/"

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

# --- The version rule ------------------------------------------------------
check_version_rule() {
  # Windows NT (Wine's default): no option means the service dispatcher.
  (cd "$RUN" && timeout 60 wine "./$EXE_NAME" >nt.out 2>nt.err)
  if grep -qxF $'StartServiceCtrlDispatcher being called.\r' "$RUN/nt.out" &&
      ! grep -q 'Debug/Win95' "$RUN/nt.out"; then
    pass "no option on Windows NT: the usage lines, no console mode"
  else
    fail "no option on Windows NT: the usage lines, no console mode" "first line: $(first_line "$RUN/nt.out")"
  fi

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

check_console
check_version_rule
echo "Wine checks took $(since "$started") s in all"
finish
