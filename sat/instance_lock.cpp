#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace omu::sat {

namespace {

constexpr unsigned int RETRY_US = 50'000;

// /tmp is shared by every user: a name put there in advance must neither be followed to another
// file nor be created through a link.
os::Fd open_lock_file(const char* path) {
    os::Fd fd(::open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
        // The umask must not keep the other users out.
        ::fchmod(fd.get(), 0644);
        return fd;
    }
    if (errno != EEXIST) return fd;
    return os::Fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

os::Fd take_instance_lock(const char* path, std::chrono::milliseconds wait, os::Clock& clock) {
    os::Fd fd = open_lock_file(path);
    if (!fd) return fd;
    const auto until = clock.monotonic() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || clock.monotonic() >= until) break;
        clock.sleep_us(RETRY_US);
    }
    const int error = errno;
    fd.reset();
    errno = error;
    return fd;
}

}  // namespace omu::sat
