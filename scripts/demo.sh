#!/usr/bin/env bash
# Installs what is missing, builds, and starts a virtual device with the sample scenario: the
# simulated satellites, converters and GPIO, the device programs in the device's start order,
# the sample serial driver, and lighttpd serving the web programs. The device shares the host's
# network: a Modbus TCP client reaches it at 127.0.0.1:502, a browser at the printed port.
# On a terminal it shows a live view of the values until Ctrl-C or q.
#
#   scripts/demo.sh               live view
#   scripts/demo.sh --seconds N   run N seconds, print one snapshot (also OMU_DEMO_SECONDS=N)
#
# OMU_BUILD_DIR picks the build directory (default: build). For the test of this command:
# OMU_DEMO_NO_DEPS=1 skips the package check, OMU_DEMO_NO_BUILD=1 the build and install (the
# tree is built and installed already), OMU_DEMO_NET=private gives the device a network of its
# own instead of the host's (so that the host's port 502 stays free).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${OMU_DEMO_SECONDS:-}
while (($#)); do
  case "$1" in
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    *) echo "usage: scripts/demo.sh [--seconds N]" >&2; exit 2 ;;
  esac
done

[[ -n ${OMU_DEMO_NO_DEPS:-} ]] || scripts/deps.sh

build=${OMU_BUILD_DIR:-build}
if [[ -z ${OMU_DEMO_NO_BUILD:-} ]]; then
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)"
  cmake --install "$build" --prefix "$build/device-tree" >/dev/null
fi

# The pages are behind the login of the package's web configuration: a random password for
# this run, stored hashed as the device stores it.
user=omu
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12)
users=$(mktemp)
trap 'rm -f "$users"' EXIT
OMU_WEB_USERS=$users packaging/lighttpd/omu-web-password "$user" <<<"$password"
port=8080
while ((port < 8180)) && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

net=(--host-net)
[[ ${OMU_DEMO_NET:-} != private ]] || net=()
args=(device --hw "${net[@]}" --scenario sim/scenarios/sample.cfg --web "$port"
      --copy "$build/sim/sample_drv" /var/www/drivers/sample_drv
      --copy "$users" /home/omu/web-users.htdigest --view)
if [[ -n $seconds ]]; then
  args+=(--seconds "$seconds")
else
  cat <<TEXT
Virtual device starting (sample scenario sim/scenarios/sample.cfg).
  Modbus TCP:   127.0.0.1:502 (e.g. mbpoll -t 3:float -r 57 -c 5 -1 127.0.0.1)
  Web pages:    the address and its login (the Overview opens first):
  Console:      in a device of its own,
                $build/sim/omu-vdev device --hw --scenario sim/scenarios/console.cfg \\
                  --copy $build/sim/sample_drv /var/www/drivers/sample_drv -- /home/omu/sattool.out
  Stop:         Ctrl-C or q
TEXT
fi
echo "http://127.0.0.1:$port/"
echo "login: $user $password"
"$build/sim/omu-vdev" "${args[@]}"
