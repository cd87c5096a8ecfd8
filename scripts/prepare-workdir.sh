#!/bin/bash
# Prepares a quorlin working directory: builds the interface catalogue
# ./dravik_interface.csv from the installed SELinux headers when it is
# missing or out of date, and creates an empty working log
# ./audit_log_mine_must_be_here if that is missing.
#
# The directory holds copies of audit records and is used by root. DIR (a
# link to it too) must be the user's own and not writable by group or others;
# every folder above its real path up to / must belong to the user or to
# root and not be writable by group or others, unless it is sticky and owned
# by root (as /tmp is). For root that is: root's alone. A missing DIR is made
# 0700, and so is each missing folder above it; the same checks then hold
# for them. Files are never created through a symbolic link: a link at the
# working log is refused.
#
# The catalogue is rebuilt when its stamp ./dravik_interface.csv.stamp (which
# quorlin-catalogue writes) is missing, names another version than
# `quorlin-catalogue --version`, says unchecked while a policy is installed
# now, names another policy than the one installed now, or is older than that
# policy or an entry below the interface folder. A catalogue whose size or
# SHA-256 differs from its stamp was edited by hand and is never rebuilt.
# When a rebuild fails, the old catalogue stays and its stamp gets the line
# "rebuild-failed REASON", which the dialog shows at start; the next build
# that succeeds writes a stamp without it.
#
# Usage: prepare-workdir.sh [--check] DIR
#   --check   only refuse DIR as above (when it is missing, the folders that
#             exist above it); create nothing
#
# quorlin-catalogue is $QUORLIN_CATALOGUE if set, else the one in
# $QUORLIN_BIN_DIR (a build folder or a bin folder), else the one in this
# source tree's build folder, else the one in PATH. $QUORLIN_INCLUDE_DIR
# names another interface folder. quorlin-catalogue checks the catalogue
# against the installed binary policy, so that generated modules only call
# interfaces of installed modules; $QUORLIN_POLICY names another policy
# file, or none when set empty.
set -euo pipefail
umask 077

check_only=0
if [ "${1:-}" = "--check" ]; then check_only=1; shift; fi
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 [--check] DIR" >&2
  exit 64
fi
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/installed-policy.sh"
me=$(id -u)

refuse() { echo "prepare-workdir: $*; not using it" >&2; exit 1; }

