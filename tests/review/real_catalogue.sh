#!/bin/bash
# Builds the interface catalogue of the installed headers, checked against
# the installed binary policy, into DIR/dravik_interface.csv (for the review
# tests that share it). Exit 77: skipped.
# Usage: real_catalogue.sh QUORLIN_CATALOGUE DIR
set -uo pipefail
catalogue=$1 dir=$2
headers=/usr/share/selinux/devel/include
if [ ! -d "$headers" ]; then echo "SKIP: $headers is missing (selinux-policy-dev)"; exit 77; fi
. "$(dirname "$0")/../../scripts/installed-policy.sh"
policy=$(installed_policy) || { echo "SKIP: no installed binary policy"; exit 77; }
rm -rf "$dir" && mkdir -p "$dir" || exit 1
"$catalogue" --output "$dir/dravik_interface.csv" --policy "$policy" 2> "$dir/catalogue.log" || {
  echo "FAIL: the catalogue could not be built:"; cat "$dir/catalogue.log"; exit 1; }
tail -n 3 "$dir/catalogue.log"
