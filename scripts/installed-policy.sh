# Sourced by the scripts that need the machine's binary policy:
#   . scripts/installed-policy.sh; policy=$(installed_policy [SELINUX_DIR])
# installed_policy prints the binary policy that the policy tools use, the
# same file as quorlin-catalogue finds: the highest-numbered regular file
# policy.N (or a link to one) in SELINUX_DIR/TYPE/policy, TYPE from the last
# line of SELINUX_DIR/config (default /etc/selinux) that starts with
# SELINUXTYPE=, trailing blanks dropped. Prints nothing and fails when there
# is none.
installed_policy() {
  local dir=${1:-/etc/selinux} type file n best= best_n=
  [ -r "$dir/config" ] && [ -f "$dir/config" ] || return 1
  type=$(sed -n 's/^SELINUXTYPE=//p' "$dir/config" | tail -n 1)
  while [[ $type == *[$' \t\r'] ]]; do type=${type%?}; done
  case $type in ""|*/*|.|..) return 1 ;; esac
  for file in "$dir/$type/policy"/policy.*; do
    n=${file##*/policy.}
    [[ $n =~ ^[0-9]+$ ]] && [ -f "$file" ] || continue
    # Compared as numbers of any length: without leading zeros, the longer
    # is the greater, else the later in text order.
    n=${n#"${n%%[!0]*}"}
    if [ -z "$best" ] || [ ${#n} -gt ${#best_n} ] || { [ ${#n} -eq ${#best_n} ] && [[ $n > $best_n ]]; }; then
      best=$file best_n=$n
    fi
  done
  [ -n "$best" ] || return 1
  printf '%s\n' "$best"
}
