// One bus master: two daemons on the line at once would garble every frame, and the satellite
// panel and the console start the daemon again in the background after using the bus.
#pragma once

#include <chrono>

#include "os/clock.h"
#include "os/fd.h"

namespace omu::sat {

inline constexpr const char* SAT_LOCK_PATH = "/tmp/sat.out.lock";
inline constexpr std::chrono::milliseconds SAT_LOCK_WAIT{2000};

// Takes an exclusive flock on path for as long as the returned descriptor lives (the kernel
// drops it with a killed daemon). The file is opened read-only and created 0644 when missing,
// so that a daemon started by the web user and one started by root share it. An instance that
// still holds the lock is waited for up to wait. An invalid Fd when the lock could not be had:
// errno EWOULDBLOCK when another instance kept it, the open's error otherwise.
os::Fd take_instance_lock(const char* path, std::chrono::milliseconds wait, os::Clock& clock);

}  // namespace omu::sat
