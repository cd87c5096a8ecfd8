#!/bin/bash
# Runs the desktop launcher as pkexec would, configured with stand-in
# programs, and with toolkit options chosen by the caller: the dialog must
# start with no argument at all, in the prepared working directory (also its
# runtime directory, which pkexec does not pass on); what the
# machine lacks (a policy, the audit log) is said on standard error; the
# catalogue is rebuilt once a policy is installed, and a hand-edited one is
# kept and said so. The real prepare-workdir runs, with a stand-in
# quorlin-catalogue. /var/lib, /etc/selinux and /var/log are private tmpfs
# inside a mount namespace, so the machine's own files are never touched.
# Exit 77 = skipped.
# Usage: launcher.sh DIR SOURCE_DIR   (DIR holds the launcher configured for stand-ins in DIR)
set -uo pipefail

dir=$(cd "$1" && pwd) || exit 1
src=$(cd "$2" && pwd) || exit 1
. "$src/tests/common/test_lib.sh"
if [ -z "${QUORLIN_LAUNCHER_IN_NAMESPACE:-}" ]; then
  need_private_namespace
  QUORLIN_LAUNCHER_IN_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$@"
fi
[ -f "$dir/quorlin-launch" ] || { echo "FAIL: $dir/quorlin-launch is missing"; exit 1; }

work=$(mktemp -d /tmp/quorlin-launch.XXXXXX)
trap 'rm -rf "$work"' EXIT
calls=$work/calls
mount -t tmpfs -o size=1m,mode=0755 tmpfs /var/lib || exit 1
mount -t tmpfs -o size=1m,mode=0755 tmpfs /etc/selinux || exit 1
mount -t tmpfs -o size=1m,mode=0755 tmpfs /var/log || exit 1
mkdir -p "$work/include/kernel" && echo '# interfaces' > "$work/include/kernel/files.if"

# The stand-ins write their arguments one a line, each in brackets; the
# preparation then runs for real.
cat > "$dir/prepare-workdir" <<EOF
#!/bin/sh
{ echo "prepare-workdir catalogue=\$QUORLIN_CATALOGUE"; for a in "\$@"; do echo "[\$a]"; done; } >> "\$LAUNCH_CALLS"
exec bash '$src/scripts/prepare-workdir.sh' "\$@"
EOF
cat > "$dir/quorlin-catalogue" <<EOF
#!/bin/sh
exec bash '$src/tests/common/standin_catalogue.sh' "\$@"
EOF
cat > "$dir/quorlin" <<'EOF'
#!/bin/sh
{ echo "quorlin in $PWD, runtime directory ${XDG_RUNTIME_DIR:-none}"; for a in "$@"; do echo "[$a]"; done; } >> "$LAUNCH_CALLS"
EOF
chmod 755 "$dir/prepare-workdir" "$dir/quorlin-catalogue" "$dir/quorlin" "$dir/quorlin-launch"

fail=0
bad() { echo "FAIL: $*"; sed 's/^/  | /' "$work/err"; fail=1; }
# Starts the launcher from / with toolkit options; its standard error goes
# to $work/err.
launch() {
  : > "$calls"
  (cd / && unset XDG_RUNTIME_DIR && LAUNCH_CALLS=$calls QUORLIN_INCLUDE_DIR=$work/include \
     "$dir/quorlin-launch" -platformpluginpath /tmp/quorlin-test-plugins -platform quorlin-test "two words") 2> "$work/err" ||
    bad "the launcher failed"
  local expected="prepare-workdir catalogue=$dir/quorlin-catalogue
[/var/lib/quorlin]
quorlin in /var/lib/quorlin, runtime directory /var/lib/quorlin"
  if [ "$(cat "$calls")" != "$expected" ]; then
    echo "FAIL: the launcher passed on the wrong arguments; expected:"; echo "$expected"; echo "got:"; cat "$calls"; fail=1
  fi
}
says() {  # TEXT WHAT
  grep -qxF -- "$1" "$work/err" && echo "ok   $2" || bad "$2: no line '$1'"
}
silent_on() {  # TEXT WHAT
  grep -qF -- "$1" "$work/err" && bad "$2" || echo "ok   $2"
}
no_policy="quorlin: no installed SELinux policy: install selinux-policy-default (or selinux-policy-mls)"
no_audit="quorlin: no /var/log/audit/audit.log: install and start auditd"
stamp=/var/lib/quorlin/dravik_interface.csv.stamp

# A fresh machine: no policy, no audit log.
launch
says "$no_policy" "without a policy it says which package brings one"
says "$no_audit" "without an audit log it says which package brings it"
grep -qx 'policy' "$stamp" && echo "ok   the first start builds an unchecked catalogue" || bad "stamp: $(cat "$stamp")"

# The policy and auditd installed: the catalogue is rebuilt, checked.
mkdir -p /etc/selinux/default/policy /var/log/audit
printf 'SELINUX=permissive\nSELINUXTYPE=default\n' > /etc/selinux/config
echo policy > /etc/selinux/default/policy/policy.33
: > /var/log/audit/audit.log
launch
silent_on "quorlin: no " "with a policy and an audit log it names nothing missing"
says "prepare-workdir: rebuilding the interface catalogue: it is not checked and /etc/selinux/default/policy/policy.33 is installed" \
  "the next start rebuilds the catalogue against the policy"
grep -qx 'policy /etc/selinux/default/policy/policy.33' "$stamp" && echo "ok   its stamp names the policy" || bad "stamp: $(cat "$stamp")"
launch
silent_on "rebuilding" "a current catalogue is not rebuilt"

# Edited by hand: kept, and said.
echo 'a,b,mine,allow $1 y_t:file { read };,' >> /var/lib/quorlin/dravik_interface.csv
touch /etc/selinux/default/policy/policy.33
launch
grep -q 'dravik_interface.csv differs from its stamp (edited by hand)' "$work/err" &&
  grep -q mine /var/lib/quorlin/dravik_interface.csv && echo "ok   a hand-edited catalogue is kept and said so" ||
  bad "the hand-edited catalogue"
[ $fail -eq 0 ] && echo "the dialog started in /var/lib/quorlin without the caller's arguments"
exit $fail
