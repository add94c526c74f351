// CPU cost and cycle time of adc8.out reading both converters in a virtual device: the daemon's
// CPU share (user and system) from /proc, its CPU time and context switches per cycle, and the
// measured cycle (one read transfer a cycle in the converters' log) next to its two fixed parts,
// the 500 us pause and the transfer, which the simulated bus completes at the board's wire time.
//
//   bench_adc8_cpu [seconds] [window N]     (default 10 s, N = 1024)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "proc_usage.h"
#include "vdev/device.h"

namespace {

using namespace std::chrono_literals;
using namespace omu;

// Every input a moving signal, so that the window and the rope work on every cycle.
std::string scenario() {
    std::string s = "converters = (";
    for (const char* address : {"0x21", "0x22"}) {
        s += std::string(address[3] == '2' ? ", " : "") + "{ address = " + address + "; inputs = [";
        for (int i = 0; i < 8; ++i)
            s += std::string(i ? ", " : "") + "\"sine 2048 1000 " + std::to_string(i + 1) + "\"";
        s += "]; }";
    }
    return s + " );\n";
}

// Slots A and B in mode 1 (±10 V), float format, rope limits 10, window n, jump 200.
std::string adc8_omu() {
    std::string f(221, '\0');
    f[2] = 0x42;
    f[3] = 0x44;
    for (std::size_t c = 0; c < 16; ++c) f[5 + c] = 1;
    return f;
}
std::string adc8_f_r(int n) {
    std::string f(221, '\0');
    for (std::size_t r = 0; r < 4; ++r) f[2 * r + 1] = 10;
    f[8] = static_cast<char>(n >> 8);
    f[9] = static_cast<char>(n & 0xFF);
    f[11] = static_cast<char>(200);
    return f;
}

int count_reads(const std::string& log) {
    int reads = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("w21 70 | ") && line.ends_with("-> ok")) ++reads;
    return reads;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int window = argc > 2 ? std::atoi(argv[2]) : 1024;

    vdev::Device dev(vdev::DeviceOptions().with_hardware().with_scenario(scenario()));
    dev.write_file("/home/omu/adc8.omu", adc8_omu());
    dev.write_file("/home/omu/adc8_f_r.omu", adc8_f_r(window));
    dev.write_file("/home/omu/float_enabled", "1\n");
    vdev::Process adc8 = dev.start({"/home/omu/adc8.out"});
    if (!adc8.wait_for_output("Memory created..", 20s)) {
        std::fprintf(stderr, "adc8.out did not start:\n%s\n", adc8.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(2s);  // past the start and the window's filling

    dev.control("conv log clear");
    const bench::Usage before = bench::usage_of(adc8.pid());
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    // Taken every second: the log keeps only the newest transfers.
    int cycles = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_until(std::min(end, std::chrono::steady_clock::now() + 1s));
        cycles += count_reads(dev.control("conv log take"));
    }
    const bench::Usage after = bench::usage_of(adc8.pid());
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!adc8.running() || cycles < 2) {
        std::fprintf(stderr, "too few cycles (%d):\n%s\n", cycles, adc8.output().c_str());
        return 1;
    }
    const bench::Usage used = bench::used_between(before, after);
    const double cpu_s = used.user_s + used.system_s;
    const double cycle_s = wall_s / cycles;
    std::printf("16 channels, window N = %d: %.1f s, %d cycles\n", window, wall_s, cycles);
    std::printf("CPU of adc8.out: %.2f %% of a core (user %.2f %%, system %.2f %%)\n",
                100.0 * cpu_s / wall_s, 100.0 * used.user_s / wall_s,
                100.0 * used.system_s / wall_s);
    std::printf("per cycle: %.1f us of CPU, %.2f context switches\n", 1e6 * cpu_s / cycles,
                static_cast<double>(used.switches) / cycles);
    std::printf(
        "cycle: %.3f ms measured (500 us pause + the transfer: 3.47 ms of wire time at 100 kHz, "
        "as on the board, and the preload's round trips)\n",
        1000 * cycle_s);
    return 0;
}
