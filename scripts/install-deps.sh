#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, the benchmarks and the demo need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libarchive-dev libarchive-tools libbz2-dev bzip2 lbzip2
  libcrypto++-dev libssl-dev openssl
  firebird3.0-server firebird3.0-utils libfbclient2 firebird-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev
  clang-14 libclang-rt-14-dev
  rsync lua5.4 coreutils procps python3 locales
  nginx curl
  xvfb xdotool imagemagick libx11-dev
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Czech locales users have, so that the tests run in them too (besides C and C.UTF-8).
czech=(cs_CZ.UTF-8 cs_CZ.ISO-8859-2)
wanted=()
for l in "${czech[@]}"; do
  locale -a 2>/dev/null | grep -qix "$(echo "$l" | sed 's/UTF-8/utf8/; s/ISO-8859-2/iso88592/')" || wanted+=("$l")
done
if [ "${#wanted[@]}" -gt 0 ]; then
  echo "install-deps: generating the locales ${wanted[*]}"
  for l in "${wanted[@]}"; do
    charset=${l#*.}
    $SUDO localedef -i "${l%%.*}" -c -f "$charset" "$l"
  done
fi
