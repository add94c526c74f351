#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the virtual device need, when missing.
#   scripts/deps.sh           native build, tests and virtual device
#   scripts/deps.sh --armhf   also the device (32-bit ARM) cross build and its emulated tests
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format python3
  clang-16 clang-tidy-16 libclang-rt-16-dev
  libconfig-dev libconfig++-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev bubblewrap util-linux
  libmodbus-dev mbpoll
  # A second Modbus client for the server's tests; its client module needs serial_asyncio.
  python3-pymodbus python3-serial-asyncio
  lighttpd chromium curl
  # The device's web pages: jQuery served from the device, the browser tests.
  libjs-jquery chromium-driver python3-selenium
  # The device package: systemd-analyze checks its units, dpkg-shlibdeps finds its dependencies.
  systemd dpkg-dev
)
# The device build: Debian's cross compiler, the armhf libraries through multiarch, qemu-user for
# the tests, lld as its linker. No benchmark or umockdev there.
armhf_packages=(
  g++-arm-linux-gnueabihf qemu-user lld
  libconfig-dev:armhf libconfig++-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libasan8:armhf libubsan1:armhf
  libmodbus-dev:armhf
)

armhf=0
for arg in "$@"; do
  case $arg in
    --armhf) armhf=1 ;;
    *) echo "usage: $0 [--armhf]" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

wanted=("${packages[@]}")
if ((armhf)); then
  wanted+=("${armhf_packages[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "Adding the armhf architecture"
    $sudo dpkg --add-architecture armhf
  fi
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
