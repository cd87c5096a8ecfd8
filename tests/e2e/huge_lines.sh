#!/bin/bash
# Lines too long to be records, in files far larger than the memory a run
# may use: quorlin-generate runs with 256 MiB of address space (prlimit --as)
# on a 2 GiB sparse audit log (a hole, then records) and on a 5 GiB sparse
# working log (a hole as a line of its own and as its unterminated end). The
# long lines are skipped, never copied, and said; every record around them
# is taken once. A 300 MiB run of NUL bytes that is no hole is skipped too.
# Usage: huge_lines.sh QUORLIN_GENERATE
. "$(dirname "$0")/../common/test_lib.sh"
gen=$(realpath "$1")
command -v prlimit > /dev/null || skip "prlimit is missing (util-linux)"
work=$(mktemp -d /tmp/quorlin-huge.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
limit=$((256 * 1024 * 1024))

rec() {  # STAMP PERMISSION: one denial record
  printf 'type=AVC msg=audit(%s): avc:  denied  { %s } for  pid=7 comm="cp" scontext=system_u:system_r:a_t:s0 tcontext=system_u:object_r:b_t:s0 tclass=file permissive=0' "$1" "$2"
}
a=$(rec 1700000000.100:1 read) b=$(rec 1700000000.200:2 write) c=$(rec 1700000000.300:3 getattr)

# run NAME: quorlin-generate under the limit; its status in $rc, messages in err
run() {
  prlimit --as=$limit timeout 60 "$gen" --no-policy --audit-log audit.log > out 2> err
  rc=$?
  if [ $rc -ne 0 ]; then echo "FAIL $1: status $rc"; head -c 600 err; fail=1; return 1; fi
}
# want NAME FILE TEXT: FILE holds exactly TEXT
want() {
  if ! cmp -s "$2" <(printf '%s' "$3"); then echo "FAIL $1: $2 is not what it should be"; fail=1; return 1; fi
}
said() {  # NAME MESSAGE: standard error is exactly MESSAGE
  if [ "$(cat err)" != "$2" ]; then echo "FAIL $1: said \"$(head -c 600 err)\", wanted \"$2\""; fail=1; return 1; fi
}
sparse() {  # FILE: the file system keeps it sparse
  [ "$(du -k "$1" | cut -f1)" -lt 1024 ] || skip "no sparse files on the file system of $work"
}

# ---- a 2 GiB audit log: a record, a hole that runs into a record, a record
: > dravik_interface.csv
printf '%s\n' "$a" > audit.log
truncate -s 2G audit.log
printf '%s\n%s\n' "$b" "$c" >> audit.log
sparse audit.log
name="2 GiB sparse audit log"
if run "$name"; then
  want "$name" audit_log_mine_must_be_here "$a"$'\n'"$c"$'\n' &&
    said "$name" "quorlin-generate: audit.log: 1 lines longer than 65536 bytes are not records and were not read" &&
    grep -q '^allow a_t b_t:file { getattr read };$' out && echo "ok   $name" ||
    { echo "FAIL $name: wrong working log or module"; fail=1; }
fi

# ---- the same with 300 MiB of NUL bytes on disk, not a hole: streamed over
rm -f audit_log_mine_must_be_here
{ printf '%s\n' "$a"; head -c 300M /dev/zero; printf '%s\n%s\n' "$b" "$c"; } > audit.log
name="300 MiB of NUL bytes in the audit log"
if run "$name"; then
  want "$name" audit_log_mine_must_be_here "$a"$'\n'"$c"$'\n' &&
    said "$name" "quorlin-generate: audit.log: 1 lines longer than 65536 bytes are not records and were not read" &&
    echo "ok   $name"
fi

# ---- a 5 GiB working log: a hole as a line of its own, then the anchor
printf '%s\n' "$a" > audit_log_mine_must_be_here
truncate -s 5G audit_log_mine_must_be_here
printf '\n%s\n' "$b" >> audit_log_mine_must_be_here
sparse audit_log_mine_must_be_here
before=$(stat -c %s audit_log_mine_must_be_here)
printf '%s\n%s\n%s\n' "$a" "$b" "$c" > audit.log
name="5 GiB sparse working log"
if run "$name"; then
  said "$name" "quorlin-generate: ./audit_log_mine_must_be_here: 1 lines longer than 65536 bytes are not records and were not read" &&
    [ "$(stat -c %s audit_log_mine_must_be_here)" -eq $((before + ${#c} + 1)) ] &&
    [ "$(tail -c $((${#c} + 1)) audit_log_mine_must_be_here)" = "$c" ] &&
    grep -q '^allow a_t b_t:file { getattr read write };$' out && echo "ok   $name" ||
    { echo "FAIL $name: wrong working log or module"; fail=1; }
fi

# ---- a 5 GiB working log that ends in a hole without a line feed
printf '%s\n' "$a" > audit_log_mine_must_be_here
truncate -s 5G audit_log_mine_must_be_here
sparse audit_log_mine_must_be_here
printf '%s\n%s\n' "$a" "$b" > audit.log
name="5 GiB sparse working log ending in a hole"
if run "$name"; then
  said "$name" "quorlin-generate: ./audit_log_mine_must_be_here: 1 lines longer than 65536 bytes are not records and were not read" &&
    [ "$(stat -c %s audit_log_mine_must_be_here)" -eq $((5 * 1024 * 1024 * 1024 + 1 + ${#b} + 1)) ] &&
    [ "$(tail -c $((${#b} + 2)) audit_log_mine_must_be_here)" = $'\n'"$b" ] &&
    grep -q '^allow a_t b_t:file { read write };$' out && echo "ok   $name" ||
    { echo "FAIL $name: wrong working log or module"; fail=1; }
fi
exit $fail
