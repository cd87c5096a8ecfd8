#!/bin/bash
# Builds the libFuzzer targets (fuzz/) with clang, ASan and UBSan in build-fuzz
# and runs each target for SECONDS (default 30), all at once. Fails when any
# target reports a crash, a hang (an input that takes more than 10 s), a leak,
# a sanitizer error or runs out of memory; the input is then kept in
# build-fuzz/artifacts/. Inputs that reach new code are kept in
# build-fuzz/corpus/<target>/ for later runs; the seeds in fuzz/corpus/ are
# only read.
# Usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(denial_parser catalogue_readers generator_run review_readers rule_stages)
build=$root/build-fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (Debian clang, libclang-rt-14-dev)" >&2
  exit 1
fi

mkdir -p "$build"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  "$build/fuzz_$t" "$build/corpus/$t" "fuzz/corpus/$t" \
    -dict=fuzz/quorlin.dict -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 > "$build/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log=$build/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|FUZZ CHECK FAILED' "$log"; then
    failed=1
    echo "fuzz $t: FAILED (exit $rc) after ${runs:-?} runs; log $log"
    grep -E 'ERROR:|runtime error:|FUZZ CHECK FAILED|Test unit written|SUMMARY' "$log" | head -20 || true
  else
    echo "fuzz $t: ok, ${runs:-?} runs in ${secs} s"
  fi
done
exit $failed
