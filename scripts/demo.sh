#!/usr/bin/env bash
# Installs what is missing, builds, and starts a virtual device with the sample scenario:
# simulated satellites, converters and GPIO, and the device programs that are installed.
# The device shares the host's network: a Modbus TCP client reaches it at 127.0.0.1:502.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

build=${OMU_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$build/device-tree" >/dev/null

cat <<TEXT
Virtual device starting (sample scenario sim/scenarios/sample.cfg).
  Modbus TCP:   127.0.0.1:502 (e.g. mbpoll -t 3 -r 1 -c 10 127.0.0.1), once server.out runs
  Web programs: run one inside the device, e.g.
                $build/sim/omu-vdev run --hw -- /var/www/cgi/satpanel.cgi
  Console:      in a device of its own,
                $build/sim/omu-vdev device --hw --scenario sim/scenarios/sample.cfg -- /home/omu/sattool.out
  Simulators:   the control command is printed below ('sat list', 'sat log', 'log wire', 'log gpio')
  Stop:         Ctrl-C
TEXT
exec "$build/sim/omu-vdev" device --hw --host-net --scenario sim/scenarios/sample.cfg
