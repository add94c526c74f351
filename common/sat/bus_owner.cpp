#include "sat/bus_owner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/file_lock.h"
#include "os/files.h"
#include "os/process.h"

namespace omu::sat {

namespace {

// One try of the lock after each stop: long enough for a killed daemon to end and its
// descriptors (the lock, the port) to be closed by the kernel.
constexpr std::chrono::milliseconds TRY_WAIT{200};
constexpr unsigned int TRY_RETRY_US = 10'000;

}  // namespace

os::Fd take_bus(const std::function<void()>& stop, os::Clock& clock,
                std::chrono::milliseconds bound, const char* lock_path) {
    const auto until = clock.monotonic() + bound;
    for (;;) {
        stop();
        os::Fd lock = os::take_file_lock(lock_path, TRY_WAIT, clock, TRY_RETRY_US);
        if (lock || errno != EWOULDBLOCK || clock.monotonic() >= until) return lock;
    }
}

void kill_daemons() {
    os::kill_by_name(SAT_DAEMON_NAME, SIGKILL);
}

bool start_daemon(bool pt100) {
    if (os::run_by_systemd()) {
        // --no-block: the unit's start is systemd's job; the caller does not wait for it.
        return os::run_program(os::SYSTEMCTL,
                               {"--no-block", "start", pt100 ? SAT_PT100_UNIT : SAT_UNIT}) == 0;
    }
    return os::start_detached(
        SAT_DAEMON_PATH, pt100 ? std::vector<std::string>{"--PT100"} : std::vector<std::string>{});
}

}  // namespace omu::sat
