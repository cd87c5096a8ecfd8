#!/bin/bash
# A module generated from audit records whose file and command names hold m4
# and pattern text builds with the real devel Makefile, and building it runs
# nothing that the names hold: no m4 text reaches the module, and the
# syscmd payload (which would create ./pwned) never runs. Exit 77 = skipped.
# Usage: hostile_build.sh QUORLIN_GENERATE AUDIT_LOG
set -uo pipefail
gen=$1 log=$2

makefile=/usr/share/selinux/devel/Makefile
if [ ! -f "$makefile" ]; then
  echo "SKIP: $makefile is missing (Debian selinux-policy-dev)"; exit 77
fi
work=$(mktemp -d /tmp/quorlin-hostile.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: > dravik_interface.csv

if ! "$gen" --no-policy --audit-log "$log" > generated.out 2> generated.err; then
  echo "FAIL: quorlin-generate failed:"; cat generated.err; exit 1
fi
fail=0
for text in syscmd pwned changequote define "(" '`' '$'; do
  if grep -qF -- "$text" my_policy_by_quorlin.te; then
    echo "FAIL: the module holds \"$text\" from a record:"; grep -nF -- "$text" my_policy_by_quorlin.te; fail=1
  fi
done
if ! make -f "$makefile" > build.log 2>&1 || [ ! -f my_policy_by_quorlin.pp ]; then
  echo "FAIL: the module does not build:"; cat build.log; cat -n my_policy_by_quorlin.te; exit 1
fi
if [ -e pwned ] || [ -e tmp/pwned ]; then
  echo "FAIL: building the module ran a command from a record"; fail=1
fi
[ $fail -eq 0 ] && echo "built my_policy_by_quorlin.pp from $(grep -c denied "$log") hostile denial lines; nothing of their names in it"
exit $fail
