// One bus master: two daemons on the line at once would garble every frame, and the satellite
// panel and the console start the daemon again in the background after using the bus.
#pragma once

#include <chrono>

#include "os/clock.h"
#include "os/fd.h"
#include "os/file_lock.h"
#include "sat/bus_owner.h"

namespace omu::sat {

// The lock of path (os::take_file_lock) for as long as the returned descriptor lives; an
// instance that still holds it is waited for up to wait.
inline os::Fd take_instance_lock(const char* path, std::chrono::milliseconds wait,
                                 os::Clock& clock) {
    constexpr unsigned int RETRY_US = 50'000;
    return os::take_file_lock(path, wait, clock, RETRY_US);
}

}  // namespace omu::sat
