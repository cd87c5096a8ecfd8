#!/bin/bash
# Generates a module from an audit log with quorlin-generate and builds it
# with the real SELinux devel Makefile. With --install, also installs it into
# a private copy of the policy store (private mount namespace, semodule -n so
# that no policy is ever loaded into the kernel) and checks that semodule
# lists it. With --check, also checks with setools that the store's rebuilt
# policy allows every permission that the log denies, and reports the rules
# that the module added. Exit 77 = skipped.
# Usage: module_build.sh QUORLIN_GENERATE AUDIT_LOG [CATALOGUE] [--install|--check]
# $QUORLIN_GENERATE_POLICY names the binary policy quorlin-generate checks
# the rules against (none when unset); $QUORLIN_CHECK_LOG the log whose
# denials --check wants allowed (AUDIT_LOG when unset).
set -uo pipefail

gen=$1 log=$2 catalogue=${3:-} mode=${4:-}
case "$catalogue" in --install|--check) mode=$catalogue catalogue= ;; esac
install=0 check=0
case "$mode" in
  --install) install=1 ;;
  --check) install=1 check=1 ;;
  "") ;;
  *) echo "module_build.sh: unknown option $mode"; exit 64 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
checker=$here/../tools/policy_check.py

makefile=/usr/share/selinux/devel/Makefile
if [ ! -f "$makefile" ]; then
  echo "SKIP: $makefile is missing (Debian selinux-policy-dev)"; exit 77
fi
if [ ! -f "$log" ]; then
  echo "SKIP: audit log $log is missing"; exit 77
fi

work=$(mktemp -d /tmp/quorlin-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
if [ -n "$catalogue" ]; then cp "$catalogue" dravik_interface.csv; else : > dravik_interface.csv; fi
: > audit_log_mine_must_be_here

if [ -n "${QUORLIN_GENERATE_POLICY:-}" ]; then policy_args=(--policy "$QUORLIN_GENERATE_POLICY"); else policy_args=(--no-policy); fi
if ! "$gen" "${policy_args[@]}" --audit-log "$log" > generated.out; then
  echo "FAIL: quorlin-generate failed"; exit 1
fi
if ! grep -q '^module my_policy_by_quorlin 1.0.0;$' my_policy_by_quorlin.te; then
  echo "FAIL: no module was generated:"; cat my_policy_by_quorlin.te; exit 1
fi
if ! make -f "$makefile" > build.log 2>&1 || [ ! -f my_policy_by_quorlin.pp ]; then
  echo "FAIL: the generated module does not build:"; cat build.log; head -c 200000 my_policy_by_quorlin.te | cat -n
  exit 1
fi
echo "built my_policy_by_quorlin.pp ($(wc -l < my_policy_by_quorlin.te) lines) from $(grep -c denied "$log") denial lines"

[ $install -eq 1 ] || exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v semodule >/dev/null || ! command -v unshare >/dev/null; then
  echo "SKIP: installing needs root, semodule and unshare"; exit 77
fi
if [ ! -d /var/lib/selinux ] || [ ! -d /etc/selinux ]; then
  echo "SKIP: no policy store on this machine (selinux-policy-default)"; exit 77
fi
if [ $check -eq 1 ] && ! /usr/bin/python3 -c 'import setools' 2>/dev/null; then
  echo "SKIP: checking the installed module needs Debian's python3-setools"; exit 77
fi
# The binary policy of the configured type in a copy of /etc/selinux.
. "$here/../../scripts/installed-policy.sh"
. "$here/../common/test_lib.sh"
copy_policy_store "$work" || exit 1
base=$(installed_policy store-etc)
if [ $check -eq 1 ]; then
  if [ -z "$base" ]; then echo "SKIP: no binary policy in /etc/selinux"; exit 77; fi
  cp "$base" base.policy || exit 1
fi
in_private_store "$work" bash -c '
  set -e
  cd "$1"
  # -n: no reload. The store is a private copy, and with SELinux enabled a
  # reload would load the module into the running kernel.
  semodule -n -i my_policy_by_quorlin.pp
  semodule -l | grep -qx my_policy_by_quorlin
' _ "$work" > install.log 2>&1
rc=$?
if [ $rc -ne 0 ]; then
  if grep -qi "unshare" install.log; then echo "SKIP: no private mount namespace here"; cat install.log; exit 77; fi
  echo "FAIL: the module does not install:"; cat install.log; exit 1
fi
echo "installed and listed my_policy_by_quorlin in a private policy store"

[ $check -eq 1 ] || exit 0
rebuilt=$(installed_policy store-etc)
if ! /usr/bin/python3 "$checker" allowed "${QUORLIN_CHECK_LOG:-$log}" base.policy "$rebuilt"; then
  echo "FAIL: the installed module does not allow every denied permission"; exit 1
fi
