// The demo's live view: a device's values read back over Modbus TCP by a real client (libmodbus),
// named by the dictionary that the device's register export wrote, with units and the
// satellites' status texts; keys raise the Modbus server's events and silence a satellite.
#pragma once

#include <signal.h>

#include "vdev/device.h"

namespace omu::vdev {

struct ViewOptions {
    int seconds = 0;   // > 0: run so long, then print one snapshot and end
    int web_port = 0;  // shown in the title when the web server runs
    bool ansi = true;  // refresh in place (a terminal); otherwise plain snapshots
};

// Runs the register export in the device, then the view until a signal of stop arrives (or q is
// typed, or the seconds have passed). Returns the exit status.
int run_live_view(Device& dev, const sigset_t& stop, const ViewOptions& opts);

}  // namespace omu::vdev
