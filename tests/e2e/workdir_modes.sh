#!/bin/bash
# scripts/prepare-workdir.sh: a missing working directory is made 0700 and
# what is created in it is 0600; a directory that is not the user's own, or
# that group or others may write to, is refused with a message and nothing is
# created in it. Ownership cases need root (chown). Exit 77 = skipped.
# Usage: workdir_modes.sh PREPARE_SCRIPT
set -u
prepare=$(realpath "$1")
fail=0
work=$(mktemp -d /tmp/quorlin-workdir.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# A stand-in for quorlin-catalogue: writes a one-line catalogue to --output.
printf '#!/bin/sh\nwhile [ $# -gt 0 ]; do [ "$1" = --output ] && out=$2; shift; done\necho "a,b,c,allow \\$1 x_t:file { read };," > "$out"\n' > fake-catalogue
chmod 755 fake-catalogue
run() { (umask 000; QUORLIN_CATALOGUE=$work/fake-catalogue QUORLIN_POLICY= bash "$prepare" "$@") > out 2>&1; }

mode_is() {  # PATH MODE
  local m; m=$(stat -c %a "$1" 2>/dev/null)
  [ "$m" = "$2" ] && echo "ok   $1 is $m" || { echo "FAIL $1 is ${m:-missing}, wanted $2"; fail=1; }
}
refused() {  # NAME MESSAGE [--check] DIR
  local name=$1 message=$2 rc=0; shift 2
  local dir=${!#}
  run "$@" || rc=$?
  if [ $rc -eq 0 ] || ! grep -qF -- "$message" out; then
    echo "FAIL $name: status $rc, output: $(cat out)"; fail=1
  elif [ -e "$dir/audit_log_mine_must_be_here" ] || [ -e "$dir/dravik_interface.csv" ]; then
    echo "FAIL $name: files were created in a refused directory"; fail=1
  else
    echo "ok   $name is refused"
  fi
}

# A missing directory, even under a permissive umask.
run "$work/new/quorlin" || { echo "FAIL preparing a new directory: $(cat out)"; fail=1; }
mode_is "$work/new/quorlin" 700
mode_is "$work/new/quorlin/audit_log_mine_must_be_here" 600
mode_is "$work/new/quorlin/dravik_interface.csv" 600
# Only checking creates nothing.
run --check "$work/checked" || { echo "FAIL --check on a missing directory: $(cat out)"; fail=1; }
[ ! -e "$work/checked" ] && echo "ok   --check creates nothing" || { echo "FAIL --check created the directory"; fail=1; }
# An own directory that others cannot write to is used as it is.
mkdir -m 755 own
run "$work/own" && [ -f own/audit_log_mine_must_be_here ] && echo "ok   an own 0755 directory is used" ||
  { echo "FAIL an own 0755 directory: $(cat out)"; fail=1; }

mkdir -m 777 open; chmod 777 open
refused "a directory writable by others" "writable by group or others (mode 777)" "$work/open"
mkdir group; chmod 770 group
refused "a directory writable by the group" "writable by group or others (mode 770)" "$work/group"
mkdir -m 1777 sticky; chmod 1777 sticky
refused "a sticky world-writable directory" "writable by group or others" "$work/sticky"
: > file
refused "a file" "is not a directory" "$work/file"
refused "--check on a writable directory" "writable by group or others" --check "$work/open"

if [ "$(id -u)" -eq 0 ] && id nobody > /dev/null 2>&1; then
  mkdir -m 700 theirs && chown nobody theirs
  refused "a directory of another user" "is not owned by root" "$work/theirs"
  mkdir -m 700 mine && ln -s "$work/mine" their-link && chown -h nobody their-link
  refused "a link of another user" "is not owned by root" "$work/their-link"
  ln -s "$work/mine" my-link
  run "$work/my-link" && [ -f mine/audit_log_mine_must_be_here ] && echo "ok   an own link to an own directory is used" ||
    { echo "FAIL an own link to an own directory: $(cat out)"; fail=1; }
else
  echo "skip the ownership cases (need root and the user nobody)"
fi
exit $fail
