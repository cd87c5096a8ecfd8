#!/bin/bash
# The dialog program without a display: --help and --version answer and
# exit 0 before the toolkit starts; anything else says that a display is
# needed and exits 1. With a display named (-platform, QT_QPA_PLATFORM)
# the options answer the same way.
# Usage: no_display.sh QUORLIN_PROGRAM VERSION
set -uo pipefail

program=$1 version=$2
tmp=$(mktemp -d /tmp/quorlin-no-display.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0

# Runs the program without any display; sets out, err and rc.
run() {  # [ENV...] -- ARG...
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${env[@]}" "$program" "$@" > out 2> err
  rc=$? out=$(cat out) err=$(cat err)
}

expect() {  # WHAT RC OUT_PATTERN ERR_EXACT
  if [ "$rc" -ne "$2" ] || [[ $out != $3 ]] || [ "$err" != "$4" ]; then
    echo "FAIL: $1: exit $rc (expected $2)"; echo "stdout: $out"; echo "stderr: $err"; fail=1
  fi
}

run -- --help
expect "--help" 0 "Usage: quorlin "*"--version"* ""
run -- --version
expect "--version" 0 "quorlin $version" ""
run -- -platform offscreen --version
expect "--version with -platform" 0 "quorlin $version" ""
run QT_QPA_PLATFORM=offscreen -- --help
expect "--help with QT_QPA_PLATFORM" 0 "Usage: quorlin "* ""
run --
expect "no display" 1 "" "quorlin: no display: the dialog needs one; quorlin-generate runs without one"
run DISPLAY= WAYLAND_DISPLAY= --
expect "empty display variables" 1 "" "quorlin: no display: the dialog needs one; quorlin-generate runs without one"

# With a display, the dialog starts (and is stopped here).
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 3 "$program" > out 2> err
rc=$?
if [ $rc -ne 124 ] || grep -q "no display" err; then
  echo "FAIL: with QT_QPA_PLATFORM=offscreen the dialog did not start (exit $rc):"; cat err; fail=1
fi
[ $fail -eq 0 ] && echo "the program answers --help and --version, and says when a display is missing"
exit $fail
