#!/bin/bash
# scripts/prepare-workdir.sh keeps the catalogue right from its stamp: it is
# rebuilt when missing, when the stamp is missing, names another version,
# says unchecked while a policy is there, names another policy, or is older
# than the policy or an entry below the interface folder; never when the
# catalogue differs from its stamp (edited by hand); and a failed rebuild
# keeps the old catalogue and is recorded in the stamp. quorlin-catalogue is
# a stand-in (tests/common/standin_catalogue.sh) that counts its builds.
# Usage: workdir_rebuild.sh PREPARE_SCRIPT STANDIN_CATALOGUE
set -u
prepare=$(realpath "$1") standin=$(realpath "$2")
fail=0
work=$(mktemp -d /tmp/quorlin-rebuild.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p include/kernel
echo '# an interface file' > include/kernel/files.if
echo policy > policy.33
echo policy > policy.34
touch -d '2020-01-01' include/kernel/files.if include/kernel include policy.33 policy.34
dir=$work/w csv=$work/w/dravik_interface.csv stamp=$work/w/dravik_interface.csv.stamp
export QUORLIN_CATALOGUE=$standin QUORLIN_INCLUDE_DIR=$work/include STANDIN_CALLS=$work/calls

ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; [ ! -f out ] || sed 's/^/     | /' out; fail=1; }
# run POLICY: prepare-workdir with QUORLIN_POLICY=POLICY ("" = none); the
# number of builds it made goes to $builds.
run() {
  : > calls
  QUORLIN_POLICY=$1 bash "$prepare" "$dir" > out 2>&1
  status=$?
  builds=$(wc -l < calls)
}
expect() {  # NAME BUILDS [TEXT IN THE OUTPUT]
  if [ $status -ne 0 ]; then bad "$1: status $status"
  elif [ "$builds" -ne "$2" ]; then bad "$1: $builds builds, wanted $2"
  elif [ -n "${3:-}" ] && ! grep -qF -- "$3" out; then bad "$1: no '$3' in the output"
  else ok "$1"; fi
}
value() { sed -n "s/^$1 \{0,1\}//p" "$stamp"; }

run ""; expect "a missing catalogue is built" 1
[ -f "$stamp" ] && [ -z "$(value policy)" ] && ok "its stamp says unchecked" || bad "stamp after the first build: $(cat "$stamp")"
run ""; expect "a current unchecked catalogue without a policy stays" 0
run "$work/policy.33"; expect "unchecked while a policy is installed: rebuilt" 1 "it is not checked and $work/policy.33 is installed"
[ "$(value policy)" = "$work/policy.33" ] && ok "the stamp names the policy" || bad "stamp: $(cat "$stamp")"
run "$work/policy.33"; expect "a current checked catalogue stays" 0
run ""; expect "a checked catalogue stays when the policy is gone" 0
run "$work/policy.34"; expect "checked against another policy: rebuilt" 1 "checked against $work/policy.33"
STANDIN_VERSION=2.13 run "$work/policy.34"; expect "another version of quorlin-catalogue: rebuilt" 1 "version '2.12', not '2.13'"
STANDIN_VERSION=2.13 run "$work/policy.34"; expect "the same version again: stays" 0
export STANDIN_VERSION=2.13
touch policy.34; run "$work/policy.34"; expect "a policy newer than the stamp: rebuilt" 1 "newer than it"
touch include/kernel/files.if; run "$work/policy.34"; expect "a header newer than the stamp: rebuilt" 1 "newer than it"
: > include/kernel/new.if; touch -d '2020-01-01' include/kernel/new.if
run "$work/policy.34"; expect "a header added (its folder is newer): rebuilt" 1
rm include/kernel/new.if; run "$work/policy.34"; expect "a header removed (its folder is newer): rebuilt" 1
mv "$stamp" stamp.saved; run "$work/policy.34"; expect "a missing stamp: rebuilt" 1 "it has no stamp"
printf 'size many\n' > "$stamp"; run "$work/policy.34"; expect "a malformed stamp: rebuilt" 1

# Edited by hand: never rebuilt, even when it would be, and said.
run "$work/policy.34"; expect "(current again)" 0
sed -i 's/x_t/z_t/' "$csv"; edited=$(cat "$csv"); touch policy.34
run "$work/policy.34"; expect "a catalogue edited by hand (same size) is not rebuilt" 0 "differs from its stamp (edited by hand)"
echo 'a,b,mine,allow $1 y_t:file { read };,' >> "$csv"; edited=$(cat "$csv")
STANDIN_VERSION=2.14 run ""; expect "a longer hand-edited catalogue is not rebuilt" 0 "edited by hand"
[ "$(cat "$csv")" = "$edited" ] && ok "the hand-edited catalogue is kept" || bad "the hand-edited catalogue changed"
rm "$csv"; run ""; expect "removed, it is built again" 1

# A failed rebuild keeps the old catalogue and says why in the stamp. (A
# build against a policy named in QUORLIN_POLICY that fails is tried again
# without it: two builds.)
old=$(cat "$csv") old_stamp=$(cat "$stamp")
STANDIN_FAIL="m4 failed" run "$work/policy.34"
expect "a failed rebuild succeeds with the old catalogue" 2 "could not be rebuilt (m4 failed); the old one is kept"
[ "$(cat "$csv")" = "$old" ] && ok "the old catalogue is kept" || bad "the catalogue changed after a failed rebuild"
[ "$(cat "$stamp")" = "$old_stamp"$'\n'"rebuild-failed m4 failed" ] && ok "the stamp records the failure" ||
  bad "stamp after a failed rebuild: $(cat "$stamp")"
STANDIN_FAIL="out of memory" run "$work/policy.34"; expect "it fails again" 2
[ "$(grep -c '^rebuild-failed' "$stamp")" = 1 ] && [ "$(value rebuild-failed)" = "out of memory" ] &&
  ok "the stamp holds the last failure only" || bad "stamp: $(cat "$stamp")"
run ""; expect "without a policy nothing is to be rebuilt" 0
[ -z "$(value rebuild-failed)" ] && [ "$(cat "$stamp")" = "$old_stamp" ] && ok "the failure record goes when the catalogue is current" ||
  bad "stamp: $(cat "$stamp")"
STANDIN_FAIL="m4 failed" run "$work/policy.34"; expect "(failed once more)" 2
run "$work/policy.34"; expect "the next rebuild that succeeds" 1
grep -q '^rebuild-failed' "$stamp" && bad "the stamp still records a failure: $(cat "$stamp")" || ok "its stamp has no failure"
rm "$stamp"; old=$(cat "$csv")
STANDIN_FAIL="m4 failed" run ""; expect "a failed rebuild without a stamp" 1 "could not be rebuilt (m4 failed)"
[ "$(cat "$stamp")" = "rebuild-failed m4 failed" ] && [ "$(cat "$csv")" = "$old" ] &&
  ok "keeps the catalogue and records the failure" || bad "stamp: $(cat "$stamp")"
for left in "$dir"/.dravik_interface.csv.stamp.prepare.*; do [ ! -e "$left" ] || bad "a temporary stamp was left: $left"; done

# A first build that fails leaves no catalogue and no stamp.
rm -rf "$dir"
STANDIN_FAIL="no interface files" run ""; expect "a first build that fails" 1 "could not be built; $dir has none"
[ ! -e "$csv" ] && [ ! -e "$stamp" ] && [ -f "$dir/audit_log_mine_must_be_here" ] &&
  ok "leaves no catalogue or stamp, and a working log" || bad "after a failed first build: $(ls -a "$dir")"
exit $fail
