#!/bin/bash
# Builds the interface catalogue of the installed headers, checked against
# the installed binary policy, into DIR/dravik_interface.csv (for the review
# tests that share it). Exit 77: skipped.
# Usage: real_catalogue.sh QUORLIN_CATALOGUE DIR
set -uo pipefail
catalogue=$1 dir=$2
headers=/usr/share/selinux/devel/include
if [ ! -d "$headers" ]; then echo "SKIP: $headers is missing (selinux-policy-dev)"; exit 77; fi
if ! command -v seinfo >/dev/null; then echo "SKIP: seinfo (setools) is missing"; exit 77; fi
type=$(sed -n 's/^SELINUXTYPE=//p' /etc/selinux/config 2>/dev/null | tail -n 1)
policy=$(ls -1 /etc/selinux/"${type:-default}"/policy/policy.* 2>/dev/null | sort -t. -k2 -n | tail -n 1)
if [ -z "$policy" ]; then echo "SKIP: no installed binary policy"; exit 77; fi
rm -rf "$dir" && mkdir -p "$dir" || exit 1
"$catalogue" --output "$dir/dravik_interface.csv" --policy "$policy" 2> "$dir/catalogue.log" || {
  echo "FAIL: the catalogue could not be built:"; cat "$dir/catalogue.log"; exit 1; }
tail -n 3 "$dir/catalogue.log"
