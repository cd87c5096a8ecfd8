#!/bin/bash
# A full disk never damages the working log or the module file. In a private
# mount namespace, a 64 KiB tmpfs holds the run directory (catalogue, working
# log with earlier records, an old module file); the audit log outside holds
# far more new denials than fit.
# 1. The working log meets the full disk: the run stops with exit 74 and says
#    so; the working log is its earlier bytes plus the first k new denial
#    lines, each whole; the old module file is unchanged.
# 2. With room again, the next run appends exactly the rest and writes the
#    module byte for byte as a run on a roomy disk does.
# 3. The disk full again, nothing new: the module cannot be written, the run
#    stops with exit 73 and says so, and the module of run 2 stays whole with
#    no temporary file left.
# Needs root (mount namespace, tmpfs). Exit 77 = skipped.
# Usage: full_disk.sh QUORLIN_GENERATE
set -uo pipefail

if [ "${1:-}" = "--inside" ]; then
  gen=$2 work=$3
  small=$work/small
  mount -t tmpfs -o size=64k,mode=0755 quorlin-full-disk "$small" || exit 77
  cd "$small" || exit 1
  cp "$work/dravik_interface.csv" "$work/earlier.log" . || exit 1
  mv earlier.log audit_log_mine_must_be_here
  printf 'old module\n' > my_policy_by_quorlin.te
  # Fill what is left of the tmpfs except a few KiB, so the working log
  # meets the full disk within the first batch of new records.
  head -c 40000 /dev/zero > filler 2>/dev/null
  "$gen" --no-policy --audit-log "$work/audit.log" > /dev/null 2> "$work/run1.err"
  echo $? > "$work/run1.rc"
  cp audit_log_mine_must_be_here "$work/after1.log"
  cp my_policy_by_quorlin.te "$work/module1.te"
  rm -f filler
  mount -o remount,size=16m "$small" || exit 1
  "$gen" --no-policy --audit-log "$work/audit.log" > /dev/null 2> "$work/run2.err"
  echo $? > "$work/run2.rc"
  cp audit_log_mine_must_be_here "$work/after2.log"
  cp my_policy_by_quorlin.te "$work/module2.te"
  head -c 17m /dev/zero > filler 2>/dev/null
  "$gen" --no-policy --audit-log "$work/audit.log" > /dev/null 2> "$work/run3.err"
  echo $? > "$work/run3.rc"
  cp audit_log_mine_must_be_here "$work/after3.log"
  cp my_policy_by_quorlin.te "$work/module3.te"
  ls -A > "$work/files3"
  cd / && umount "$small"
  exit 0
fi

gen=$(realpath "${1:?usage: full_disk.sh QUORLIN_GENERATE}")
script=$(realpath "$0")
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the full-disk test needs root (mount namespace and tmpfs)"; exit 77
fi
if ! command -v unshare >/dev/null; then
  echo "SKIP: unshare is missing (util-linux)"; exit 77
fi

