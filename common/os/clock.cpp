#include "os/clock.h"

#include <time.h>

#include <cerrno>

namespace omu::os {

namespace {

class SystemClock final : public Clock {
  public:
    // libstdc++'s steady_clock is CLOCK_MONOTONIC and its system_clock CLOCK_REALTIME.
    Monotonic monotonic() override { return std::chrono::steady_clock::now(); }
    Wall wall() override { return std::chrono::system_clock::now(); }
    Boot boottime() override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return Boot(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
    void sleep_us(unsigned int us) override {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    }
    void pause(std::chrono::nanoseconds d) override {
        const timespec ts = to_timespec(d);
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    }

  private:
    static timespec to_timespec(std::chrono::nanoseconds d) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
        return {static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
    }
};

}  // namespace

void Clock::sleep(std::chrono::nanoseconds d) {
    // Whole seconds at a time keep every step within sleep_us's range.
    constexpr auto STEP = std::chrono::seconds(1);
    for (; d >= STEP; d -= STEP) sleep_us(1'000'000);
    if (d > std::chrono::nanoseconds::zero())
        sleep_us(
            static_cast<unsigned int>(std::chrono::ceil<std::chrono::microseconds>(d).count()));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace omu::os
