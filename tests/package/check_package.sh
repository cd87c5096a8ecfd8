#!/bin/bash
# The Debian package: built once with scripts/package.sh, then its files,
# control fields, lintian verdict and desktop metadata are checked with
# dpkg-deb on the .deb and on a copy unpacked into a temporary folder. The
# package is never installed.
#
# Usage: check_package.sh build    SOURCE_DIR BUILD_DIR
#        check_package.sh contents SOURCE_DIR BUILD_DIR VERSION
#        check_package.sh control  SOURCE_DIR BUILD_DIR VERSION
#        check_package.sh lint     SOURCE_DIR BUILD_DIR VERSION
#        check_package.sh metadata SOURCE_DIR BUILD_DIR VERSION
#        check_package.sh prefix   SOURCE_DIR CPACK_CONFIG
# VERSION is the project version; exit 77 means a tool is missing. The
# prefix mode runs cpack on the configuration of a build whose prefix is
# not /usr, which must refuse to make a package.
set -u
mode=$1 src=$2 build=$3 version=${4:-}
fail=0

bad() { echo "FAIL $*"; fail=1; }
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh installs it)"; exit 77; }
  done
}

need dpkg-deb cpack dpkg-shlibdeps dpkg-buildflags rsvg-convert file readelf
if [ "$mode" = build ]; then
  bash "$src/scripts/package.sh" --no-deps "$build" || exit 1
  exit 0
