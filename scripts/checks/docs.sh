#!/usr/bin/env bash
# Runs the documentation's `run` blocks as a new operator would: in a fresh
# copy of the tree (the committed files with the working tree's changes, no
# build folder), inside a network namespace of its own for the fixed ports,
# with a home folder of its own, page by page in order (scripts/docs.py run).
# Says which blocks ran and how long it took. The pages' other checks (the
# contents, the links, every block's marker) are the ctest test docs_pages.
#
#   bash scripts/checks/docs.sh
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$PELVORIN_ROOT"

[ "${1:-}" = --inside ] || bash scripts/install-deps.sh python3 iproute2 curl git
enter_own_network "$@"

work=$(temp_dir docs-check)
mkdir "$work/tree" "$work/home"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  [ -e "$file" ] && printf '%s\0' "$file"
done | tar --null --files-from=- -cf - | tar -xf - -C "$work/tree"

started=$(date +%s)
HOME=$work/home python3 scripts/docs.py run "$work/tree" --logs "$work/logs" ||
  fail "a command block of the docs failed (above)"
pass "the docs' run blocks, in a fresh tree, in $(($(date +%s) - started)) s"
