// A process's CPU and scheduling counters from /proc, for the benchmarks that run the device's
// programs in a virtual device.
#pragma once

#include <sys/types.h>

namespace omu::bench {

// What /proc says of one process (all its threads).
struct Usage {
    double user_s = 0;
    double system_s = 0;
    long long syscalls = 0;  // read- and write-class calls (/proc/PID/io)
    long long switches = 0;  // voluntary and involuntary context switches
};
Usage usage_of(pid_t pid);
// after - before, field by field.
Usage used_between(const Usage& before, const Usage& after);

}  // namespace omu::bench
