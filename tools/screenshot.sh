#!/bin/bash
# Starts the dialog on a virtual X server and saves a PNG screenshot of its
# window. Needs xvfb-run (xvfb), xwd (x11-apps) and convert (imagemagick).
# Usage: bash tools/screenshot.sh [QUORLIN_BINARY] [OUTPUT_PNG]
#   defaults: build/app/quorlin and docs/screenshot.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/app/quorlin}")
out=$(realpath -m "${2:-$root/docs/screenshot.png}")

for c in xvfb-run xwd convert; do
  command -v "$c" >/dev/null || { echo "screenshot: $c is missing" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "screenshot: $bin is not built" >&2; exit 1; }
mkdir -p "$(dirname "$out")"

# The dialog works in its current directory: give it an empty one.
work=$(mktemp -d /tmp/quorlin-screenshot.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x900x24" bash -c '
  "$1" & app=$!
  # Wait for the window to appear, then for its first paint to finish.
  for _ in $(seq 100); do
    xwd -silent -name quorlin >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1
  xwd -silent -name quorlin | convert xwd:- "png:$2"
  status=$?
  kill "$app"
  wait "$app" 2>/dev/null
  exit $status
' _ "$bin" "$out" || { echo "screenshot: capture failed" >&2; exit 1; }
echo "screenshot: wrote $out"
