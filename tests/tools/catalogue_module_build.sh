#!/bin/bash
# Builds the catalogue from the installed SELinux headers (checked against
# the installed policy when seinfo is there), generates a module from an
# audit log with it, and builds that module with the e2e script; with
# --install also installs it into a private policy store. Exit 77 = skipped.
# Usage: catalogue_module_build.sh QUORLIN_CATALOGUE QUORLIN_GENERATE MODULE_BUILD_SH AUDIT_LOG [--install]
set -uo pipefail
catalogue_bin=$1 generate_bin=$2 module_build=$3 log=$4 install=${5:-}
headers=/usr/share/selinux/devel/include
if [ ! -f "$log" ]; then
  echo "SKIP: audit log $log is missing"; exit 77
fi
if [ ! -d "$headers" ]; then
  echo "SKIP: $headers is missing (Debian selinux-policy-dev)"; exit 77
fi
work=$(mktemp -d /tmp/quorlin-catalogue-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT

args=(--output "$work/dravik_interface.csv")
type=$(sed -n 's/^SELINUXTYPE=//p' /etc/selinux/config 2>/dev/null | tail -n 1)
policy=$(ls -1 /etc/selinux/"${type:-default}"/policy/policy.* 2>/dev/null | sort -t. -k2 -n | tail -n 1)
if [ -n "$policy" ] && command -v seinfo >/dev/null 2>&1; then args+=(--policy "$policy"); fi
if ! "$catalogue_bin" "${args[@]}" 2> "$work/catalogue.log"; then
  echo "FAIL: the catalogue could not be built:"; cat "$work/catalogue.log"; exit 1
fi
tail -n 3 "$work/catalogue.log"
bash "$module_build" "$generate_bin" "$log" "$work/dravik_interface.csv" $install
