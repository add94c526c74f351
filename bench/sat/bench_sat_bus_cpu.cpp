// CPU cost and cycle time of sat.out polling nine AI satellites in a virtual device: the
// daemon's CPU share (user and system) from /proc, its system calls per request where /proc
// counts them, its context switches per request, and the measured cycle next to the bus's own
// limit (frames at 57600 bit/s, the daemon's waits, the satellites' turnaround and answer delay).
//
//   bench_sat_bus_cpu [seconds] [answer delay ms]     (default 10 s, 20 ms)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sat/bus.h"
#include "sat/settings.h"
#include "vdev/device.h"

namespace {

using namespace std::chrono_literals;
using namespace omu;

constexpr int SATELLITES = 9;
constexpr double CHAR_S = sat::BITS_PER_CHAR / double(sat::BUS_SPEED);
constexpr double TURNAROUND_S = 0.0002;  // the simulated satellites' reaction time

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

// What /proc says of one process (all its threads).
struct Usage {
    double user_s = 0;
    double system_s = 0;
    long long syscalls = 0;  // read- and write-class calls (/proc/PID/io)
    long long switches = 0;  // voluntary and involuntary context switches
};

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
    return u;
}

// Times at which the daemon wrote an address byte, from the wire log ("12.345678 dev 03:M").
std::vector<std::pair<double, int>> address_bytes(const std::string& log) {
    std::vector<std::pair<double, int>> v;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        double t = 0;
        std::string who, first;
        if (!(words >> t >> who >> first) || who != "dev" || !first.ends_with(":M")) continue;
        v.emplace_back(t, std::stoi(first.substr(0, 2), nullptr, 16));
    }
    return v;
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
    dev.control("clear");
    const Usage before = usage_of(sat.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Usage after = usage_of(sat.pid());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto frames = address_bytes(dev.control("log wire"));
    if (!sat.running() || frames.size() < 2 * SATELLITES) {
        std::fprintf(stderr, "too few requests (%zu):\n%s\n", frames.size(), sat.output().c_str());
        return 1;
    }

    // Whole cycles: from the first request to satellite 1 to its last one in the log.
    double first = -1, last = -1;
    int cycles = -1;
    for (const auto& [t, address] : frames) {
        if (address != 1) continue;
        if (first < 0) first = t;
        last = t;
        ++cycles;
    }
    const double cycle_s = (last - first) / cycles;
    const double requests = static_cast<double>(frames.size());
    const unsigned int speed = os::speed_code(sat::BUS_SPEED);
    // One request: 5 characters out (the daemon's waits after the address byte and the frame
    // cover them), the turnaround and answer delay, 23 characters back.
    const double out_s = std::max(5 * CHAR_S, (sat::calc_usleep(speed, sat::BITS_PER_CHAR, 1) +
                                               sat::calc_usleep(speed, sat::BITS_PER_CHAR, 4)) /
                                                  1e6);
    const double limit_s =
        SATELLITES * (out_s + TURNAROUND_S + delay_ms / 1000.0 + sat::SLAVE_PDU_SIZE * CHAR_S);

    const double user = after.user_s - before.user_s;
    const double system = after.system_s - before.system_s;
    std::printf("nine AI satellites, answer delay %d ms, %.1f s, %.0f requests\n", delay_ms, wall,
                requests);
    std::printf("CPU of sat.out: %.2f %% of a core (user %.2f %%, system %.2f %%)\n",
                100.0 * (user + system) / wall, 100.0 * user / wall, 100.0 * system / wall);
    std::printf("per request: %.1f read/write-class system calls, %.1f context switches\n",
                static_cast<double>(after.syscalls - before.syscalls) / requests,
                static_cast<double>(after.switches - before.switches) / requests);
    std::printf("cycle: %.1f ms measured, %.1f ms bus limit (%+.1f %%)\n", 1000 * cycle_s,
                1000 * limit_s, 100.0 * (cycle_s / limit_s - 1));
    return 0;
}
