// Exclusive locks on lock files: the one-master lock of the satellite daemon and the lock of
// semaphore creation in /tmp, which every user of the device shares, and the lock of each
// settings file beside it.
#pragma once

#include <chrono>
#include <string>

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

// Every read-modify-write of a settings file holds this lock from the read to the replace.
// The lock is a file of its own beside the settings file (path + ".lock"): the settings file
// itself is replaced by rename, so a lock on it would be on the old inode. Files that are
// rewritten together share the lock of one of them.
inline constexpr std::chrono::milliseconds SETTINGS_LOCK_WAIT{5000};
std::string settings_lock_path(const std::string& settings_path);
Fd lock_settings_file(const std::string& settings_path, Clock& clock = system_clock(),
                      std::chrono::milliseconds wait = SETTINGS_LOCK_WAIT);

}  // namespace omu::os
