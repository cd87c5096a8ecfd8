# Shell helpers of the test scripts, sourced as
#   . "$(dirname "$0")/../common/test_lib.sh"
# Exit status 77 tells CTest that a test was skipped.

skip() { echo "SKIP: $*"; exit 77; }

# Skips unless this runs as root and may make a private mount namespace;
# WHAT names what else root is needed for.
need_private_namespace() {  # [WHAT]
  [ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace${1:+ and $1}"
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace here (unshare -m failed)"
}

# Copies of the machine's policy store into DIR/store-lib (/var/lib/selinux)
# and DIR/store-etc (/etc/selinux).
copy_policy_store() {  # DIR
  cp -a /var/lib/selinux "$1/store-lib" && cp -a /etc/selinux "$1/store-etc"
}

# Runs COMMAND in a private mount namespace in which the copies made by
# copy_policy_store DIR stand in for the machine's policy store, so that
# nothing it installs reaches the real one.
in_private_store() {  # DIR COMMAND [ARG...]
  unshare -m --propagation private bash -c '
    set -e
    mount --bind "$1/store-lib" /var/lib/selinux
    mount --bind "$1/store-etc" /etc/selinux
    shift
    exec "$@"
  ' _ "$@"
}
