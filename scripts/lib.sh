# shellcheck shell=bash
# What the project's scripts share; each sources it first:
#   . "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"     (from scripts/checks/)
# pass and fail, clean-up steps run on every way out with the logs shown when
# the script failed, temporary folders, and waits that always end.

# The repository's root, wherever the script was started from.
# shellcheck disable=SC2034  # for the scripts that source this file
PELVORIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A check that stops at its first failure calls fail; one that runs all its
# checks and counts them (KEEP_GOING=1 before it sources this file) ends
# with finish.
passed=0
failed=0
pass() {
  echo "PASS: $*"
  passed=$((passed + 1))
}
# fail TEXT [DETAIL]
fail() {
  if [ "${KEEP_GOING:-0}" = 1 ]; then
    echo "FAIL: $1${2:+ ($2)}"
    failed=$((failed + 1))
    return 0
  fi
  echo "FAIL: $1${2:+ ($2)}" >&2
  exit 1
}
finish() {
  echo "$passed passed, $failed failed"
  exit $((failed > 0))
}

# at_exit COMMAND [ARGUMENT...]: runs on every way out, the last one added
# first. Then, if the script failed, its on_failure function, when it has
# one: there it shows its logs. The temporary folders go last.
exit_steps=()
at_exit() { exit_steps=("$(printf '%q ' "$@")" "${exit_steps[@]}"); }
run_exit_steps() {
  local status=$? step
  trap '' INT TERM  # a second signal must not cut the clean-up short
  for step in "${exit_steps[@]}"; do eval "$step" || true; done
  if [ "$status" -ne 0 ] && declare -F on_failure >/dev/null; then on_failure || true; fi
  rm -rf "${TMPDIR:-/tmp}"/pelvorin-*."$$".??????
  exit "$status"
}
trap run_exit_steps EXIT
trap 'exit 130' INT TERM

# folder=$(temp_dir NAME): a new folder pelvorin-NAME.<the script's process
# id>.XXXXXX, removed on the way out (found again by that id, as a command
# substitution cannot tell the script what it made).
temp_dir() { mktemp -d -t "pelvorin-$1.$$.XXXXXX"; }

# stop_process PID: kills PID, if it still runs, and reaps it.
stop_process() {
  [ -n "$1" ] || return 0
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1" 2>/dev/null || true; fi
  wait "$1" 2>/dev/null || true
}
# at_exit stop_process_in VARIABLE: stops the process whose id VARIABLE
# holds at the end, if any.
stop_process_in() { stop_process "${!1:-}"; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# fails after SECONDS.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# wait_for_exit SECONDS PID: waits until process PID has ended.
process_gone() { ! kill -0 "$1" 2>/dev/null; }
wait_for_exit() { wait_for "$1" process_gone "$2"; }

# console_notices FILE: the server's console output without the statistics
# block it prints every pass.
console_notices() { grep -v -e '^TOTAL CLIENTS' -e '^NUM OF' -e '^NUM GATHERING' -e '^POSSIBILE' -e '^$' "$1"; }

# in_own_network: true where this script may run a command in a network
# namespace of its own (unshare -n, as root), where the fixed ports never
# meet another run's.
in_own_network() { command -v ip >/dev/null && unshare -n true 2>/dev/null; }

# enter_own_network "$@": runs the script again in a network namespace of
# its own, with its loopback up, or fails where that is not permitted; the
# copy inside is told by its first argument, --inside.
enter_own_network() {
  if [ "${1:-}" = --inside ]; then
    ip link set lo up
    return 0
  fi
  unshare -n true 2>/dev/null || fail "unshare -n is not permitted: the check needs a network namespace of its own (root)"
  exec unshare -n bash "$0" --inside
}
