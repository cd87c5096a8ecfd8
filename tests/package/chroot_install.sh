#!/bin/bash
# Installs the Debian package as an administrator would, in a fresh minimal
# Debian 12 (debootstrap --variant=minbase bookworm from this machine's own
# apt source), once without and once with Recommends: apt resolves it,
# `quorlin --version` runs, the first start through the menu's launcher
# prepares /var/lib/quorlin and the dialog comes up (QT_QPA_PLATFORM=offscreen),
# quorlin-generate makes a module from a real audit log, and after
# `apt remove` and `apt purge` nothing that the package installed or its
# first start made is left but /var/lib/quorlin. Prints what each install
# downloads and adds, the largest packages, and the chain by which
# selinux-policy-dev brings python3-setools and python3-networkx.
#
# Everything happens below one temporary folder, inside a private mount
# namespace (the chroots' /proc and the shared apt cache are mounted there
# and vanish with it), and the folder is removed afterwards. No service
# starts in the chroots (policy-rc.d). Exit 77 = skipped (not root, no
# namespace, no debootstrap, or the archive cannot be reached).
# Usage: chroot_install.sh SOURCE_DIR DEB_BUILD_DIR REAL_LOGS VERSION
set -uo pipefail
src=$(cd "$1" && pwd) || exit 1
debs=("$2"/quorlin_*.deb)
real_logs=$3 version=$4
. "$src/tests/common/test_lib.sh"

# What the package must not bring by itself: compilers and the scientific
# Python stack came with setools and the Recommends of python3-networkx.
# Without Recommends none of them may arrive; with them, only those that
# selinux-policy-dev brings with its own Recommends.
heavy="setools gcc g++ cpp gcc-12 python3-scipy python3-matplotlib python3-gdal libgdal32 python3-numpy python3-dev"
real_log=setroubleshoot_testdata.log
sources=/etc/apt/sources.list.d/debian.sources

