#!/bin/bash
# quorlin-generate: exit statuses, standard output and options.
# Usage: generate_cli.sh QUORLIN_GENERATE FIXTURE_DIR
set -u
gen=$1 fixtures=$2
fail=0
work=$(mktemp -d /tmp/quorlin-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

expect() {  # expect NAME STATUS EXPECTED_STDOUT_FILE -- ARGS...
  local name=$1 status=$2 want=$3; shift 4
  "$gen" "$@" > out 2> err
  local rc=$?
  if [ "$rc" != "$status" ]; then echo "FAIL $name: status $rc, wanted $status"; cat err; fail=1; return; fi
  if [ -n "$want" ] && ! cmp -s out "$want"; then echo "FAIL $name: output differs"; diff out "$want" | head; fail=1; return; fi
  echo "ok   $name"
}

printf 'dravik_interface.csv is missing!!\n' > missing.txt
printf 'There is no line in this log or not running auditd.\n' > noline.txt
: > empty.log

expect "missing catalogue" 1 missing.txt -- --audit-log "$fixtures/audit_buildable.log"
: > dravik_interface.csv
expect "empty audit log" 2 noline.txt -- --audit-log empty.log
expect "missing audit log" 2 noline.txt -- --audit-log "$work/none.log"
expect "module" 0 "$fixtures/audit_buildable.te" -- --audit-log "$fixtures/audit_buildable.log"
cmp -s my_policy_by_quorlin.te "$fixtures/audit_buildable.te" || { echo "FAIL module file differs from stdout"; fail=1; }
# The fixture's denials are from 2023: none is in the last 30 minutes.
rm -f audit_log_mine_must_be_here
expect "last 30 minutes" 0 "" -- --audit-log="$fixtures/audit_buildable.log" --last-30-minutes
if grep -q '^allow ' out; then echo "FAIL old denials made rules in the 30-minute window"; fail=1; fi
grep -q '^require {$' out || { echo "FAIL no module frame in the 30-minute window"; fail=1; }
expect "bad option" 64 "" -- --frobnicate
[ -s err ] || { echo "FAIL no message for a bad option"; fail=1; }
expect "missing option value" 64 "" -- --audit-log
expect "help" 0 "" -- --help
grep -q -- '--last-30-minutes' out || { echo "FAIL help does not list the options"; fail=1; }
expect "version" 0 "" -- --version
grep -q '2.12' out || { echo "FAIL no version"; fail=1; }
mkdir -p dirmodule && cd dirmodule && : > dravik_interface.csv && mkdir my_policy_by_quorlin.te
expect "module file is a directory" 73 "" -- --audit-log "$fixtures/audit_buildable.log"
exit $fail
