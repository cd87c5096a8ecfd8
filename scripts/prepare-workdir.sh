#!/bin/bash
# Prepares a quorlin working directory: builds the interface catalogue
# ./dravik_interface.csv from the installed SELinux headers if it is missing,
# and creates an empty working log ./audit_log_mine_must_be_here if that is
# missing. Existing files are left as they are.
#
# The directory holds copies of audit records and is used by root: a DIR that
# is not the user's own or that group or others may write to is refused; a
# missing DIR is made 0700. Everything created is private to the user.
#
# Usage: prepare-workdir.sh [--check] DIR
#   --check   only refuse DIR as above (when it exists); create nothing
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

# Refuses DIR unless it (a link too) is the user's and the directory it names
# is the user's and not writable by group or others.
refuse_foreign_dir() {
  local me link_owner owner mode
  me=$(id -u)
  if [ ! -d "$dir" ]; then
    echo "prepare-workdir: $dir is not a directory; not using it" >&2; exit 1
  fi
  link_owner=$(stat -c %u -- "$dir")
  owner=$(stat -L -c %u -- "$dir")
  mode=$(stat -L -c %a -- "$dir")
  if [ "$link_owner" != "$me" ] || [ "$owner" != "$me" ]; then
    echo "prepare-workdir: $dir is not owned by $(id -un); not using it" >&2; exit 1
  fi
  if (( 8#$mode & 8#022 )); then
    echo "prepare-workdir: $dir is writable by group or others (mode $mode); not using it" >&2; exit 1
  fi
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

# quorlin-catalogue checks against the installed policy on its own; a
# policy named in $QUORLIN_POLICY that cannot be read falls back to no check.
build_catalogue() {
  case ${QUORLIN_POLICY-auto} in
    auto) "$catalogue" "${args[@]}" ;;
    "") "$catalogue" "${args[@]}" --no-policy ;;
    *)
      "$catalogue" "${args[@]}" --policy "$QUORLIN_POLICY" && return 0
      echo "prepare-workdir: building the catalogue again without the check against $QUORLIN_POLICY" >&2
      "$catalogue" "${args[@]}" --no-policy ;;
  esac
}

if [ -e "$dir" ] || [ -L "$dir" ]; then
  refuse_foreign_dir
elif [ $check_only -eq 0 ]; then
  mkdir -p -- "$(dirname -- "$dir")"
  mkdir -m 700 -- "$dir"
fi
[ $check_only -eq 0 ] || exit 0

if [ ! -e "$dir/dravik_interface.csv" ]; then
  catalogue=$(find_catalogue)
  args=(--output "$dir/dravik_interface.csv")
  [ -n "${QUORLIN_INCLUDE_DIR:-}" ] && args+=(--include-dir "$QUORLIN_INCLUDE_DIR")
  if [ -z "$catalogue" ]; then
    echo "prepare-workdir: quorlin-catalogue not found; $dir has no interface catalogue" >&2
  elif ! build_catalogue; then
    echo "prepare-workdir: the interface catalogue could not be built; $dir has none" >&2
  fi
fi

if [ ! -e "$dir/audit_log_mine_must_be_here" ]; then
  : > "$dir/audit_log_mine_must_be_here"
fi
