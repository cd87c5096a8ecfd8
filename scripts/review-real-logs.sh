#!/bin/bash
# Writes docs/review-LOG.md for every log of ../shared/real-logs: the review
# (text form) of the module that quorlin-generate makes from it, with the
# catalogue of the installed headers checked against the installed policy.
# Prints, for each log, the time of the plain run and of the run with the
# review (best of three each) and their ratio.
# Usage: bash scripts/review-real-logs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
logs=$root/../shared/real-logs
generate=$root/$build/tools/generate/quorlin-generate
catalogue=$root/$build/tools/catalogue/quorlin-catalogue
for f in "$generate" "$catalogue"; do
  [ -x "$f" ] || { echo "review-real-logs: $f is missing (build first)" >&2; exit 1; }
done
[ -d "$logs" ] || { echo "review-real-logs: $logs is missing" >&2; exit 1; }

. scripts/installed-policy.sh
policy=$(installed_policy) || { echo "review-real-logs: no installed binary policy" >&2; exit 1; }
work=$(mktemp -d /tmp/quorlin-review-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$catalogue" --output "$work/dravik_interface.csv" --policy "$policy" 2> "$work/catalogue.log"
export TZ=UTC

# Best of three wall times of a run in a fresh working directory.
best_of_three() {
  local best=
  for _ in 1 2 3; do
    rm -rf "$work/run" && mkdir "$work/run" && cp "$work/dravik_interface.csv" "$work/run/"
    : > "$work/run/audit_log_mine_must_be_here"
    local start end
    start=$(date +%s.%N)
    if ! (cd "$work/run" && "$generate" "$@" > "$work/out" 2> "$work/err"); then
      echo "review-real-logs: quorlin-generate $* failed:" >&2
      cat "$work/err" >&2
      return 1
    fi
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-}" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
  done
  echo "$best"
}

policy_package=$(dpkg-query -W -f='${Package} ${Version}' selinux-policy-default 2>/dev/null || echo "policy")
for log in "$logs"/*.log; do
  name=$(basename "$log" .log)
  plain=$(best_of_three --audit-log "$log") || exit 1
  reviewed=$(best_of_three --audit-log "$log" --review-only) || exit 1
  ratio=$(echo "$plain $reviewed" | awk '{ printf "%.0f", $2 / $1 }')
  printf '%-28s plain %.3f s, with the review %.3f s, ratio %s\n' "$name" "$plain" "$reviewed" "$ratio"
  {
    echo "# Review of the module generated from $name.log"
    echo
    echo "Made by \`bash scripts/review-real-logs.sh\` on $(date -u +%Y-%m-%d):" \
         "\`quorlin-generate --audit-log ../shared/real-logs/$name.log --review-only\` in a fresh working" \
         "directory (times in UTC), with the catalogue that \`quorlin-catalogue --policy $policy\` builds" \
         "from the installed headers, checked against that policy ($policy_package, Debian 12)."
    echo
    echo '```text'
    cat "$work/out"
    echo '```'
  } > "docs/review-$name.md"
done
