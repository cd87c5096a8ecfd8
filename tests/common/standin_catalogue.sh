#!/bin/bash
# A stand-in for quorlin-catalogue in the tests of the launcher and of
# prepare-workdir: takes the same options, writes a one-line catalogue to
# --output and beside it the stamp that quorlin-catalogue writes (version,
# checked policy, newest input time, size, SHA-256), in seconds.
#   STANDIN_VERSION   the version it says it is (default 2.12)
#   STANDIN_FAIL      when set, it fails with this error and writes nothing
#   STANDIN_CALLS     a file that gets one line "build" per build
# Without --policy or --no-policy it checks against the installed policy
# (scripts/installed-policy.sh), as quorlin-catalogue does.
set -euo pipefail
version=${STANDIN_VERSION:-2.12}
out=./dravik_interface.csv include=/usr/share/selinux/devel/include policy=auto
while [ $# -gt 0 ]; do
  case $1 in
    --version) echo "quorlin-catalogue $version"; exit 0 ;;
    --output) out=$2; shift ;;
    --include-dir) include=$2; shift ;;
    --policy) policy=$2; shift ;;
    --no-policy) policy= ;;
    *) echo "quorlin-catalogue: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
[ -z "${STANDIN_CALLS:-}" ] || echo build >> "$STANDIN_CALLS"
if [ -n "${STANDIN_FAIL:-}" ]; then
  echo "quorlin-catalogue: reading the interfaces" >&2
  echo "quorlin-catalogue: error: $STANDIN_FAIL" >&2
  exit 1
fi
if [ "$policy" = auto ]; then
  . "$(dirname "$0")/../../scripts/installed-policy.sh"
  policy=$(installed_policy) || policy=
fi
newest=$( { [ -z "$policy" ] || stat -L -c '%.9Y' -- "$policy"
            find "$include" -printf '%T@\n'; } | LC_ALL=C sort -n | tail -n 1)
fraction=${newest#*.}000000000
newest=${newest%%.*}.${fraction:0:9}
printf 'a,b,built_%s,allow $1 x_t:file { read };,\n' "$(date +%s%N)" > "$out"
{
  echo "version $version"
  echo "policy${policy:+ $policy}"
  echo "newest-mtime $newest"
  echo "size $(stat -c %s "$out")"
  echo "sha256 $(sha256sum < "$out" | cut -c1-64)"
} > "$out.stamp"
echo "quorlin-catalogue: wrote 1 lines to $out" >&2