work=$(mktemp -d /tmp/quorlin-full-disk.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/small"

avc() {  # stamp type perms
  printf 'type=AVC msg=audit(%s): avc:  denied  { %s } for  pid=4242 comm="httpd" name="index-%s.html" dev="vda1" ino=%s scontext=system_u:system_r:httpd_t:s0 tcontext=system_u:object_r:%s:s0 tclass=file permissive=0\n' \
    "$1" "$3" "$1" "${1%%.*}" "$2"
}
# Earlier records, then 2000 new ones (about 600 KiB) with SYSCALL records between.
for i in 1 2 3 4 5; do avc "160000000$i.000:$i" "old${i}_t" "getattr"; done > "$work/earlier.log"
for i in $(seq 1 2000); do
  avc "$((1700000000 + i)).$((i % 1000)):$i" "web$((i % 50))_t" "read open"
  printf 'type=SYSCALL msg=audit(%s.%s:%s): arch=c000003e syscall=257 success=no exit=-13 comm="httpd"\n' \
    "$((1700000000 + i))" "$((i % 1000))" "$i"
done > "$work/audit.log"
printf 'a,b,apache_read_web,allow $1 web1_t:file { read open getattr };,\n' > "$work/dravik_interface.csv"
grep denied "$work/audit.log" > "$work/new.log"

# The module a roomy disk gives, for comparison.
mkdir "$work/roomy"
( cd "$work/roomy" && cp "$work/dravik_interface.csv" . && cp "$work/earlier.log" audit_log_mine_must_be_here &&
  "$gen" --no-policy --audit-log "$work/audit.log" > /dev/null ) || { echo "FAIL: the run on a roomy disk failed"; exit 1; }

unshare -m --propagation private bash "$script" --inside "$gen" "$work" > "$work/inside.log" 2>&1
rc=$?
if [ $rc -eq 77 ] || [ ! -f "$work/run1.rc" ]; then
  echo "SKIP: no private mount namespace or tmpfs here:"; cat "$work/inside.log"; exit 77
fi
[ $rc -eq 0 ] || { echo "FAIL: the namespace part failed ($rc):"; cat "$work/inside.log"; exit 1; }

fail=0
want() {  # RUN STATUS MESSAGE
  local r m
  r=$(cat "$work/run$1.rc") m=$(cat "$work/run$1.err")
  if [ "$r" != "$2" ]; then echo "FAIL: run $1 ended with status $r, wanted $2: $m"; fail=1; fi
  if [ "$m" != "$3" ]; then echo "FAIL: run $1 said \"$m\", wanted \"$3\""; fail=1; fi
}

# Run 1: exit 74 with the reason; the earlier bytes, then whole new lines in
# audit-log order, not all of them; the old module untouched.
want 1 74 "quorlin-generate: ./audit_log_mine_must_be_here: cannot be appended to (No space left on device)"
if [ "$(cat "$work/module1.te")" != "old module" ]; then
  echo "FAIL: the run that could not append replaced the module file"; fail=1
fi
earlier_size=$(stat -c %s "$work/earlier.log")
after1_size=$(stat -c %s "$work/after1.log")
if ! cmp -s -n "$earlier_size" "$work/earlier.log" "$work/after1.log"; then
  echo "FAIL: the full disk damaged the earlier records of the working log"; fail=1
fi
tail -c +"$((earlier_size + 1))" "$work/after1.log" > "$work/added1.log"
added=$(wc -l < "$work/added1.log")
if [ -s "$work/added1.log" ] && [ "$(tail -c 1 "$work/added1.log" | od -An -c | tr -d ' ')" != '\n' ]; then
  echo "FAIL: the working log ends with a partial line"; fail=1
fi
if ! head -n "$added" "$work/new.log" | cmp -s - "$work/added1.log"; then
  echo "FAIL: the lines added on the full disk are not the first $added new records, whole"; fail=1
fi
total=$(wc -l < "$work/new.log")
if [ "$added" -ge "$total" ]; then
  echo "FAIL: all $total records fitted; the disk was not full (test set-up)"; fail=1
fi
echo "full disk: exit 74, working log of $earlier_size bytes kept, $added of $total new records appended whole ($after1_size bytes), old module kept"

# Run 2, with room: exactly the rest, and the module whole.
want 2 0 ""
if ! cat "$work/earlier.log" "$work/new.log" | cmp -s - "$work/after2.log"; then
  echo "FAIL: with room again, the working log is not the earlier records plus every new one once"; fail=1
fi
if ! cmp -s "$work/roomy/my_policy_by_quorlin.te" "$work/module2.te"; then
  echo "FAIL: with room again, the module differs from the one a roomy disk gives:"
  diff "$work/roomy/my_policy_by_quorlin.te" "$work/module2.te" | head -20; fail=1
fi
echo "with room again: the rest appended, the module written whole ($(wc -l < "$work/module2.te") lines)"

# Run 3, full again: the module cannot be replaced; the one of run 2 stays.
want 3 73 "quorlin-generate: ./my_policy_by_quorlin.te: cannot be written (No space left on device)"
cmp -s "$work/module2.te" "$work/module3.te" || { echo "FAIL: the module file changed on the full disk"; fail=1; }
cmp -s "$work/after2.log" "$work/after3.log" || { echo "FAIL: the working log changed with nothing new"; fail=1; }
if grep -q '^\.my_policy' "$work/files3"; then echo "FAIL: a temporary module file was left on the full disk"; fail=1; fi
echo "full again: exit 73, the module of the run before kept byte for byte, no temporary file left"
exit $fail
