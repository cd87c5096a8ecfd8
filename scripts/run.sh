#!/bin/bash
# Builds quorlin, prepares a working directory and starts the dialog there.
# Without a display the headless generator runs instead: the module goes to
# standard output and everything else (packages, build, preparation) to
# standard error, so that `bash scripts/run.sh > my.te` gives the module alone.
# A working directory that is not the user's own or that group or others may
# write to is refused; a missing one is made 0700.
# Usage: bash scripts/run.sh [WORKDIR]   (default: ./workdir)
set -euo pipefail
umask 077
cd "$(dirname "$0")/.."
root=$PWD
workdir=${1:-$root/workdir}

headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then headless=0; fi
# Headless, standard output is kept (as 3) for the module alone.
[ $headless -eq 0 ] || exec 3>&1 1>&2

bash scripts/prepare-workdir.sh --check "$workdir"
bash scripts/deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_BUILD_TESTS=OFF
cmake --build build-run -j "$(nproc)"
QUORLIN_BIN_DIR="$root/build-run" bash scripts/prepare-workdir.sh "$workdir"

cd "$workdir"
if [ $headless -eq 0 ]; then
  exec "$root/build-run/app/quorlin"
fi
echo "run: no display; running the headless generator in $workdir" >&2
exec "$root/build-run/tools/generate/quorlin-generate" 1>&3 3>&-
