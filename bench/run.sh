#!/bin/bash
# Benchmark: builds quorlin-generate (Release, build-bench), makes synthetic
# audit logs of 10k, 100k and 1M lines and times, on each, a full generator
# run (empty working log, catalogue from the installed reference policy
# headers), a second run on the unchanged log, `grep -c denied`, and
# `audit2allow -i` and `audit2allow -R -i`. Prints a Markdown table and writes
# it to bench/RESULTS.md.
# Usage: bash bench/run.sh [--sizes 10000,100000,1000000] [--no-1m-audit2allow]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUORLIN_BENCH_BUILD:-$root/build-bench}
sizes=10000,100000,1000000
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --no-1m-audit2allow) extra+=(--audit2allow-max 999999); shift ;;
    *) echo "usage: bench/run.sh [--sizes N,N,...] [--no-1m-audit2allow]" >&2; exit 64 ;;
  esac
done

for tool in audit2allow sepolgen-ifgen python3 grep; do
  command -v $tool >/dev/null || { echo "bench: $tool is missing (policycoreutils-python-utils, python3-sepolgen)" >&2; exit 1; }
done
policy=$(ls /etc/selinux/*/policy/policy.* 2>/dev/null | head -1)
[ -n "$policy" ] || { echo "bench: no binary policy under /etc/selinux (selinux-policy-default)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_APP=OFF -DQUORLIN_BUILD_TESTS=OFF > /dev/null
targets=(quorlin-generate)
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^quorlin-catalogue:'; then
  targets+=(quorlin-catalogue)
fi
cmake --build "$build" --target "${targets[@]}" > /dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

catalogue_bin=$(find "$build/tools" -name quorlin-catalogue -type f -perm -u+x 2>/dev/null | head -1)
if [ -n "$catalogue_bin" ] && (cd "$work" && "$catalogue_bin" --output "$work/catalogue.csv" > "$work/catalogue.out" 2>&1); then
  note="$(wc -l < "$work/catalogue.csv") lines from the installed headers (quorlin-catalogue)"
else
  : > "$work/catalogue.csv"
  note="EMPTY (quorlin-catalogue not available), so no interface matching is measured"
  echo "bench: quorlin-catalogue is not available; using an empty catalogue" >&2
fi

# Interface database for audit2allow -R, kept out of /var/lib/sepolgen.
sepolgen-ifgen -o "$work/interface_info" -i /usr/share/selinux/devel/include > "$work/ifgen.log" 2>&1 ||
  { echo "bench: sepolgen-ifgen failed:" >&2; tail "$work/ifgen.log" >&2; exit 1; }

python3 bench/bench.py --generate "$build/tools/generate/quorlin-generate" --catalogue "$work/catalogue.csv" \
  --catalogue-note "$note" --work "$work" --sizes "$sizes" --policy "$policy" \
  --interface-info "$work/interface_info" --results bench/RESULTS.md "${extra[@]}"
