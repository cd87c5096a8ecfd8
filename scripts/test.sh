#!/bin/bash
# Builds everything and runs every test: the suite, the sanitizer build and
# a short fuzzing run, then the install of the Debian package in fresh
# Debian chroots (test label package-chroot; it needs the archive and takes
# some minutes more). Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE package-chroot

# The generator tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
bash scripts/test-sanitize.sh

# A short fuzzing run of every target (any crash, hang or report fails).
bash scripts/fuzz.sh 30

# The package installed as an administrator would, with and without
# Recommends, in minimal Debian chroots made with debootstrap.
ctest --test-dir build --output-on-failure -L package-chroot
