#!/bin/bash
# Builds the generator and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan and runs the generator and review
# tests there.
# Any sanitizer report fails the run (a leak, an invalid access, undefined
# behaviour).
# Usage: bash scripts/test-sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
build=build-asan

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORLIN_SANITIZE=ON -DQUORLIN_BUILD_APP=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The tests also run the headless program, so it is built with the sanitizers too.
cmake --build "$build" -j "$jobs" --target generator_tests review_tests quorlin-generate
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^(generator|review)$'
