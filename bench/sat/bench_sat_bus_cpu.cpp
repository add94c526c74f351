// CPU cost and cycle time of sat.out polling nine AI satellites in a virtual device: the
// daemon's CPU share (user and system) from /proc, its system calls per request where /proc
// counts them, its context switches per request, and the measured cycle next to the bus's own
// limit (frames at 57600 bit/s, the daemon's waits, the satellites' turnaround and answer delay).
//
//   bench_sat_bus_cpu [seconds] [answer delay ms]     (default 10 s, 20 ms)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sat/settings.h"
#include "sat_bench.h"
#include "vdev/device.h"

namespace {

using namespace std::chrono_literals;
using namespace omu;

constexpr int SATELLITES = 9;

std::string scenario(int delay_ms) {
    std::string s = "satellites = (";
    for (int a = 1; a <= SATELLITES; ++a) {
        s += std::string(a > 1 ? "," : "") + "\n  { address = " + std::to_string(a) +
             "; type = \"AI\"; delay = " + std::to_string(delay_ms) +
             "; first_start = false; inputs = [\"sine 2048 1000 7\", \"const 3048\", "
             "\"const 3048\", \"const 3048\", \"const 3048\", \"const 3048\", \"const 3048\", "
             "\"noise 1000 20\"]; }";
    }
    return s + " );\n";
}

std::string sat_omu() {
    sat::SatOmuBytes file{};
    for (std::size_t s = 0; s < SATELLITES; ++s) {
        const sat::SatRecord r = sat::sat_record(file, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_number_of_samples(16);
        r.set_sat_type(sat::TYPE_AI);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, 1);
    }
    return {reinterpret_cast<const char*>(file.data()), file.size()};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 20;

    vdev::Device dev(vdev::DeviceOptions().with_hardware().with_scenario(scenario(delay_ms)));
    dev.write_file("/home/omu/sat.omu", sat_omu());
    vdev::Process sat = dev.start({"/home/omu/sat.out"});
    if (!sat.wait_for_output("EVENT MEMORY", 20s)) {
        std::fprintf(stderr, "sat.out did not start:\n%s\n", sat.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(3s);  // past the start-up's sleep and the first cycles
    const auto window = bench::measure(dev, sat, seconds, SATELLITES);
    if (!window) return 1;
    std::printf("nine AI satellites, answer delay %d ms, ", delay_ms);
    // Each request sends a 5-character frame.
    bench::report(*window, SATELLITES * bench::request_s(5, delay_ms));
    return 0;
}