if [ -z "${QUORLIN_CHROOT_WORK:-}" ]; then
  need_private_namespace "debootstrap"
  command -v debootstrap > /dev/null || skip "debootstrap is missing (scripts/deps.sh installs it)"
  [ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || { echo "FAIL: no single package in $2"; exit 1; }
  [ -f "$real_logs/$real_log" ] || skip "no real audit log $real_logs/$real_log"
  [ -f "$sources" ] || skip "no apt source $sources to take the archive from"
  work=$(mktemp -d /tmp/quorlin-chroot.XXXXXX) || exit 1
  # Removed from outside the namespace, where nothing is mounted below it.
  trap 'rm -rf --one-file-system "$work"' EXIT
  QUORLIN_CHROOT_WORK=$work unshare -m --propagation private bash "$0" "$@"
  exit $?
fi
work=$QUORLIN_CHROOT_WORK
deb=$(realpath "${debs[0]}")
fail=0
bad() { echo "FAIL: $*"; fail=1; }
mounts=()
unmount_all() {
  local i
  for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do umount -l "${mounts[i]}" 2>/dev/null; done
  mounts=()
}
trap unmount_all EXIT
mount_in() {  # ARGS... TARGET
  mount "$@" && mounts+=("${!#}")
}
in_root() {  # ROOT COMMAND...
  local root=$1; shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# The archive of this machine's own apt source: the first URI of the stanza
# whose suites name bookworm.
mirror=$(awk '
  /^[[:space:]]*$/ { if (suite && uri && !found) { print uri; found = 1 } suite = 0; uri = ""; next }
  /^URIs:/ { uri = $2 }
  /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
  END { if (suite && uri && !found) print uri }' "$sources")
[ -n "$mirror" ] || skip "$sources names no archive for bookworm"

# One minimal system, reused for both installs.
base=$work/base
start=$SECONDS
if ! debootstrap --variant=minbase bookworm "$base" "$mirror" > "$work/debootstrap.log" 2>&1; then
  if ! /usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/Release" "$work/Release" > /dev/null 2>&1; then
    skip "debootstrap cannot reach the archive $mirror: $(tail -n 1 "$work/debootstrap.log")"
  fi
  echo "FAIL: debootstrap failed:"; tail -n 20 "$work/debootstrap.log"; exit 1
fi
# This machine's sources (with its updates and security suites), no
# documentation but the package's own, and no service started.
rm -f "$base/etc/apt/sources.list"
cp "$sources" "$base/etc/apt/sources.list.d/"
cat > "$base/etc/dpkg/dpkg.cfg.d/01-no-docs" <<'EOF'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/quorlin/*
path-exclude=/usr/share/man/*
path-include=/usr/share/man/man1/quorlin*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
EOF
printf '#!/bin/sh\n# No service starts in this test chroot.\nexit 101\n' > "$base/usr/sbin/policy-rc.d"
chmod 755 "$base/usr/sbin/policy-rc.d"
rm -f "$base"/var/cache/apt/archives/*.deb
if ! in_root "$base" apt-get update > "$work/update.log" 2>&1; then
  skip "apt-get update in the chroot cannot reach the archive: $(tail -n 1 "$work/update.log")"
fi
echo "a minimal bookworm from $mirror in $((SECONDS - start)) s"
archives=$work/archives
mkdir -p "$archives/partial"

# The sizes of an install from apt's own lines: MB to download, MB added.
sizes() {  # LOG
  local get added
  get=$(sed -n 's/^Need to get \([^ ]*\) \([kMG]B\).*/\1 \2/p' "$1" | sed 's|^[^ ]*/||')
  added=$(sed -n 's/^After this operation, \([^ ]*\) \([kMG]B\) of additional.*/\1 \2/p' "$1")
  echo "download ${get:-0 B}, adds ${added:-0 B}"
}

echo "--- what selinux-policy-dev brings by itself"
in_root "$base" apt-cache depends selinux-policy-dev policycoreutils-python-utils python3-setools python3-networkx |
  grep -E '^[^ ]|Depends: (policycoreutils-python-utils|python3-setools|python3-networkx)$|Recommends: python3-(scipy|matplotlib|gdal|numpy)$'
for option in --no-install-recommends ""; do
  in_root "$base" apt-get install --simulate $option selinux-policy-dev > "$work/sim.log" 2>&1
  echo "apt-get install --simulate ${option:-(with Recommends)} selinux-policy-dev: $(grep -c '^Inst ' "$work/sim.log") packages," \
       "python3-setools: $(grep -c '^Inst python3-setools ' "$work/sim.log"), python3-networkx: $(grep -c '^Inst python3-networkx ' "$work/sim.log")," \
       "python3-scipy: $(grep -c '^Inst python3-scipy ' "$work/sim.log"), python3-matplotlib: $(grep -c '^Inst python3-matplotlib ' "$work/sim.log")"
  grep '^Inst ' "$work/sim.log" | awk '{ print $2 }' | sort > "$work/chain${option:+-norec}.txt"
done
# What the package's Recommends bring with their own Recommends.
in_root "$base" apt-get install --simulate selinux-policy-default auditd > "$work/sim.log" 2>&1
grep '^Inst ' "$work/sim.log" | awk '{ print $2 }' | sort > "$work/recommended.txt"

# Every path below ROOT but the mounts, apt's own state and logs.
paths() {  # ROOT
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./var/cache/apt -o -path ./var/lib/apt -o -path ./var/log \
                              -o -path ./var/cache/debconf -o -path ./var/lib/dpkg \) -prune -o -print) |
    sed 's|^\.||' | grep -v '^$' | LC_ALL=C sort
}
packages() {  # ROOT: "NAME INSTALLED-SIZE" of every installed package
  in_root "$1" dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Installed-Size}\n' | awk '$1 == "ii" { print $2, $3 }' |
    LC_ALL=C sort
}
# MB used below ROOT (one file system: not the apt cache mounted there).
used_mb() { du -sxm "$1" | cut -f1; }
# Nothing of LIST (paths) may exist below ROOT, but /var/lib/quorlin and
# folders that another package still owns.
nothing_left() {  # ROOT LIST WHEN
  local root=$1 path left=
  while IFS= read -r path; do
    case $path in /var/lib/quorlin|/var/lib/quorlin/*) continue ;; esac
    [ -e "$root$path" ] || [ -L "$root$path" ] || continue
    if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root "$root" dpkg-query -S "$path" > /dev/null 2>&1; then continue; fi
    left+=" $path"
  done < "$2"
  [ -z "$left" ] && echo "ok   nothing of the package or its first start is left after $3" || bad "left after $3:$left"
}

# Starts the menu's launcher; the dialog must come up and stay a second.
first_start() {  # ROOT NAME
  local root=$1 pid exe i
  # chroot, env and the launcher each exec the next: $! ends as the dialog.
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    /usr/libexec/quorlin/quorlin-launch > "$work/$2-start.log" 2>&1 &
  pid=$!
  for (( i = 0; i < 600; i++ )); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || break
    [ "$exe" = "$root/usr/bin/quorlin" ] && break
    sleep 0.5
  done
  if [ "${exe:-}" != "$root/usr/bin/quorlin" ]; then
    bad "$2: the dialog did not start"; kill "$pid" 2>/dev/null; wait "$pid"; sed 's/^/  | /' "$work/$2-start.log"; return
  fi
  sleep 1
  if kill -0 "$pid" 2>/dev/null; then echo "ok   $2: the dialog starts and stays up"
  else bad "$2: the dialog ended at once"; sed 's/^/  | /' "$work/$2-start.log"; fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  [ -s "$root/var/lib/quorlin/dravik_interface.csv" ] && [ -f "$root/var/lib/quorlin/dravik_interface.csv.stamp" ] &&
    [ -f "$root/var/lib/quorlin/audit_log_mine_must_be_here" ] && echo "ok   $2: the first start prepared /var/lib/quorlin" ||
    { bad "$2: /var/lib/quorlin was not prepared"; ls -la "$root/var/lib/quorlin"; sed 's/^/  | /' "$work/$2-start.log"; }
}

install_and_check() {  # NAME APT-OPTION...
  local name=$1 root=$work/$1; shift
  echo "--- install $name"
  cp -a "$base" "$root" || { bad "cannot copy the chroot"; return; }
  mount_in -t proc proc "$root/proc" || { bad "cannot mount /proc in the chroot"; return; }
  mount_in --bind "$archives" "$root/var/cache/apt/archives" || { bad "cannot mount the apt cache"; return; }
  cp "$deb" "$root/root/"
  packages "$root" > "$work/$name-before.txt"
  paths "$root" > "$work/$name-paths-before.txt"
  local used_before
  used_before=$(used_mb "$root")
  start=$SECONDS
  if ! in_root "$root" apt-get install -y "$@" "/root/$(basename "$deb")" > "$work/$name-apt.log" 2>&1; then
    bad "$name: apt-get install failed"; tail -n 30 "$work/$name-apt.log"; return
  fi
  echo "ok   $name: apt installs it in $((SECONDS - start)) s: $(sizes "$work/$name-apt.log");" \
       "the chroot grows by $(( $(used_mb "$root") - used_before )) MB (without documentation)"
  packages "$root" > "$work/$name-after.txt"
  # New packages: names not installed before.
  awk 'NR == FNR { old[$1]; next } !($1 in old)' "$work/$name-before.txt" "$work/$name-after.txt" > "$work/$name-new.txt"
  echo "     $(wc -l < "$work/$name-new.txt") new packages; the largest (kB installed):" \
       "$(sort -k2,2rn "$work/$name-new.txt" | head -n 10 | awk '{ printf "%s %s, ", $1, $2 }')"
  for p in qt6-qpa-plugins selinux-policy-dev; do
    grep -q "^$p " "$work/$name-after.txt" || bad "$name: $p is not installed"
  done

  local out
  out=$(in_root "$root" quorlin --version 2>&1) && [ "$out" = "quorlin $version" ] &&
    echo "ok   $name: quorlin --version says $out" || bad "$name: quorlin --version: $out"
  in_root "$root" dpkg -L quorlin | LC_ALL=C sort > "$work/$name-files.txt"
  paths "$root" > "$work/$name-paths-installed.txt"
  first_start "$root" "$name"
  paths "$root" > "$work/$name-paths-started.txt"
  LC_ALL=C comm -13 "$work/$name-paths-installed.txt" "$work/$name-paths-started.txt" > "$work/$name-made.txt"
  echo "     the first start made: $(tr '\n' ' ' < "$work/$name-made.txt")"
  echo "     its messages: $(tr '\n' '|' < "$work/$name-start.log" | cut -c1-600)"

  mkdir -m 700 "$root/root/generate"
  cp "$real_logs/$real_log" "$root/root/generate/audit.log"
  cp "$root/var/lib/quorlin/dravik_interface.csv" "$root/root/generate/"
  if in_root "$root" sh -c 'cd /root/generate && quorlin-generate --audit-log /root/generate/audit.log' \
       > "$work/$name-module.te" 2> "$work/$name-generate.err" &&
     grep -q '^module my_policy_by_quorlin ' "$work/$name-module.te" && grep -q '^allow ' "$work/$name-module.te"; then
    echo "ok   $name: quorlin-generate makes a module of $(grep -c '^allow ' "$work/$name-module.te") allow lines from $real_log"
  else
    bad "$name: quorlin-generate"; head -n 20 "$work/$name-module.te" "$work/$name-generate.err"
  fi
  rm -rf "$root/root/generate"

  cat "$work/$name-files.txt" "$work/$name-made.txt" | LC_ALL=C sort -u > "$work/$name-owned.txt"
  in_root "$root" apt-get remove -y quorlin > "$work/$name-remove.log" 2>&1 || bad "$name: apt-get remove failed"
  nothing_left "$root" "$work/$name-owned.txt" "apt remove"
  # Removed, a package installed from a file is gone from apt's view: it is
  # installed again to be purged.
  in_root "$root" apt-get install -y "$@" "/root/$(basename "$deb")" > "$work/$name-again.log" 2>&1 ||
    bad "$name: apt-get install again failed"
  in_root "$root" apt-get purge -y quorlin > "$work/$name-purge.log" 2>&1 || bad "$name: apt-get purge failed"
  nothing_left "$root" "$work/$name-owned.txt" "apt purge"
  [ -f "$root/var/lib/quorlin/audit_log_mine_must_be_here" ] && [ -s "$root/var/lib/quorlin/dravik_interface.csv" ] &&
    echo "ok   $name: /var/lib/quorlin stays with its working log and catalogue" ||
    bad "$name: /var/lib/quorlin went with the package"
  unmount_all
  rm -rf --one-file-system "$root"
}

install_and_check without-recommends --no-install-recommends
install_and_check with-recommends

heavy_fail=0
for p in $heavy; do
  if grep -q "^$p " "$work/without-recommends-new.txt" 2>/dev/null; then bad "without Recommends $p arrives"; heavy_fail=1; fi
  if grep -q "^$p " "$work/with-recommends-new.txt" 2>/dev/null && ! grep -qx "$p" "$work/chain.txt"; then
    bad "with Recommends $p arrives, and selinux-policy-dev does not bring it"; heavy_fail=1
  fi
done
[ $heavy_fail -ne 0 ] || echo "ok   none of $heavy arrives but what selinux-policy-dev's chain brings"
# With Recommends, what comes beyond the install without them, the chain of
# selinux-policy-dev and the recommended packages: the Recommends of the
# libraries (Qt's GTK theme and translations, systemd's).
if [ -f "$work/with-recommends-new.txt" ]; then
  awk '{ print $1 }' "$work/without-recommends-new.txt" | cat - "$work/chain.txt" "$work/recommended.txt" |
    LC_ALL=C sort -u > "$work/explained.txt"
  beyond=$(awk 'NR == FNR { known[$1]; next } !($1 in known) { print $1 }' "$work/explained.txt" \
             "$work/with-recommends-new.txt" | tr '\n' ' ')
  echo "     with Recommends, beyond selinux-policy-dev's chain and the recommended packages: ${beyond:-nothing}"
fi
exit $fail
