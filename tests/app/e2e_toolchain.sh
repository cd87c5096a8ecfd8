#!/bin/bash
# Runs the dialog's toolchain test (green, pink, module_list, remove) with the
# real SELinux devel Makefile and semodule, as root, in a private mount
# namespace: a fixture audit log and temporary copies of the policy store are
# bind-mounted over /var/log/audit, /var/lib/selinux and /etc/selinux, so the
# machine's own log and policy store stay untouched. Exit 77 = skipped.
# Usage: e2e_toolchain.sh APP_E2E_TESTS AUDIT_LOG
# QUORLIN_TEST_SELINUX_ENFORCE names the file whose presence means that
# SELinux is enabled (default /sys/fs/selinux/enforce); a test sets it to a
# stand-in to check the skip.
set -uo pipefail

tests=$1 log=$2
. "$(dirname "$0")/../common/test_lib.sh"

# The dialog's pink button runs the fixed line "semodule -i", which with
# SELinux enabled loads the module into the running kernel, even inside a
# mount namespace. Checked first, before anything else is looked at.
if [ -e "${QUORLIN_TEST_SELINUX_ENFORCE:-/sys/fs/selinux/enforce}" ]; then
  skip "SELinux is enabled on this kernel; installing would change the running policy"
fi
need_private_namespace "the policy store"
for c in mount semodule make; do
  command -v "$c" >/dev/null || skip "$c is missing"
done
[ -f /usr/share/selinux/devel/Makefile ] || skip "/usr/share/selinux/devel/Makefile is missing (selinux-policy-dev)"
[ -d /var/lib/selinux ] && [ -d /etc/selinux ] || skip "no policy store on this machine (selinux-policy-default)"
[ -f "$log" ] || { echo "FAIL: fixture $log is missing"; exit 1; }

work=$(mktemp -d /tmp/quorlin-app-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
copy_policy_store "$work" || exit 1

# Without /var/log/audit there is no mount point for it: a private /var/log
# holding only audit/ stands in, seen inside the namespace alone.
if [ -d /var/log/audit ]; then
  audit_target=/var/log/audit audit_source=$work/log/audit
else
  audit_target=/var/log audit_source=$work/log
fi
mkdir -p "$work/log/audit" && cp "$log" "$work/log/audit/audit.log" || exit 1

mkdir "$work/run" && : > "$work/run/dravik_interface.csv" && : > "$work/run/audit_log_mine_must_be_here" || exit 1

in_private_store "$work" bash -c '
  set -e
  mount --bind "$1" "$2"
  cd "$3"
  exec env QUORLIN_E2E_NAMESPACE=1 "$4"
' _ "$audit_source" "$audit_target" "$work/run" "$tests"
