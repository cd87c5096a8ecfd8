#!/bin/bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: when every package is already installed nothing is fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libboost-regex-dev libgtest-dev libgmock-dev
  xvfb xauth x11-apps imagemagick
  libsepol-dev libbz2-dev
  m4 selinux-policy-dev checkpolicy policycoreutils semodule-utils selinux-policy-default
  policycoreutils-python-utils python3-sepolgen
  clang libclang-rt-14-dev
  python3-setools util-linux time bzip2
  dpkg-dev file librsvg2-bin lintian appstream desktop-file-utils debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: need root to install: ${missing[*]}" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