# The working directory itself: the user's, and nobody else may write to it.
check_own_folder() {  # PATH (resolved)
  local owner mode
  owner=$(stat -c %u -- "$1") && mode=$(stat -c %a -- "$1") || refuse "$1 cannot be examined"
  [ "$owner" = "$me" ] || refuse "$dir is not owned by $(id -un)"
  if (( 8#$mode & 8#022 )); then refuse "$dir is writable by group or others (mode $mode)"; fi
}

# A folder above it: the user's or root's, and nobody else may write to it
# unless it is sticky and root's.
check_folder_above() {  # PATH (resolved)
  local owner mode
  owner=$(stat -c %u -- "$1") && mode=$(stat -c %a -- "$1") || refuse "$dir is below $1, which cannot be examined"
  if [ "$owner" != "$me" ] && [ "$owner" != 0 ]; then
    refuse "$dir is below $1, which belongs to user $owner (not root or $(id -un))"
  fi
  if (( 8#$mode & 8#022 )) && ! { [ "$owner" = 0 ] && (( 8#$mode & 8#1000 )); }; then
    refuse "$dir is below $1, which group or others may write to (mode $mode)"
  fi
}

check_folders_above() {  # PATH (resolved)
  local p=$1
  while [ "$p" != / ]; do
    p=$(dirname -- "$p")
    check_folder_above "$p"
  done
}

# DIR as it is now: a link at it must be the user's, the folder it names
# the user's, and every folder above that one safe.
check_dir() {
  local real
  [ -d "$dir" ] || refuse "$dir is not a directory"
  [ "$(stat -c %u -- "$dir")" = "$me" ] || refuse "$dir is not owned by $(id -un)"
  real=$(realpath -e -- "$dir") || refuse "$dir cannot be resolved"
  check_own_folder "$real"
  check_folders_above "$real"
  dir=$real
}

# The nearest folder above a missing DIR that exists, checked like the
# folders above DIR; prints the missing names below it, one a line.
check_existing_above() {
  local d=$dir missing=
  while [ ! -e "$d" ] && [ ! -L "$d" ]; do
    missing=$(basename -- "$d")${missing:+$'\n'}$missing
    d=$(dirname -- "$d")
  done
  [ -d "$d" ] || refuse "$d is not a directory"
  d=$(realpath -e -- "$d") || refuse "$d cannot be resolved"
  check_folder_above "$d"
  check_folders_above "$d"
  printf '%s\n%s\n' "$d" "$missing"
}

# Makes a missing DIR and each missing folder above it, 0700, one by one
# (mkdir fails on anything that appears in between).
create_dir() {
  local found top name
  found=$(check_existing_above)
  top=$(head -n 1 <<< "$found")
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    top=${top%/}/$name
    mkdir -m 700 -- "$top" || refuse "$top cannot be made"
  done < <(tail -n +2 <<< "$found")
  check_dir
}

find_catalogue() {
  if [ -n "${QUORLIN_CATALOGUE:-}" ]; then
    echo "$QUORLIN_CATALOGUE"; return
  fi
  local candidate
  for candidate in ${QUORLIN_BIN_DIR:+"$QUORLIN_BIN_DIR/tools/catalogue/quorlin-catalogue" "$QUORLIN_BIN_DIR/quorlin-catalogue"} \
                   "$here/../build/tools/catalogue/quorlin-catalogue"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return; fi
  done
  command -v quorlin-catalogue || true
}

# The policy installed now (or named by $QUORLIN_POLICY), or nothing.
policy_now() {
  case ${QUORLIN_POLICY-auto} in
    auto) installed_policy || true ;;
    *) printf '%s\n' "$QUORLIN_POLICY" ;;
  esac
}

# quorlin-catalogue checks against the installed policy on its own; a
# policy named in $QUORLIN_POLICY that cannot be read falls back to no check.
# Its messages are kept in $build_messages.
build_catalogue() {
  local args=(--output "$catalogue") status=0
  [ -n "${QUORLIN_INCLUDE_DIR:-}" ] && args+=(--include-dir "$QUORLIN_INCLUDE_DIR")
  case ${QUORLIN_POLICY-auto} in
    auto) build_messages=$("$catalogue_bin" "${args[@]}" 2>&1) || status=$? ;;
    "") build_messages=$("$catalogue_bin" "${args[@]}" --no-policy 2>&1) || status=$? ;;
    *)
      build_messages=$("$catalogue_bin" "${args[@]}" --policy "$QUORLIN_POLICY" 2>&1) || status=$?
      if [ $status -ne 0 ]; then
        printf '%s\n' "$build_messages" >&2
        echo "prepare-workdir: building the catalogue again without the check against $QUORLIN_POLICY" >&2
        status=0
        build_messages=$("$catalogue_bin" "${args[@]}" --no-policy 2>&1) || status=$?
      fi ;;
  esac
  printf '%s\n' "$build_messages" >&2
  return $status
}

# Why the last build failed, in one line: quorlin-catalogue's error.
failure_reason() {  # STATUS
  local reason
  reason=$(sed -n 's/^quorlin-catalogue: error: //p' <<< "$build_messages" | tail -n 1 | tr -d '\000-\037\177')
  printf '%s\n' "${reason:-quorlin-catalogue exited with status $1}"
}

