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
  rsync lua5.4 coreutils procps python3
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
