#!/usr/bin/env bash
# Runs shellcheck on every shell script of the repository: the *.sh files and
# whatever else git holds that starts with a shell's #! line (.ci/run, the
# package's maintainer scripts). A finding left in place is explained where
# it stands, with a directive and its reason.
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"
command -v shellcheck >/dev/null || fail "shellcheck is missing: bash scripts/install-deps.sh shellcheck"
scripts=()
while IFS= read -r -d '' file; do
  case "$file" in
    *.sh) scripts+=("$file") ;;
    *) if head -n 1 "$file" | grep -qE '^#!.*[/ ](ba|da)?sh$'; then scripts+=("$file"); fi ;;
  esac
done < <(git ls-files -z)
shellcheck --external-sources "${scripts[@]}"
pass "shellcheck: ${#scripts[@]} scripts, no findings"
