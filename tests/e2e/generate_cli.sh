#!/bin/bash
# quorlin-generate: exit statuses, standard output (what the module file
# holds), messages on standard error (the file and the reason), odd files at
# the fixed paths, a working log without read right or on a read-only mount,
# and the modes of the files it creates.
# Usage: generate_cli.sh QUORLIN_GENERATE FIXTURE_DIR
set -u
gen=$(realpath "$1") fixtures=$(realpath "$2")
fail=0
work=$(mktemp -d /tmp/quorlin-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
log=$fixtures/audit_buildable.log

# expect NAME STATUS EXPECTED_STDOUT_FILE STDERR_TEXT -- ARGS...
# An empty EXPECTED_STDOUT_FILE skips the output check; "-" wants none. An
# empty STDERR_TEXT wants no message at all.
expect() {
  local name=$1 status=$2 want=$3 message=$4; shift 5
  timeout 20 "$gen" --no-policy "$@" > out 2> err
  local rc=$?
  if [ "$rc" != "$status" ]; then echo "FAIL $name: status $rc, wanted $status"; cat err; fail=1; return; fi
  if [ "$want" = "-" ]; then
    if [ -s out ]; then echo "FAIL $name: output where none is wanted"; head -3 out; fail=1; return; fi
  elif [ -n "$want" ] && ! cmp -s out "$want"; then
    echo "FAIL $name: output differs"; diff out "$want" | head; fail=1; return
  fi
  if [ -z "$message" ]; then
    if [ -s err ]; then echo "FAIL $name: unexpected message:"; cat err; fail=1; return; fi
  elif [ "$(cat err)" != "quorlin-generate: $message" ]; then
    echo "FAIL $name: message \"$(cat err)\", wanted \"quorlin-generate: $message\""; fail=1; return
  fi
  echo "ok   $name"
}

printf 'dravik_interface.csv is missing!!\n' > missing.txt
printf 'There is no line in this log or not running auditd.\n' > noline.txt
: > empty.log

# ---- early exits, the module, options
expect "missing catalogue" 1 missing.txt "./dravik_interface.csv: missing" -- --audit-log "$log"
: > dravik_interface.csv
expect "empty audit log" 2 noline.txt "empty.log: empty" -- --audit-log empty.log
expect "missing audit log" 2 noline.txt "$work/none.log: missing" -- --audit-log "$work/none.log"
expect "module" 0 "$fixtures/audit_buildable.te" "" -- --audit-log "$log"
cmp -s my_policy_by_quorlin.te "$fixtures/audit_buildable.te" || { echo "FAIL module file differs from stdout"; fail=1; }
# The fixture's denials are from 2023: none is in the last 30 minutes, so
# no rule is left and the run ends as for a log without denials.
rm -f audit_log_mine_must_be_here
printf "Your log is perfect !!\nYou don't have to configure SELinux policy at all !!\n" > perfect.txt
expect "last 30 minutes" 0 perfect.txt "" -- --audit-log="$log" --last-30-minutes
expect "bad option" 64 - "unknown option '--frobnicate' (try --help)" -- --frobnicate
expect "missing option value" 64 - "--audit-log needs a file name" -- --audit-log
expect "help" 0 "" "" -- --help
grep -q -- '--last-30-minutes' out || { echo "FAIL help does not list the options"; fail=1; }
grep -q -- '74' out || { echo "FAIL help does not list exit status 74"; fail=1; }
expect "version" 0 "" "" -- --version
grep -q '2.12' out || { echo "FAIL no version"; fail=1; }

# ---- odd files at the fixed paths; the module file and the working log stay
fresh() {  # a directory with a catalogue, a working log and an old module
  rm -rf "$work/d" && mkdir "$work/d" && cd "$work/d" || exit 1
  : > dravik_interface.csv
  : > audit_log_mine_must_be_here
  printf 'old module\n' > my_policy_by_quorlin.te
}
unchanged() {  # NAME: the old module and the empty working log are still there
  if [ "$(cat my_policy_by_quorlin.te 2>/dev/null)" != "old module" ]; then echo "FAIL $1: the module file changed"; fail=1; fi
  if [ -L audit_log_mine_must_be_here ] || [ -s audit_log_mine_must_be_here ]; then
    echo "FAIL $1: the working log changed"; fail=1
  fi
}

fresh; mkfifo fifo.log
expect "audit log is a FIFO" 64 - "--audit-log fifo.log: not a regular file" -- --audit-log fifo.log
unchanged "audit log is a FIFO"
expect "audit log is /dev/zero" 64 - "--audit-log /dev/zero: not a regular file" -- --audit-log /dev/zero
unchanged "audit log is /dev/zero"
fresh; rm dravik_interface.csv; mkfifo dravik_interface.csv
expect "catalogue is a FIFO" 1 ../missing.txt "./dravik_interface.csv: not a regular file" -- --audit-log "$log"
fresh; rm dravik_interface.csv; ln -s "$fixtures/cat_interfaces.csv" dravik_interface.csv
expect "catalogue is a link to a file" 0 "" "" -- --audit-log "$log"
for kind in directory fifo zero link; do
  fresh; rm audit_log_mine_must_be_here
  case $kind in
    directory) mkdir audit_log_mine_must_be_here; reason="not a regular file" ;;
    fifo) mkfifo audit_log_mine_must_be_here; reason="not a regular file" ;;
    zero) ln -s /dev/zero audit_log_mine_must_be_here; reason="is a symbolic link" ;;
    link) : > target; ln -s target audit_log_mine_must_be_here; reason="is a symbolic link" ;;
  esac
  expect "working log: $kind" 74 - "./audit_log_mine_must_be_here: $reason" -- --audit-log "$log"
  [ "$(cat my_policy_by_quorlin.te)" = "old module" ] || { echo "FAIL working log: $kind: the module changed"; fail=1; }
  [ "$kind" != link ] || [ ! -s target ] || { echo "FAIL the working log's link was followed"; fail=1; }
