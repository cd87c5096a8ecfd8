#!/bin/bash
# Builds quorlin, prepares a working directory and starts the dialog there.
# Without a display the headless generator runs instead and prints the module.
# Usage: bash scripts/run.sh [WORKDIR]   (default: ./workdir)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
workdir=${1:-$root/workdir}

bash scripts/deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_BUILD_TESTS=OFF
cmake --build build-run -j "$(nproc)"

mkdir -p "$workdir"
if [ -x scripts/prepare-workdir.sh ] || [ -f scripts/prepare-workdir.sh ]; then
  QUORLIN_BIN_DIR="$root/build-run" bash scripts/prepare-workdir.sh "$workdir"
else
  [ -e "$workdir/audit_log_mine_must_be_here" ] || : > "$workdir/audit_log_mine_must_be_here"
fi

cd "$workdir"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build-run/app/quorlin"
fi
echo "run: no display; running the headless generator in $workdir" >&2
exec "$root/build-run/tools/generate/quorlin-generate"
