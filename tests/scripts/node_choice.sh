#!/usr/bin/env bash
# Which Node.js the page's set-up takes: the system's only when it is 20.19 or later, else the
# pinned copy in .tools/node, else none (setup.sh then fetches one).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/node_tools.sh"

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for recent in v20.19.0 v20.20.2 v21.0.0 v22.12.1 v100.0.0; do
  node_version_is_recent "$recent" || fail "$recent should be recent enough"
done
for old in v18.19.0 v20.18.3 v19.99.0 v8.0.0 20.20.2 "" "v20" "v20.x.1" "node v22.1.0"; do
  ! node_version_is_recent "$old" || fail "'$old' should not count as recent enough"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A node that prints VERSION, and an npm beside it, in DIR.
fake_node() {
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$2" >"$1/node"
  printf '#!/bin/sh\nexit 0\n' >"$1/npm"
  chmod +x "$1/node" "$1/npm"
}
fake_node "$work/old" v18.19.0
fake_node "$work/new" v20.20.2
fake_node "$work/tools/node/bin" v20.20.2
mkdir -p "$work/none"

chosen() { PATH="$1" page_npm "$2" || echo none; }
[[ "$(chosen "$work/old" "$work/none")" == none ]] || fail "an old system node was taken"
[[ "$(chosen "$work/none" "$work/none")" == none ]] || fail "a missing node was taken"
[[ "$(chosen "$work/new" "$work/none")" == "$work/new/npm" ]] || fail "a recent system node was not taken"
[[ "$(chosen "$work/old" "$work/tools")" == "$work/tools/node/bin/npm" ]] ||
  fail "the pinned copy was not taken over an old system node"
fake_node "$work/tools/node/bin" v18.0.0
[[ "$(chosen "$work/old" "$work/tools")" == none ]] || fail "a pinned copy that is too old was taken"

exit "$failed"
