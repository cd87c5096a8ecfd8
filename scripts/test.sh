#!/bin/bash
# Builds everything and runs every test. Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The generator tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
bash scripts/test-sanitize.sh

# A short fuzzing run of every target (any crash, hang or report fails).
bash scripts/fuzz.sh 30
