#!/bin/bash
# Checks the guard of e2e_toolchain.sh with a stand-in for the SELinux state
# (this machine's kernel may have SELinux disabled): where the enforce file
# exists the script skips before it looks at anything else, and where it is
# absent the script goes on (here to its check of the missing fixture).
# Usage: toolchain_skip.sh E2E_TOOLCHAIN_SCRIPT
set -uo pipefail

script=$1
tmp=$(mktemp -d /tmp/quorlin-skip.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
echo 1 > "$tmp/enforce"
fail=0

out=$(QUORLIN_TEST_SELINUX_ENFORCE=$tmp/enforce bash "$script" "$tmp/no-tests" "$tmp/no-log" 2>&1)
rc=$?
if [ $rc -ne 77 ] || [[ $out != "SKIP: SELinux is enabled"* ]]; then
  echo "FAIL: with SELinux enabled the script did not skip first (exit $rc):"; echo "$out"; fail=1
fi

out=$(QUORLIN_TEST_SELINUX_ENFORCE=$tmp/absent bash "$script" "$tmp/no-tests" "$tmp/no-log" 2>&1)
rc=$?
if [[ $out == *"SELinux is enabled"* ]]; then
  echo "FAIL: with SELinux disabled the script still skipped for it (exit $rc):"; echo "$out"; fail=1
fi
[ $fail -eq 0 ] && echo "the toolchain test skips exactly where SELinux is enabled"
exit $fail
