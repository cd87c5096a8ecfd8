#!/bin/bash
# scripts/prepare-workdir.sh: a missing working directory is made 0700 (and
# so are missing folders above it) and what is created in it is 0600; a
# directory that is not the user's own, or that group or others may write
# to, or that lies below a folder that is neither the user's nor root's or
# that others may write to (unless sticky and root's), is refused with a
# message and nothing is created in it; no file is created through a link.
# Ownership cases need root (chown). Exit 77 = skipped.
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

# The folders above: group- or world-writable ones are refused unless sticky
# and root's (as /tmp, above all of these, is).
mkdir -m 775 shared-parent; chmod 775 shared-parent; mkdir -m 700 shared-parent/quorlin
refused "a directory below a group-writable folder" "which group or others may write to (mode 775)" "$work/shared-parent/quorlin"
refused "a missing directory below a group-writable folder" "which group or others may write to" "$work/shared-parent/new/quorlin"
[ ! -e shared-parent/new ] && echo "ok   no folder is made below it" || { echo "FAIL folders were made below it"; fail=1; }
refused "--check of a missing directory below it" "which group or others may write to" --check "$work/shared-parent/new/quorlin"
mkdir -m 1777 sticky-parent; chmod 1777 sticky-parent
run "$work/sticky-parent/quorlin" && [ -f sticky-parent/quorlin/audit_log_mine_must_be_here ] &&
  echo "ok   a directory below a sticky folder of root's is used" || { echo "FAIL below a sticky folder: $(cat out)"; fail=1; }
run "$work/made/a/b/quorlin" || { echo "FAIL preparing below missing folders: $(cat out)"; fail=1; }
mode_is "$work/made/a" 700
mode_is "$work/made/a/b/quorlin" 700
mkdir -m 700 real-parent && ln -s "$work/shared-parent" real-parent/link
refused "a link whose real path is below a group-writable folder" "below $work/shared-parent," "$work/real-parent/link/quorlin"

# The working log is never created or truncated through a link, and
# nothing else is made beside it.
log_refused() {  # NAME MESSAGE
  local rc=0
  timeout 20 bash -c 'umask 000; QUORLIN_CATALOGUE=$1/fake-catalogue QUORLIN_POLICY= bash "$2" "$1/links"' _ "$work" "$prepare" \
    > out 2>&1 || rc=$?
  if [ $rc -eq 0 ] || [ $rc -eq 124 ] || ! grep -qF -- "$2" out; then
    echo "FAIL $1: status $rc, output: $(cat out)"; fail=1
  elif [ -e links/dravik_interface.csv ]; then
    echo "FAIL $1: a catalogue was built"; fail=1
  else
    echo "ok   $1 is refused"
  fi
}
mkdir -m 700 links
ln -s "$work/planted" links/audit_log_mine_must_be_here
log_refused "a dangling link at the working log" "links/audit_log_mine_must_be_here is a symbolic link"
[ ! -e planted ] && echo "ok   its target is not created" || { echo "FAIL the link's target was created"; fail=1; }
echo keep > kept; ln -sf "$work/kept" links/audit_log_mine_must_be_here
log_refused "a link to a file at the working log" "is a symbolic link"
[ "$(cat kept)" = keep ] && echo "ok   its target is not truncated" || { echo "FAIL the link's target was truncated"; fail=1; }
rm links/audit_log_mine_must_be_here; mkfifo links/audit_log_mine_must_be_here
log_refused "a FIFO at the working log" "is not a regular file"

if [ "$(id -u)" -eq 0 ] && id nobody > /dev/null 2>&1; then
  mkdir -m 700 theirs && chown nobody theirs
  refused "a directory of another user" "is not owned by root" "$work/theirs"
  mkdir -m 700 mine && ln -s "$work/mine" their-link && chown -h nobody their-link
  refused "a link of another user" "is not owned by root" "$work/their-link"
  ln -s "$work/mine" my-link
  run "$work/my-link" && [ -f mine/audit_log_mine_must_be_here ] && echo "ok   an own link to an own directory is used" ||
    { echo "FAIL an own link to an own directory: $(cat out)"; fail=1; }
  # Root's 0700 folder below a folder of another user, who could swap it.
  mkdir -m 755 nobody-parent && chown nobody nobody-parent && mkdir -m 700 nobody-parent/quorlin
  refused "root's directory below a folder of another user" "below $work/nobody-parent, which belongs to user $(id -u nobody)" \
    "$work/nobody-parent/quorlin"
  refused "a missing directory below a folder of another user" "which belongs to user" "$work/nobody-parent/new"
  [ ! -e nobody-parent/new ] && echo "ok   nothing is made there" || { echo "FAIL a folder was made there"; fail=1; }

  # Another user: folders above may be root's or that user's, not a third's.
  chmod 755 "$work"
  as_nobody() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$@"; }
  mkdir -m 755 nobody-home && chown nobody nobody-home
  (umask 000; as_nobody env QUORLIN_CATALOGUE="$work/fake-catalogue" QUORLIN_POLICY= bash "$prepare" "$work/nobody-home/a/quorlin") > out 2>&1 &&
    [ -f nobody-home/a/quorlin/audit_log_mine_must_be_here ] && echo "ok   another user's directory below root's and own folders is used" ||
    { echo "FAIL another user's directory below own folders: $(cat out)"; fail=1; }
  mkdir -m 755 daemon-home && mkdir -m 700 daemon-home/quorlin && chown nobody daemon-home/quorlin && chown daemon daemon-home
  (as_nobody env QUORLIN_CATALOGUE="$work/fake-catalogue" QUORLIN_POLICY= bash "$prepare" "$work/daemon-home/quorlin") > out 2>&1 &&
    { echo "FAIL another user's directory below a third user's folder is used"; fail=1; } ||
    { grep -qF "which belongs to user $(id -u daemon)" out && echo "ok   another user's directory below a third user's folder is refused" ||
      { echo "FAIL wrong refusal: $(cat out)"; fail=1; }; }
  chmod 700 "$work"
else
  echo "skip the ownership cases (need root and the user nobody)"
fi
exit $fail
