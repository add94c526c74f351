#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the virtual device need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libconfig-dev libconfig++-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev bubblewrap
  libmodbus-dev mbpoll
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
