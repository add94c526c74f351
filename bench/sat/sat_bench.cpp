#include "sat_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "os/cli.h"
#include "os/serial_port.h"
#include "sat/bus.h"

namespace omu::bench {

namespace {

constexpr double CHAR_S = sat::BITS_PER_CHAR / double(sat::BUS_SPEED);
constexpr double TURNAROUND_S = 0.0002;  // the simulated satellites' reaction time

}  // namespace

std::vector<std::pair<double, int>> address_bytes(const std::string& log) {
    std::vector<std::pair<double, int>> v;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        double t = 0;
        std::string who, first;
        // Lines that do not parse, come from another sender or lack the ":M" ending are skipped.
        // The first two characters are hexadecimal, so "1F:M" gives 31.
        if (!(words >> t >> who >> first) || who != "dev" || !first.ends_with(":M")) continue;
        v.emplace_back(t, std::stoi(first.substr(0, 2), nullptr, 16));
    }
    return v;
}

double mean_cycle_s(const std::vector<std::pair<double, int>>& frames) {
    double first = -1, last = -1;
    // Starts at -1 because n requests enclose n - 1 cycles: times 2.0, 2.5 and 3.0 count 2 cycles
    // with a mean of 0.5. One request or none gives 0.
    int cycles = -1;
    for (const auto& [t, address] : frames) {
        if (address != 1) continue;
        if (first < 0) first = t;
        last = t;
        ++cycles;
    }
    return cycles > 0 ? (last - first) / cycles : 0;
}

double request_s(int out_chars, int delay_ms) {
    const unsigned int speed = os::speed_code(sat::BUS_SPEED, cli::stdout_report());
    const double waits_s = (sat::calc_usleep(speed, sat::BITS_PER_CHAR, 1) +
                            sat::calc_usleep(speed, sat::BITS_PER_CHAR, 4)) /
                           1e6;
    const double out_s = std::max(out_chars * CHAR_S, waits_s);
    return out_s + TURNAROUND_S + delay_ms / 1000.0 + sat::SLAVE_PDU_SIZE * CHAR_S;
}

std::optional<Window> measure(vdev::Device& dev, vdev::Process& sat, double seconds,
                              int satellites) {
    dev.control("clear");
    const Usage before = usage_of(sat.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Usage after = usage_of(sat.pid());
    Window w;
    w.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    w.used = used_between(before, after);
    w.frames = address_bytes(dev.control("log wire"));
    if (!sat.running() || w.frames.size() < 2 * static_cast<std::size_t>(satellites)) {
        std::fprintf(stderr, "too few requests (%zu):\n%s\n", w.frames.size(),
                     sat.output().c_str());
        return std::nullopt;
    }
    return w;
}

void report(const Window& w, double limit_s) {
    const double requests = static_cast<double>(w.frames.size());
    const double cycle_s = mean_cycle_s(w.frames);
    std::printf("%.1f s, %.0f requests\n", w.wall_s, requests);
    std::printf("CPU of sat.out: %.2f %% of a core (user %.2f %%, system %.2f %%)\n",
                100.0 * (w.used.user_s + w.used.system_s) / w.wall_s,
                100.0 * w.used.user_s / w.wall_s, 100.0 * w.used.system_s / w.wall_s);
    std::printf("per request: %.1f read/write-class system calls, %.1f context switches\n",
                static_cast<double>(w.used.syscalls) / requests,
                static_cast<double>(w.used.switches) / requests);
    // limit_s must not be zero. A cycle of 110 ms against a limit of 100 ms prints +10.0 %.
    std::printf("cycle: %.1f ms measured, %.1f ms bus limit (%+.1f %%)\n", 1000 * cycle_s,
                1000 * limit_s, 100.0 * (cycle_s / limit_s - 1));
}

}  // namespace omu::bench
