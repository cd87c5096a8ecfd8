#!/bin/bash
# Generates a module with the shared catalogue of the installed headers from
# an audit log, builds it, installs it into a private copy of the policy
# store and checks that the rebuilt policy allows every denied permission
# (tests/e2e/module_build.sh --check). The log is
#   --synthetic SEED  drawn across the installed policy by policy_log.py;
#   --real LOG        a real log as it is, checked against the installed
#                     policy, which sets aside the records it cannot express
#                     (types, classes, permissions it lacks); the check wants
#                     every record it can express allowed;
#   --log LOG         a log taken as it is.
# Exit 77 = skipped.
# Usage: module_install_check.sh QUORLIN_GENERATE MODULE_BUILD_SH CATALOGUE_DIR MODE ARG
set -uo pipefail
gen=$1 module_build=$2 catalogue=$3/dravik_interface.csv mode=$4 arg=$5
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$catalogue" ]; then
  echo "SKIP: no catalogue of the installed headers ($catalogue)"; exit 77
fi
if ! /usr/bin/python3 -c 'import setools' 2>/dev/null; then
  echo "SKIP: needs Debian's python3-setools"; exit 77
fi
. "$here/../../scripts/installed-policy.sh"
policy=$(installed_policy) || { echo "SKIP: no installed binary policy"; exit 77; }

work=$(mktemp -d /tmp/quorlin-install-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$work/audit.log
case "$mode" in
  --synthetic)
    /usr/bin/python3 "$here/policy_log.py" --policy "$policy" --catalogue "$catalogue" --seed "$arg" \
      > "$log" || { echo "FAIL: no synthetic log"; exit 1; } ;;
  --real)
    if [ ! -f "$arg" ]; then echo "SKIP: $arg is missing (no real logs beside the project)"; exit 77; fi
    cp "$arg" "$log" || exit 1
    /usr/bin/python3 "$here/policy_check.py" expressible "$policy" < "$arg" > "$work/expressible.log" || exit 1
    if ! grep -q denied "$work/expressible.log"; then
      echo "SKIP: the installed policy can express no denial record of $arg"; exit 77
    fi
    export QUORLIN_CHECK_LOG=$work/expressible.log ;;
  --log) cp "$arg" "$log" || exit 1 ;;
  *) echo "module_install_check.sh: unknown mode $mode"; exit 64 ;;
esac
# The rules are checked against a copy of the installed policy.
cp "$policy" "$work/policy.bin" || exit 1
QUORLIN_GENERATE_POLICY=$work/policy.bin bash "$module_build" "$gen" "$log" "$catalogue" --check
