#!/bin/bash
# The review's type-level counts are what installing the module adds: the
# review (TSV) of a module made from an audit log, against the rebuilt
# policy minus the base policy, after the module was built with the devel
# Makefile and installed into a private copy of the policy store
# (tests/tools/policy_check.py added). The log is
#   --real LOG        a real log, without its records that the installed
#                     policy cannot express;
#   --synthetic SEED  drawn across the installed policy by policy_log.py;
#   --blocks DIR      one denial for each key of the catalogue's interfaces
#                     whose bodies (in the interface folder DIR) hold optional
#                     or tunable blocks (review_matches_package.py).
# Exit 77 = skipped.
# Usage: review_adds_check.sh QUORLIN_GENERATE CATALOGUE MODE ARG
set -uo pipefail
gen=$1 catalogue=$2 mode=$3 arg=$4
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../tools
. "$here/../common/test_lib.sh"
. "$here/../../scripts/installed-policy.sh"

makefile=/usr/share/selinux/devel/Makefile
[ -f "$makefile" ] || skip "$makefile is missing (Debian selinux-policy-dev)"
[ -f "$catalogue" ] || skip "no catalogue of the installed headers ($catalogue)"
/usr/bin/python3 -c 'import setools' 2>/dev/null || skip "needs Debian's python3-setools"
policy=$(installed_policy) || skip "no installed binary policy"
need_private_namespace "a copy of the policy store"
command -v semodule >/dev/null || skip "semodule is missing"

work=$(mktemp -d /tmp/quorlin-review-adds.XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$work/audit.log
case "$mode" in
  --real)
    [ -f "$arg" ] || skip "$arg is missing (no real logs beside the project)"
    /usr/bin/python3 "$tools/policy_check.py" expressible "$policy" < "$arg" > "$log" || exit 1
    grep -q denied "$log" || skip "the installed policy can express no denial record of $arg" ;;
  --synthetic)
    /usr/bin/python3 "$tools/policy_log.py" --policy "$policy" --catalogue "$catalogue" --seed "$arg" \
      --extra 300 --keys 400 > "$log" || { echo "FAIL: no synthetic log"; exit 1; } ;;
  --blocks)
    /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import review_matches_package as r
sys.stdout.writelines(r.block_log(sys.argv[2], sys.argv[3]))' "$here" "$arg" "$catalogue" > "$log" || exit 1 ;;
  *) echo "review_adds_check.sh: unknown mode $mode"; exit 64 ;;
esac

cd "$work" || exit 1
cp "$catalogue" dravik_interface.csv && : > audit_log_mine_must_be_here || exit 1
if ! "$gen" --audit-log "$log" --review-only --review-format=tsv > review.tsv 2> review.err; then
  echo "FAIL: quorlin-generate --review-only failed:"; cat review.err; exit 1
fi
grep -q '^module my_policy_by_quorlin ' my_policy_by_quorlin.te || { echo "FAIL: no module"; exit 1; }
if ! make -f "$makefile" my_policy_by_quorlin.pp > build.log 2>&1; then
  echo "FAIL: the module does not build:"; cat build.log; exit 1
fi
copy_policy_store "$work" || exit 1
cp "$(installed_policy store-etc)" base.policy || exit 1
if ! in_private_store "$work" semodule -n -i "$work/my_policy_by_quorlin.pp" > install.log 2>&1; then
  echo "FAIL: the module does not install:"; cat install.log; exit 1
fi
echo "$(grep -c denied "$log") denial lines, module of $(grep -c . my_policy_by_quorlin.te) lines"
/usr/bin/python3 "$tools/policy_check.py" added "$log" base.policy "$(installed_policy store-etc)" review.tsv
