#!/bin/bash
# The checks of policy_check.py can fail: a policy without the module does
# not allow what the log denies, and records the policy cannot express are
# set aside while the others are kept. Exit 77 = skipped.
# Usage: policy_check_selftest.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/installed-policy.sh"
policy=$(installed_policy)
if [ -z "$policy" ] || ! /usr/bin/python3 -c 'import setools' 2>/dev/null; then
  echo "SKIP: needs an installed binary policy and Debian's python3-setools"; exit 77
fi
work=$(mktemp -d /tmp/quorlin-policy-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0

avc() { # DOMAIN TARGET CLASS PERMS
  echo "type=AVC msg=audit(1700000000.100:1): avc:  denied  { $4 } for  pid=1 comm=\"x\" scontext=system_u:system_r:$1:s0 tcontext=system_u:object_r:$2:s0 tclass=$3 permissive=0"
}
{
  echo "type=DAEMON_START msg=audit(1700000000.000:1): op=start"
  avc httpd_t shadow_t file "read write"
  avc httpd_t no_such_type_t file read
  avc httpd_t etc_t no_such_class read
  avc httpd_t etc_t file no_such_permission
  echo 'type=AVC msg=audit(1700000000.100:2): avc:  denied  { open } for  pid=1 comm=x scontext=system_u:system_r:my_container.process:s0 tcontext=system_u:object_r:etc_t:s0 tclass=file permissive=0'
} > "$work/mixed.log"

/usr/bin/python3 "$here/policy_check.py" expressible "$policy" < "$work/mixed.log" > "$work/kept.log" 2> "$work/expressible.err"
if [ "$(grep -c denied "$work/kept.log")" != 1 ] || ! grep -q 'shadow_t' "$work/kept.log" ||
   ! grep -q DAEMON_START "$work/kept.log" || ! grep -q 'set aside 4' "$work/expressible.err"; then
  echo "FAIL: expressible kept the wrong records:"; cat "$work/kept.log" "$work/expressible.err"; fail=1
fi

/usr/bin/python3 "$here/policy_check.py" allowed "$work/kept.log" "$policy" "$policy" > "$work/allowed.out" 2>&1
rc=$?
if [ $rc -ne 1 ] || ! grep -q 'allow httpd_t shadow_t:file { write };' "$work/allowed.out" ||
   ! grep -q '0 of 2 denied permissions allowed' "$work/allowed.out"; then
  echo "FAIL: allowed did not report what the policy lacks (exit $rc):"; cat "$work/allowed.out"; fail=1
fi
[ $fail -eq 0 ] && echo "policy_check.py finds what a policy does not allow and what it cannot express"
exit $fail
