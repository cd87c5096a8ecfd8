#!/bin/bash
# Builds the catalogue of the installed SELinux headers once for the tests
# that use it, checked against the installed policy as quorlin-catalogue
# does by default: OUTDIR/dravik_interface.csv and its report OUTDIR/report.txt.
# Exit 77 = skipped.
# Usage: installed_catalogue.sh QUORLIN_CATALOGUE OUTDIR
set -uo pipefail
catalogue_bin=$1 out=$2
headers=/usr/share/selinux/devel/include
rm -rf "$out"
if [ ! -d "$headers" ]; then
  echo "SKIP: $headers is missing (Debian selinux-policy-dev)"; exit 77
fi
mkdir -p "$out" || exit 1
if ! "$catalogue_bin" --output "$out/dravik_interface.csv" 2> "$out/report.txt"; then
  echo "FAIL: the catalogue could not be built:"; cat "$out/report.txt"; rm -f "$out/dravik_interface.csv"; exit 1
fi
grep -v '^quorlin-catalogue: expanded' "$out/report.txt"
if [ -f /etc/selinux/config ] && grep -q 'NOT checked' "$out/report.txt"; then
  echo "FAIL: an installed policy is there, but the catalogue was not checked against it"; exit 1
fi
# Its stamp names the policy it was checked against and holds its size and hash.
stamp=$out/dravik_interface.csv.stamp
. "$(dirname "$0")/../../scripts/installed-policy.sh"
policy=$(installed_policy) || policy=
value() { sed -n "s/^$1 //p" "$stamp"; }
[ "$(value version)" = "$("$catalogue_bin" --version | cut -d' ' -f2)" ] || { echo "FAIL: stamp version: $(cat "$stamp")"; exit 1; }
if [ -n "$policy" ] && [ "$(value policy)" != "$policy" ]; then echo "FAIL: the stamp does not name $policy: $(cat "$stamp")"; exit 1; fi
[ "$(value size)" = "$(stat -c %s "$out/dravik_interface.csv")" ] || { echo "FAIL: stamp size: $(cat "$stamp")"; exit 1; }
[ "$(value sha256)" = "$(sha256sum < "$out/dravik_interface.csv" | cut -c1-64)" ] || { echo "FAIL: stamp hash: $(cat "$stamp")"; exit 1; }
echo "stamp: $(tr '\n' ' ' < "$stamp")"
