#!/bin/bash
# Runs the desktop launcher as pkexec would, configured with stand-in
# programs, and with toolkit options chosen by the caller: the dialog must
# start with no argument at all, in the prepared working directory. /var/lib
# is a private tmpfs inside a mount namespace, so the machine's own
# /var/lib/quorlin is never touched. Exit 77 = skipped.
# Usage: launcher.sh DIR   (DIR holds the launcher configured for stand-ins in DIR)
set -uo pipefail

dir=$(cd "$1" && pwd) || exit 1
. "$(dirname "$0")/../common/test_lib.sh"
need_private_namespace
[ -f "$dir/quorlin-launch" ] || { echo "FAIL: $dir/quorlin-launch is missing"; exit 1; }

calls=$(mktemp /tmp/quorlin-launch.XXXXXX)
trap 'rm -f "$calls"' EXIT

# The stand-ins write their arguments one a line, each in brackets.
cat > "$dir/prepare-workdir" <<'EOF'
#!/bin/sh
{ echo "prepare-workdir catalogue=$QUORLIN_CATALOGUE"; for a in "$@"; do echo "[$a]"; done; } >> "$LAUNCH_CALLS"
mkdir -p "$1"
EOF
cat > "$dir/quorlin" <<'EOF'
#!/bin/sh
{ echo "quorlin in $PWD"; for a in "$@"; do echo "[$a]"; done; } >> "$LAUNCH_CALLS"
EOF
chmod 755 "$dir/prepare-workdir" "$dir/quorlin" "$dir/quorlin-launch"

LAUNCH_CALLS=$calls unshare -m --propagation private bash -c '
  set -e
  mount -t tmpfs -o size=1m,mode=0755 tmpfs /var/lib
  cd /
  exec "$1" -platformpluginpath /tmp/quorlin-test-plugins -platform quorlin-test "two words"
' _ "$dir/quorlin-launch" || { echo "FAIL: the launcher failed"; cat "$calls"; exit 1; }

expected="prepare-workdir catalogue=$dir/quorlin-catalogue
[/var/lib/quorlin]
quorlin in /var/lib/quorlin"
if [ "$(cat "$calls")" != "$expected" ]; then
  echo "FAIL: the launcher passed on the wrong arguments; expected:"
  echo "$expected"
  echo "got:"
  cat "$calls"
  exit 1
fi
echo "the dialog started in /var/lib/quorlin without the caller's arguments"