done
for kind in directory fifo zero link; do
  fresh; rm my_policy_by_quorlin.te
  case $kind in
    directory) mkdir my_policy_by_quorlin.te; reason="not a regular file" ;;
    fifo) mkfifo my_policy_by_quorlin.te; reason="not a regular file" ;;
    zero) ln -s /dev/zero my_policy_by_quorlin.te; reason="is a symbolic link" ;;
    link) printf 'kept\n' > target; ln -s target my_policy_by_quorlin.te; reason="is a symbolic link" ;;
  esac
  expect "module file: $kind" 73 - "./my_policy_by_quorlin.te: $reason" -- --audit-log "$log"
  [ "$kind" != link ] || [ "$(cat target)" = kept ] || { echo "FAIL the module file's link was followed"; fail=1; }
  ls -A | grep -q '^\.my_policy' && { echo "FAIL module file: $kind: a temporary file is left"; fail=1; }
done

# ---- no read right (root passes mode bits, so without its capabilities)
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null && setpriv --inh-caps=-all --bounding-set=-all true 2>/dev/null; then
  fresh; chmod 200 audit_log_mine_must_be_here
  save=$gen; gen=$work/nocaps
  printf '#!/bin/sh\nexec setpriv --inh-caps=-all --bounding-set=-all "%s" "$@"\n' "$save" > "$gen"; chmod 700 "$gen"
  expect "working log without read right" 74 - \
    "./audit_log_mine_must_be_here: cannot be opened for reading and appending (Permission denied)" -- --audit-log "$log"
  unchanged "working log without read right"
  gen=$save
else
  echo "skip working log without read right (needs root and setpriv)"
fi

# ---- a read-only mount of the working directory
if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null; then
  fresh
  unshare -m --propagation private sh -c '
    mount --bind . . && mount -o remount,ro,bind . . || exit 77
    cd "$PWD" && timeout 20 "$1" --no-policy --audit-log "$2" > ../ro.out 2> ../ro.err
    echo $? > ../ro.rc' _ "$gen" "$log"
  if [ -f ../ro.rc ]; then
    rc=$(cat ../ro.rc)
    if [ "$rc" = 74 ] &&
       [ "$(cat ../ro.err)" = "quorlin-generate: ./audit_log_mine_must_be_here: cannot be opened for reading and appending (Read-only file system)" ]; then
      echo "ok   working log on a read-only mount"
    else
      echo "FAIL working log on a read-only mount: status $rc, $(cat ../ro.err)"; fail=1
    fi
    unchanged "read-only mount"
  else
    echo "skip working log on a read-only mount (no private mount namespace here)"
  fi
else
  echo "skip working log on a read-only mount (needs root and unshare)"
fi

# ---- root in a working directory that another user could change: nothing is
# read or written (exit 78), and --help and --version still answer
if [ "$(id -u)" -eq 0 ]; then
  for kind in others group theirs below-theirs; do
    rm -rf "$work/u" && mkdir -m 755 "$work/u" || exit 1
    d=$work/u/w
    case $kind in
      others) mkdir -m 777 "$d"; why="$d is writable by others" ;;
      group) mkdir -m 770 "$d"; why="$d is writable by its group" ;;
      theirs) mkdir -m 700 "$d"; chown 65534 "$d"; why="$d is owned by uid 65534" ;;
      below-theirs) mkdir -m 755 "$work/u/n"; chown 65534 "$work/u/n"; d=$work/u/n/w; mkdir -m 700 "$d"
        why="$work/u/n is owned by uid 65534" ;;
    esac
    cd "$d" || exit 1
    : > dravik_interface.csv
    expect "working directory: $kind" 78 - \
      "the working directory $d is not safe for root: $why; nothing was read or written" -- --audit-log "$log"
    [ "$(ls -A)" = "dravik_interface.csv
err
out" ] || { echo "FAIL working directory: $kind: it wrote $(ls -A | tr '\n' ' ')"; fail=1; }
    expect "working directory: $kind: help" 0 "" "" -- --help
    expect "working directory: $kind: version" 0 "" "" -- --version
  done
  # Through a link to such a folder: its real path is named.
  ln -s "$d" "$work/u/link" && cd "$work/u/link" &&
    expect "working directory through a link" 78 - \
      "the working directory $d is not safe for root: $why; nothing was read or written" -- --audit-log "$log"
else
  echo "skip working directory checks (need root)"
fi

# ---- modes: whatever umask it is started with, what it creates is private
rm -rf "$work/m" && mkdir "$work/m" && cd "$work/m" || exit 1
: > dravik_interface.csv
(umask 000; "$gen" --no-policy --audit-log "$log" > /dev/null 2>&1)
for f in audit_log_mine_must_be_here my_policy_by_quorlin.te; do
  mode=$(stat -c %a "$f" 2>/dev/null)
  [ "$mode" = 600 ] && echo "ok   $f is created $mode" || { echo "FAIL $f is created ${mode:-never}, wanted 600"; fail=1; }
done
exit $fail
