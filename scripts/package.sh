#!/bin/bash
# Builds the Debian package quorlin_<version>_<arch>.deb with CPack from a
# Release build installed under /usr, with Debian's hardening build flags,
# and prints its path.
# Installs what the build needs first, unless --no-deps is given.
# Usage: bash scripts/package.sh [--no-deps] [BUILD_DIR]   (default: ./build-deb)
set -euo pipefail
deps=1
if [ "${1:-}" = --no-deps ]; then deps=0; shift; fi
build=${1:-}
[ -z "$build" ] || build=$(realpath -m -- "$build")
cd "$(dirname "$0")/.."
build=${build:-$PWD/build-deb}

[ $deps -eq 0 ] || bash scripts/deps.sh
mkdir -p "$build"

# The flags Debian builds its own packages with (fortified, stack protector,
# full RELRO, bind now), less -g: the programs are stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DQUORLIN_BUILD_APP=ON -DQUORLIN_BUILD_TESTS=OFF > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" > "$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
rm -f "$build"/quorlin_*.deb
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
ls "$build"/quorlin_*.deb
