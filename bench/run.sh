#!/bin/bash
# Benchmark: builds quorlin-generate and the dialog benchmark (Release,
# build-bench), makes synthetic audit logs and times, on each, a full
# generator run (empty working log), a second run on the unchanged log and
# `grep -c denied`: the standard logs of 10k, 100k and 1M lines (also against
# `audit2allow -i` and `audit2allow -R -i`), the diverse logs of 300k and 1M
# lines with many distinct denials, and the 1M diverse log with a 6000-line
# catalogue that mentions one type everywhere; then the dialog's green button
# on the 1M diverse logs (as root, in a private mount namespace); then the
# review of the real logs of ../shared/real-logs and of the 1M diverse log,
# and quorlin-catalogue against sepolgen-ifgen (bench/review_bench.py).
# Prints Markdown tables and writes them to bench/RESULTS.md.
#
# --baseline REV also builds the git revision REV (in the temporary work
# folder) and times it on the same logs in the same run, as "before"; its
# modules must be byte for byte the same.
# Usage: bash bench/run.sh [--sizes N,N,...] [--diverse-sizes N,N] [--cases standard,diverse,one-type]
#                          [--no-1m-audit2allow] [--baseline REV] [--repeat N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUORLIN_BENCH_BUILD:-$root/build-bench}
extra=()
baseline=
while [ $# -gt 0 ]; do
  case $1 in
    --sizes|--diverse-sizes|--cases|--repeat) extra+=("$1" "$2"); shift 2 ;;
    --no-1m-audit2allow) extra+=(--audit2allow-max 999999); shift ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--sizes N,N,...] [--diverse-sizes N,N] [--cases LIST] [--no-1m-audit2allow] [--baseline REV] [--repeat N]" >&2; exit 64 ;;
  esac
done

for tool in audit2allow sepolgen-ifgen python3 grep; do
  command -v $tool >/dev/null || { echo "bench: $tool is missing (policycoreutils-python-utils, python3-sepolgen)" >&2; exit 1; }
done
# audit2allow -p reads the policy that quorlin-catalogue checks against.
. scripts/installed-policy.sh
policy=$(installed_policy) || { echo "bench: no installed binary policy (selinux-policy-default)" >&2; exit 1; }

# Builds quorlin-generate, quorlin-catalogue and quorlin-dialog-bench of the
# source tree $1 in $2.
build_tree() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_APP=ON -DQUORLIN_BUILD_BENCH=ON \
    -DQUORLIN_BUILD_TESTS=OFF > /dev/null
  local targets=(quorlin-generate quorlin-dialog-bench)
  # (grep reads it all: with pipefail, a grep -q that stops early fails the pipe.)
  if ninja -C "$2" -t targets all 2>/dev/null | grep '^quorlin-catalogue:' > /dev/null; then
    targets+=(quorlin-catalogue)
  fi
  cmake --build "$2" -j 4 --target "${targets[@]}" > /dev/null
}
build_tree . "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

base_args=()
if [ -n "$baseline" ]; then
  rev=$(git rev-parse --short "$baseline")
  mkdir "$work/baseline-src"
  git archive "$rev" | tar -x -C "$work/baseline-src"
  # The dialog benchmark of this tree, built on the earlier dialog library.
  rm -rf "$work/baseline-src/bench"
  cp -r bench "$work/baseline-src/bench"
  [ -f "$work/baseline-src/cmake/warnings.cmake" ] ||
    { mkdir -p "$work/baseline-src/cmake" && cp cmake/warnings.cmake "$work/baseline-src/cmake/"; }
  grep -q 'add_subdirectory(bench)' "$work/baseline-src/CMakeLists.txt" ||
    printf 'if(QUORLIN_BUILD_APP)\n  add_subdirectory(bench)\nendif()\n' >> "$work/baseline-src/CMakeLists.txt"
  build_tree "$work/baseline-src" "$work/baseline-build"
  base_args=(--baseline-generate "$work/baseline-build/tools/generate/quorlin-generate"
             --baseline-dialog-bench "$work/baseline-build/bench/quorlin-dialog-bench"
             --baseline-note "revision $rev")
fi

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
  --catalogue-note "$note" --work "$work" --policy "$policy" --interface-info "$work/interface_info" \
  --dialog-bench "$build/bench/quorlin-dialog-bench" --results bench/RESULTS.md "${base_args[@]}" "${extra[@]}"

# The review of the real logs and of the diverse 1,000,000-line log, and the
# catalogue build against sepolgen-ifgen (appended to bench/RESULTS.md).
review_base=()
if [ -n "$baseline" ]; then
  review_base=(--baseline-generate "$work/baseline-build/tools/generate/quorlin-generate"
               --baseline-catalogue "$work/baseline-build/tools/catalogue/quorlin-catalogue"
               --baseline-note "revision $rev")
fi
if [ -n "$catalogue_bin" ] && [ -d "$root/../shared/real-logs" ]; then
  python3 bench/review_bench.py --generate "$build/tools/generate/quorlin-generate" --catalogue-bin "$catalogue_bin" \
    --catalogue "$work/catalogue.csv" --real-logs "$root/../shared/real-logs" --diverse-log "$work/diverse-1000000.log" \
    --policy "$policy" --work "$work/review" --results bench/RESULTS.md "${review_base[@]}"
else
  echo "bench: no quorlin-catalogue or no ../shared/real-logs: the review is not timed" >&2
fi