# The stamp's lines, as "key value" (key alone for an empty value).
declare -A stamp=()
read_stamp() {
  local line key
  stamp=()
  [ -f "$stamp_file" ] && [ ! -L "$stamp_file" ] || return 1
  while IFS= read -r line || [ -n "$line" ]; do
    key=${line%% *}
    if [[ $line == *" "* ]]; then stamp[$key]=${line#* }; else stamp[$key]=; fi
  done < "$stamp_file"
}

# A time "SECONDS.FRACTION" in nanoseconds.
nanoseconds() {  # TIME
  local s=${1%%.*} f=${1#*.}000000000
  [[ $s =~ ^[0-9]+$ ]] && [[ ${f:0:9} =~ ^[0-9]+$ ]] || { echo -1; return; }
  echo $(( 10#$s * 1000000000 + 10#${f:0:9} ))
}

# The newest modification time of the policy (followed) and of every entry
# below the interface folder (links not followed), as the stamp records it.
newest_input_now() {  # POLICY
  local include=${QUORLIN_INCLUDE_DIR:-/usr/share/selinux/devel/include} newest
  newest=$( { [ -z "$1" ] || stat -L -c '%.9Y' -- "$1" 2>/dev/null || true
              find "$include" -printf '%T@\n' 2>/dev/null || true; } | LC_ALL=C sort -n | tail -n 1)
  nanoseconds "${newest:-0.0}"
}

# True when the catalogue's size or hash is not what its stamp says.
edited_by_hand() {
  [ -n "${stamp[size]:-}" ] && [ -n "${stamp[sha256]:-}" ] || return 1
  [ "$(stat -L -c %s -- "$catalogue")" = "${stamp[size]}" ] || return 0
  [ "$(sha256sum < "$catalogue" | cut -c1-64)" != "${stamp[sha256]}" ]
}

# Why the catalogue must be rebuilt, or nothing when it is current.
rebuild_reason() {
  local policy version
  read_stamp || { echo "it has no stamp"; return; }
  version=$("$catalogue_bin" --version 2>/dev/null | sed -n '1s/^[^ ]* //p') || true
  [ "${stamp[version]:-}" = "$version" ] || { echo "its stamp names version '${stamp[version]:-}', not '$version'"; return; }
  policy=$(policy_now)
  if [ -z "${stamp[policy]:-}" ] && [ -n "$policy" ]; then echo "it is not checked and $policy is installed"; return; fi
  if [ -n "${stamp[policy]:-}" ] && [ -n "$policy" ] && [ "${stamp[policy]}" != "$policy" ]; then
    echo "it was checked against ${stamp[policy]}, and $policy is installed now"; return
  fi
  if [ "$(nanoseconds "${stamp[newest-mtime]:-}")" -lt "$(newest_input_now "${stamp[policy]:+$policy}")" ]; then
    echo "the policy or the interface files are newer than it"
  fi
}

# Replaces the stamp by its lines without "rebuild-failed", plus LINE if
# given; written beside it and renamed over it, never through a link.
stamp_tmp=
trap '[ -z "$stamp_tmp" ] || rm -f -- "$stamp_tmp"' EXIT
rewrite_stamp() {  # [LINE]
  stamp_tmp=$(mktemp -- "$dir/.dravik_interface.csv.stamp.prepare.XXXXXX") || return 1
  { if [ -f "$stamp_file" ] && [ ! -L "$stamp_file" ]; then grep -v '^rebuild-failed\( \|$\)' "$stamp_file" || true; fi
    [ -z "${1:-}" ] || printf '%s\n' "$1"; } > "$stamp_tmp" || return 1
  mv -fT -- "$stamp_tmp" "$stamp_file" || return 1
  stamp_tmp=
}

update_catalogue() {
  local reason status=0
  catalogue_bin=$(find_catalogue)
  if [ ! -e "$catalogue" ] && [ ! -L "$catalogue" ]; then
    if [ -z "$catalogue_bin" ]; then
      echo "prepare-workdir: quorlin-catalogue not found; $dir has no interface catalogue" >&2
    elif ! build_catalogue; then
      echo "prepare-workdir: the interface catalogue could not be built; $dir has none" >&2
    fi
    return 0
  fi
  read_stamp || true
  if [ -f "$catalogue" ] && edited_by_hand; then
    echo "prepare-workdir: $catalogue differs from its stamp (edited by hand): it is kept as it is and not rebuilt;" \
         "remove it to have it built again" >&2
    return 0
  fi
  if [ -z "$catalogue_bin" ]; then
    echo "prepare-workdir: quorlin-catalogue not found; the interface catalogue is used as it is" >&2
    return 0
  fi
  reason=$(rebuild_reason)
  if [ -z "$reason" ]; then
    [ -z "${stamp[rebuild-failed]+set}" ] || rewrite_stamp || true
    return 0
  fi
  echo "prepare-workdir: rebuilding the interface catalogue: $reason" >&2
  build_catalogue || status=$?
  [ $status -ne 0 ] || return 0
  reason=$(failure_reason $status)
  echo "prepare-workdir: the interface catalogue could not be rebuilt ($reason); the old one is kept" >&2
  rewrite_stamp "rebuild-failed $reason" ||
    echo "prepare-workdir: $stamp_file could not be written" >&2
}

# The working log is created only where nothing is, never through a link.
check_working_log() {
  if [ -L "$log" ]; then refuse "$log is a symbolic link"; fi
  if [ -e "$log" ] && [ ! -f "$log" ]; then refuse "$log is not a regular file"; fi
}
create_working_log() {
  [ ! -e "$log" ] || return 0
  # noclobber: created with O_EXCL, which a link planted meanwhile fails.
  (set -C; : > "$log") 2>/dev/null || refuse "$log cannot be created"
}

if [ -e "$dir" ] || [ -L "$dir" ]; then
  check_dir
elif [ $check_only -eq 1 ]; then
  check_existing_above > /dev/null
else
  create_dir
fi
[ $check_only -eq 0 ] || exit 0

catalogue=$dir/dravik_interface.csv
stamp_file=$catalogue.stamp
log=$dir/audit_log_mine_must_be_here
check_working_log
update_catalogue
create_working_log