fi
if [ "$mode" = prefix ]; then
  out=$(mktemp -d /tmp/quorlin-prefix.XXXXXX)
  trap 'rm -rf "$out"' EXIT
  if msg=$(cpack -G DEB --config "$build" -B "$out" 2>&1); then bad "cpack made a package outside /usr"; fi
  grep -q 'needs a build configured with' <<< "$msg" || { bad "cpack did not say why:"; echo "$msg"; }
  ls "$out"/*.deb > /dev/null 2>&1 && bad "a package was left in $out"
  [ $fail -eq 0 ] && echo "ok   package prefix"
  exit $fail
fi

debs=("$build"/quorlin_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL no single package in $build: ${debs[*]}"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
full_version=$version-1
field() { dpkg-deb --field "$deb" "$1"; }

root=$(mktemp -d /tmp/quorlin-package.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

icon_sizes="16 22 24 32 48 64 128 256"
desktop=usr/share/applications/org.quorlin.quorlin.desktop
metainfo=usr/share/metainfo/org.quorlin.quorlin.metainfo.xml
policy=usr/share/polkit-1/actions/org.quorlin.policy
launcher=/usr/libexec/quorlin/quorlin-launch

case $mode in
contents)
  # Every file with its mode and owner, and nothing else: no build or test
  # file, nothing under /var (the working directory is the administrator's).
  {
    for f in usr/bin/quorlin usr/bin/quorlin-catalogue usr/bin/quorlin-generate \
             usr/libexec/quorlin/prepare-workdir usr/libexec/quorlin/quorlin-launch; do
      echo "-rwxr-xr-x root/root ./$f"
    done
    for f in $desktop usr/libexec/quorlin/installed-policy.sh \
             usr/share/doc/quorlin/changelog.Debian.gz usr/share/doc/quorlin/copyright \
             usr/share/icons/hicolor/scalable/apps/quorlin.svg usr/share/lintian/overrides/quorlin \
             usr/share/man/man1/quorlin.1.gz usr/share/man/man1/quorlin-generate.1.gz \
             usr/share/man/man1/quorlin-catalogue.1.gz $metainfo $policy; do
      echo "-rw-r--r-- root/root ./$f"
    done
    for s in $icon_sizes; do echo "-rw-r--r-- root/root ./usr/share/icons/hicolor/${s}x$s/apps/quorlin.png"; done
  } | LC_ALL=C sort > "$root.files"
  # The folders: those that hold these files, each 0755 root/root.
  awk '{ p = $3; while (sub(/\/[^\/]*$/, "", p) && p != ".") print "drwxr-xr-x root/root " p "/" }' "$root.files" |
    LC_ALL=C sort -u | cat - "$root.files" | LC_ALL=C sort > "$root.want"
  dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort > "$root.got"
  diff -u "$root.want" "$root.got" > "$root.diff" || { bad "contents (- wanted, + in the package):"; cat "$root.diff"; }
  rm -f "$root.files" "$root.want" "$root.got" "$root.diff"

  # Stripped programs, built hardened (position independent, full RELRO).
  for p in quorlin quorlin-catalogue quorlin-generate; do
    info=$(file -b "$root/usr/bin/$p")
    case $info in *", stripped"*) ;; *) bad "$p is not stripped: $info" ;; esac
    case $info in *"pie executable"*) ;; *) bad "$p is not position independent: $info" ;; esac
    readelf -d "$root/usr/bin/$p" | grep -q 'BIND_NOW' || bad "$p is not linked with -z now"
    readelf -lW "$root/usr/bin/$p" | grep -q 'GNU_RELRO' || bad "$p has no RELRO segment"
  done

  # Man pages and changelog: gzip without a stored name or time, holding
  # the sources unchanged.
  for page in quorlin quorlin-generate quorlin-catalogue; do
    gz=$root/usr/share/man/man1/$page.1.gz
    zcat "$gz" | cmp -s - "$src/man/$page.1" || bad "$page.1.gz does not hold man/$page.1"
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ] || bad "$page.1.gz stores a name or time stamp"
  done
  changelog=$root/usr/share/doc/quorlin/changelog.Debian.gz
  zcat "$changelog" | cmp -s - "$src/dist/debian/changelog" || bad "changelog.Debian.gz does not hold dist/debian/changelog"
  top=$(zcat "$changelog" | head -n 1)
  [ "$top" = "quorlin ($full_version) unstable; urgency=medium" ] || bad "changelog top entry: $top (package is $full_version)"
  cmp -s "$root/usr/share/doc/quorlin/copyright" "$src/dist/debian/copyright" || bad "copyright differs from dist/debian/copyright"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$root/usr/share/doc/quorlin/copyright" || bad "copyright is not machine-readable"
  grep -q '/usr/share/common-licenses/GPL-2\.$' "$root/usr/share/doc/quorlin/copyright" || bad "copyright does not point to the GPL-2 text"
  cmp -s "$src/LICENSE" /usr/share/common-licenses/GPL-2 || bad "LICENSE is not the GPL version 2 text"

  # The installed texts name the installed paths, never the build's.
  grep -qx "Exec=pkexec $launcher" "$root/$desktop" || bad "desktop entry does not start pkexec $launcher"
  grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$launcher</annotate>" "$root/$policy" ||
    bad "polkit action does not name $launcher"
  for path in /usr/libexec/quorlin/prepare-workdir /usr/libexec/quorlin/installed-policy.sh \
              /usr/bin/quorlin-catalogue /usr/bin/quorlin; do
    grep -q "'$path'" "$root$launcher" || bad "launcher does not name $path"
  done
  leaks=$(grep -rlF -e /usr/local -e "$src" "$root" | sed "s|^$root||")
  [ -z "$leaks" ] || bad "files that name /usr/local or the source tree: $leaks"

  # One icon, in every size, used by the desktop entry, metainfo and polkit.
  grep -qx 'Icon=quorlin' "$root/$desktop" || bad "desktop entry does not use the quorlin icon"
  grep -q '<icon type="stock">quorlin</icon>' "$root/$metainfo" || bad "metainfo does not use the quorlin icon"
  grep -q '<icon_name>quorlin</icon_name>' "$root/$policy" || bad "polkit action does not use the quorlin icon"
  for s in $icon_sizes; do
    info=$(file -b "$root/usr/share/icons/hicolor/${s}x$s/apps/quorlin.png")
    case $info in "PNG image data, $s x $s, "*) ;; *) bad "${s}x$s icon: $info" ;; esac
  done
  ;;

control)
  base=$(basename "$deb")
  [ "$base" = "quorlin_${full_version}_$arch.deb" ] || bad "file name $base"
  for check in "Package=quorlin" "Version=$full_version" "Architecture=$arch" "Section=admin" \
               "Priority=optional" "Recommends=selinux-policy-default | selinux-policy-mls, auditd"; do
    name=${check%%=*} want=${check#*=}
    got=$(field "$name")
    [ "$got" = "$want" ] || bad "$name: '$got', wanted '$want'"
  done
  field Maintainer | grep -qE '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' || bad "Maintainer: $(field Maintainer)"
  desc=$(field Description)
  [ "$(printf '%s\n' "$desc" | head -n 1)" = "turn SELinux denials into a local policy module" ] || bad "synopsis: $desc"
  [ "$(printf '%s\n' "$desc" | wc -l)" -ge 5 ] || bad "no long description: $desc"
  [ "$(field Installed-Size)" -gt 0 ] 2> /dev/null || bad "Installed-Size: $(field Installed-Size)"

  # The tools the programs run and the Qt platform plugins, by hand; the
  # libraries, exactly what dpkg-shlibdeps finds for the three programs;
  # nothing else (no setools, nothing that only the build needs).
  depends=$(field Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//' | LC_ALL=C sort)
  by_hand="qt6-qpa-plugins m4 make selinux-policy-dev policycoreutils semodule-utils checkpolicy pkexec"
  # dpkg-shlibdeps wants a source package around the programs.
  mkdir -p "$root/debian" "$root/DEBIAN"
  printf 'Source: quorlin\n\nPackage: quorlin\nArchitecture: any\n' > "$root/debian/control"
  shlibs=$(cd "$root" && dpkg-shlibdeps -O -e usr/bin/quorlin -e usr/bin/quorlin-generate -e usr/bin/quorlin-catalogue \
             2> /dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$shlibs" ] || bad "dpkg-shlibdeps found no libraries"
  want=$( { printf '%s\n' $by_hand; printf '%s\n' "$shlibs" | tr -d ' ' | tr ',' '\n' | sed 's/(.*//'; } | LC_ALL=C sort -u)
  [ "$depends" = "$want" ] || bad "Depends: $(field Depends); wanted $by_hand and $shlibs"
  for p in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
    printf '%s\n' "$depends" | grep -qx "$p" || bad "Depends lacks $p: $(field Depends)"
  done
  printf '%s\n' "$depends" | grep -q '^libboost-regex[0-9.]*' || bad "Depends lacks Boost.Regex: $(field Depends)"
  field Depends | grep -q 'libc6 (>= ' || bad "Depends has no shlibdeps versions: $(field Depends)"

  # apt can install it with everything it depends on (a simulation only).
  if command -v apt-get > /dev/null; then
    if ! sim=$(apt-get install -s --no-install-recommends "$(realpath "$deb")" 2>&1); then
      if apt-cache show pkexec > /dev/null 2>&1; then bad "apt cannot install the package:"; echo "$sim"
      else echo "note: apt has no package lists (apt-get update): the install was not simulated"; fi
    elif ! grep -q "^Inst quorlin ($full_version " <<< "$sim"; then
      bad "apt would not install quorlin $full_version:"; echo "$sim"
    fi
  fi

  # No maintainer script: nothing runs at install or removal, so nothing
  # ever deletes /var/lib/quorlin.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort > "$root.ctrl"
  [ "$(tr '\n' ' ' < "$root.ctrl")" = "control md5sums " ] || bad "control members: $(tr '\n' ' ' < "$root.ctrl")"
  rm -f "$root.ctrl"
  ;;

lint)
  need lintian
  # Errors and warnings fail; the package's own overrides carry their reasons.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' > "$root.lint"
  status=${PIPESTATUS[0]}
  cat "$root.lint"
  [ "$status" -eq 0 ] || bad "lintian exit status $status"
  grep -qE '^[EW]: ' "$root.lint" && bad "lintian errors or warnings"
  rm -f "$root.lint"
  ;;

metadata)
  need appstreamcli desktop-file-validate
  appstreamcli validate --no-net --pedantic "$root/$metainfo" || bad "appstreamcli validate"
  # The metainfo's launchable names the installed desktop entry.
  appstreamcli validate-tree --no-net "$root" || bad "appstreamcli validate-tree"
  out=$(desktop-file-validate "$root/$desktop" 2>&1)
  [ $? -eq 0 ] && [ -z "$out" ] || bad "desktop-file-validate: $out"
  release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$root/$metainfo" | head -n 1)
  [ "$release" = "$version" ] || bad "newest metainfo release is '$release', the project is $version"
  ;;

*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac

[ $fail -eq 0 ] && echo "ok   package $mode"
exit $fail
