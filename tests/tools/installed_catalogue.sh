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
