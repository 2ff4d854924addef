#!/usr/bin/env bash
# The build's copy of server.cfg beside the server: made when missing, never
# overwritten once edited, following the default only while unedited, and a
# changed default said once.
#   default-settings-test.sh SCRIPT     (cmake/DefaultSettings.cmake)
set -euo pipefail
KEEP_GOING=1
# shellcheck source=../../scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
script=$(realpath "$1")
work=$(temp_dir default-settings)
cd "$work"

# Runs the build step; its output goes to "said".
build() { "${CMAKE:-cmake}" -DSOURCE=default.cfg -DTARGET=copy.cfg -DRECORD=record -P "$script" >said 2>&1 || { cat said; exit 1; }; }
expect() {  # what the copy holds, whether the build spoke, and the case's name
  local holds=$1 speaks=$2 name=$3
  if [ "$(cat copy.cfg)" != "$holds" ]; then
    fail "$name: the copy holds \"$(cat copy.cfg)\", not \"$holds\""
  elif [ "$speaks" = said ] && ! grep -q 'copy.cfg is kept as it is' said; then
    fail "$name: the build did not say the copy was kept"
  elif [ "$speaks" = silent ] && [ -s said ]; then
    fail "$name: the build said: $(cat said)"
  else
    pass "$name"
  fi
}

echo one >default.cfg
build; expect one silent "no copy: the default is copied"
build; expect one silent "an unedited copy, the same default: left alone"
echo two >default.cfg
build; expect two silent "an unedited copy follows a changed default"
echo mine >copy.cfg
build; expect mine silent "an edited copy, the same default: kept"
echo three >default.cfg
build; expect mine said "an edited copy, a changed default: kept, and said"
build; expect mine silent "said once only"
echo mine-too >copy.cfg
echo four >default.cfg
rm record
build; expect mine-too said "a copy of unknown origin (a build folder from before): kept, and said"
echo four >copy.cfg
echo five >default.cfg
build; expect five silent "recorded again: an unedited copy follows the next default"

finish
