#include "proc_usage.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace omu::bench {

Usage usage_of(pid_t pid) {
    Usage u;
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    std::ifstream stat_file(dir + "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (f.size() > 12) {
        u.user_s = std::stod(f[11]) / tick;  // fields 14 and 15 of the line
        u.system_s = std::stod(f[12]) / tick;
    }
    std::ifstream io(dir + "io");
    for (std::string key; io >> key;) {
        long long v = 0;
        io >> v;
        if (key == "syscr:" || key == "syscw:") u.syscalls += v;
    }
    std::ifstream status(dir + "status");
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos)
            u.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    // The process's status counts its main thread only: every thread's own status, so that a
    // thread of the program's (or of a preload) that wakes is counted too.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(dir + "task", error)) {
        std::ifstream task_status(task.path() / "status");
        for (std::string line; std::getline(task_status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                u.wake_ups += std::atoll(line.c_str() + line.find(':') + 1);
    }
    return u;
}

Usage used_between(const Usage& before, const Usage& after) {
    return {after.user_s - before.user_s, after.system_s - before.system_s,
            after.syscalls - before.syscalls, after.switches - before.switches,
            after.wake_ups - before.wake_ups};
}

namespace {

double thread_cpu_s() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

// thread_ is the last member, so the flag and counters are initialised before the thread uses
// them.
PauseProbe::PauseProbe(unsigned int period_us)
    : thread_([this, period_us] {
          const double c0 = thread_cpu_s();
          // period_us must stay below 1,000,000, as tv_nsec has to be less than a second.
          const timespec d{0, static_cast<long>(period_us) * 1000};
          while (!stop_) {
              ::clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr);
              ++wake_ups_;
          }
          cpu_s_ = thread_cpu_s() - c0;
      }) {}

PauseProbe::~PauseProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

double PauseProbe::stop_us_per_wake_up() {
    stop_ = true;
    // Only after the join may cpu_s_, which is not atomic, be read.
    if (thread_.joinable()) thread_.join();
    return wake_ups_ > 0 ? 1e6 * cpu_s_ / static_cast<double>(wake_ups_) : 0;
}

}  // namespace omu::bench
