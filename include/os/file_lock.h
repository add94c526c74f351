// Exclusive locks on files in /tmp, which every user of the device shares: the one-master lock
// of the satellite daemon and the lock of semaphore creation.
#pragma once

#include <chrono>

#include "os/clock.h"
#include "os/fd.h"

namespace omu::os {

// Takes an exclusive flock on path for as long as the returned descriptor lives (the kernel
// drops it with a killed holder). The file is opened read-only, which is all flock needs,
// created 0644 whatever the umask, so that programs started by the web user and by root share
// it, and never followed through a link put there in advance. A holder is waited for up to
// wait, trying again every retry_us. An invalid Fd when the lock could not be had: errno
// EWOULDBLOCK when another holder kept it, the open's error otherwise.
Fd take_file_lock(const char* path, std::chrono::milliseconds wait, Clock& clock,
                  unsigned int retry_us);

}  // namespace omu::os
