#!/bin/bash
# Denials whose permissions or class are words that m4 replaces (a builtin
# such as dnl, or a macro of the interface folder such as manage_file_perms)
# are set aside: the module builds with the real devel Makefile and its
# package allows exactly the plain rules' permissions. A catalogue line whose
# permission tokens hold m4 text gives the module only their names, and
# building it runs nothing. Exit 77 = skipped.
# Usage: m4_words_build.sh QUORLIN_GENERATE AUDIT_LOG
set -uo pipefail
gen=$1 log=$2

makefile=/usr/share/selinux/devel/Makefile
to_cil=/usr/libexec/selinux/hll/pp
for f in "$makefile" "$to_cil"; do
  [ -e "$f" ] || { echo "SKIP: $f is missing (Debian selinux-policy-dev, policycoreutils)"; exit 77; }
done
work=$(mktemp -d /tmp/quorlin-m4.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: > dravik_interface.csv

if ! "$gen" --no-policy --audit-log "$log" > generated.out 2> generated.err; then
  echo "FAIL: quorlin-generate failed:"; cat generated.err; exit 1
fi
fail=0
want="quorlin-generate: set aside 5 rules that name m4 macros (listed at the end of the module)"
if [ "$(cat generated.err)" != "$want" ]; then
  echo "FAIL: standard error is \"$(cat generated.err)\", wanted \"$want\""; fail=1
fi
if ! grep -q $'^# allow user_t user_home_t:file { getattr manage_file_perms };\t(m4 manage_file_perms)$' \
     my_policy_by_quorlin.te; then
  echo "FAIL: the macro permission is not listed as set aside:"; cat my_policy_by_quorlin.te; fail=1
fi
if ! make -f "$makefile" my_policy_by_quorlin.pp > build.log 2>&1 || [ ! -f my_policy_by_quorlin.pp ]; then
  echo "FAIL: the module does not build:"; cat build.log; cat -n my_policy_by_quorlin.te; exit 1
fi
# The package allows what the two plain denials asked for, nothing more.
"$to_cil" my_policy_by_quorlin.pp > module.cil 2> cil.err || { echo "FAIL: no CIL:"; cat cil.err; exit 1; }
allows=$(grep '^(allow ' module.cil | sort | tr '\n' ' ')
wanted="(allow user_t user_home_t (dir (open))) (allow user_t user_home_t (file (read))) "
if [ "$allows" != "$wanted" ]; then
  echo "FAIL: the package allows \"$allows\", wanted \"$wanted\""; fail=1
fi
[ $fail -eq 0 ] && echo "built my_policy_by_quorlin.pp; the 5 rules naming m4 words were set aside"

# The catalogue: its tokens are text of a file in the working directory.
mkdir catalogue && cd catalogue || exit 1
# The interface's own lines, as quorlin-catalogue writes them, and a forged one.
cat > dravik_interface.csv <<'LINES'
kernel,files,files_read_etc_files,allow $1 var_t:sock_file { getattr esyscmd(id>pwned) };,
kernel,files,files_read_etc_files,allow $1 etc_t:dir { getattr search open read lock ioctl };,
kernel,files,files_read_etc_files,allow $1 etc_t:file { getattr open read lock ioctl };,
kernel,files,files_read_etc_files,allow $1 etc_t:lnk_file { getattr read };,
LINES
echo 'type=AVC msg=audit(1700000400.001:601): avc:  denied  { getattr } for  pid=9 comm="x" scontext=system_u:system_r:syslogd_t:s0 tcontext=system_u:object_r:var_t:s0 tclass=sock_file permissive=0' > audit.log
if ! "$gen" --no-policy --audit-log audit.log > generated.out 2> generated.err; then
  echo "FAIL: quorlin-generate failed on the catalogue case:"; cat generated.err; exit 1
fi
if grep -q 'esyscmd\|pwned' my_policy_by_quorlin.te || ! grep -q $'^\tclass sock_file { getattr };$' my_policy_by_quorlin.te; then
  echo "FAIL: the catalogue's m4 text reached the module:"; cat -n my_policy_by_quorlin.te; fail=1
fi
if ! make -f "$makefile" my_policy_by_quorlin.pp > build.log 2>&1 || [ ! -f my_policy_by_quorlin.pp ]; then
  echo "FAIL: the module of the catalogue case does not build:"; cat build.log; cat -n my_policy_by_quorlin.te; fail=1
fi
if [ -e pwned ] || [ -e tmp/pwned ]; then echo "FAIL: building the module ran the catalogue's command"; fail=1; fi
[ $fail -eq 0 ] && echo "the catalogue's m4 text never reached the module; it builds and runs nothing"
exit $fail
