// A process's CPU and scheduling counters from /proc, for the benchmarks that run the device's
// programs in a virtual device.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace omu::bench {

// What /proc says of one process (all its threads).
struct Usage {
    double user_s = 0;
    double system_s = 0;
    long long syscalls = 0;  // read- and write-class calls (/proc/PID/io)
    long long switches = 0;  // voluntary and involuntary context switches
    // Voluntary context switches of all its threads: each one a sleep, a wait or a blocking call
    // that the kernel woke it from again.
    long long wake_ups = 0;
};
Usage usage_of(pid_t pid);
// after - before, field by field.
Usage used_between(const Usage& before, const Usage& after);

// A thread that only sleeps period_us at a time, beside what a benchmark measures: what one wake-up
// costs on this machine, whatever the program that wakes.
class PauseProbe {
  public:
    explicit PauseProbe(unsigned int period_us);
    ~PauseProbe();
    PauseProbe(const PauseProbe&) = delete;
    PauseProbe& operator=(const PauseProbe&) = delete;
    // Stops the thread: its CPU per wake-up in microseconds, and its wake-ups.
    double stop_us_per_wake_up();
    long long wake_ups() const { return wake_ups_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> wake_ups_{0};
    double cpu_s_ = 0;
    std::thread thread_;
};

}  // namespace omu::bench
