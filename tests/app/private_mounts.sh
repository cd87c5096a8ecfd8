#!/bin/bash
# Runs dialog tests that need mounts of their own: inside a private mount
# namespace, a tiny tmpfs is mounted on a fresh folder whose path the tests
# find in QUORLIN_TEST_PRIVATE_MOUNTS. Nothing is seen outside the namespace,
# and the folder is removed afterwards. Exit 77 = skipped.
# Usage: private_mounts.sh TEST_PROGRAM TEST_FUNCTION...
set -uo pipefail

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace here (unshare -m failed)"

dir=$(mktemp -d /tmp/quorlin-mounts.XXXXXX)
trap 'rmdir "$dir"' EXIT
unshare -m --propagation private bash -c '
  set -e
  mount -t tmpfs -o size=256k,mode=0700 tmpfs "$1"
  export QUORLIN_TEST_PRIVATE_MOUNTS=$1
  shift
  exec "$@"
' _ "$dir" "$@"
