// Clock seam: every sleep and time-out of the device's programs (the bus timing, the server's
// loop, the waits for programs and semaphores) goes through it so that the logic can be driven by
// a fake in unit tests.
#pragma once

#include <chrono>

namespace omu::os {

class Clock {
  public:
    // Two types, so that an interval can only be measured on the monotonic clock: a step of the
    // wall clock (NTP, the time set from the web page) must neither stretch nor cut a wait.
    using Monotonic = std::chrono::steady_clock::time_point;
    using Wall = std::chrono::system_clock::time_point;
    // CLOCK_BOOTTIME: moves forward only, like the monotonic clock, but counts a suspend too and
    // starts at the board's boot, so its readings mean the same to every process of one boot.
    struct BootClock {
        using rep = std::chrono::nanoseconds::rep;
        using period = std::chrono::nanoseconds::period;
        using duration = std::chrono::nanoseconds;
        using time_point = std::chrono::time_point<BootClock>;
        static constexpr bool is_steady = true;
    };
    using Boot = BootClock::time_point;

    virtual ~Clock() = default;
    // For intervals and time-outs (CLOCK_MONOTONIC).
    virtual Monotonic monotonic() = 0;
    // For dates that are stored or printed (CLOCK_REALTIME).
    virtual Wall wall() = 0;
    // For stamps that outlive a process but not the boot (CLOCK_BOOTTIME). A clock that never
    // suspends reads its monotonic time.
    virtual Boot boottime() { return Boot(monotonic().time_since_epoch()); }
    virtual void sleep_us(unsigned int us) = 0;
    // Waits of any length, made of sleep_us steps.
    void sleep(std::chrono::nanoseconds d);
    // One wait that a signal cuts short (the console's interrupt key ends a test's interval).
    // A clock without signals waits the whole time.
    virtual void pause(std::chrono::nanoseconds d) { sleep(d); }
};

// The process's real clock.
Clock& system_clock();

}  // namespace omu::os
