#include "os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace omu::os {

namespace {

Fd open_lock_file(const char* path) {
    Fd fd(::open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
        ::fchmod(fd.get(), 0644);
        return fd;
    }
    if (errno != EEXIST) return fd;
    return Fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

Fd take_file_lock(const char* path, std::chrono::milliseconds wait, Clock& clock,
                  unsigned int retry_us) {
    Fd fd = open_lock_file(path);
    if (!fd) return fd;
    const auto until = clock.monotonic() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || clock.monotonic() >= until) break;
        clock.sleep_us(retry_us);
    }
    const int error = errno;
    fd.reset();
    errno = error;
    return fd;
}

}  // namespace omu::os

namespace omu::os {

std::string settings_lock_path(const std::string& settings_path) {
    return settings_path + ".lock";
}

Fd lock_settings_file(const std::string& settings_path, Clock& clock,
                      std::chrono::milliseconds wait) {
    // The writers hold it for one read and one replace: a few milliseconds.
    constexpr unsigned int RETRY_US = 5'000;
    return take_file_lock(settings_lock_path(settings_path).c_str(), wait, clock, RETRY_US);
}

}  // namespace omu::os
