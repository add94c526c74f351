/*
 * Supplies the program's clock from the system's wall time, with a sleep that completes despite
 * signals.
 */
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "os/clock.h"

namespace omu::os {

namespace {

class SystemClock final : public Clock {
  public:
    double now() override {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    }
    void sleep_us(unsigned int us) override {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        // nanosleep writes the time left into ts, so after a signal the loop sleeps only the
        // remainder.
        while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
        }
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace omu::os
