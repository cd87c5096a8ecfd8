#!/bin/bash
# Runs dialog tests that need mounts of their own: inside a private mount
# namespace, a tiny tmpfs is mounted on a fresh folder whose path the tests
# find in QUORLIN_TEST_PRIVATE_MOUNTS. Nothing is seen outside the namespace,
# and the folder is removed afterwards. Exit 77 = skipped.
# Usage: private_mounts.sh TEST_PROGRAM TEST_FUNCTION...
set -uo pipefail

. "$(dirname "$0")/../common/test_lib.sh"
need_private_namespace

dir=$(mktemp -d /tmp/quorlin-mounts.XXXXXX)
trap 'rmdir "$dir"' EXIT
unshare -m --propagation private bash -c '
  set -e
  mount -t tmpfs -o size=256k,mode=0700 tmpfs "$1"
  export QUORLIN_TEST_PRIVATE_MOUNTS=$1
  shift
  exec "$@"
' _ "$dir" "$@"
