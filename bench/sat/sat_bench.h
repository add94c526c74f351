// What the sat.out benchmarks measure in a virtual device: the daemon's CPU from /proc, the
// requests of the wire log and the bus's own limit for a cycle.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proc_usage.h"
#include "vdev/device.h"

namespace omu::bench {

// Times at which the daemon wrote an address byte, from the wire log ("12.345678 dev 03:M").
std::vector<std::pair<double, int>> address_bytes(const std::string& log);

// The mean cycle: from the first request to address 1 in the log to its last one.
double mean_cycle_s(const std::vector<std::pair<double, int>>& frames);

// One request on the bus: the master frame of out_chars characters (at least the daemon's
// waits after the address byte and after the frame), the simulated satellite's turnaround and
// its answer delay, the 23 characters of the answer.
double request_s(int out_chars, int delay_ms);

// The daemon over one window of time: its CPU and its requests.
struct Window {
    double wall_s = 0;
    Usage used;
    std::vector<std::pair<double, int>> frames;
};
// Clears the simulated hardware's logs and lets sat run for the seconds given; nothing when it
// ended or made fewer than two requests per satellite.
std::optional<Window> measure(vdev::Device& dev, vdev::Process& sat, double seconds,
                              int satellites);
// The CPU, per-request and cycle lines against the bus limit of one cycle.
void report(const Window& w, double limit_s);

}  // namespace omu::bench
