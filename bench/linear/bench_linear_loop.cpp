// The linear plug-in's run loop in a virtual device with all 152 channels enabled (three slots
// and sixteen AI satellites):
// - its CPU share from /proc over a window of seconds, and the CPU per pass (a pass sleeps once,
//   so the context switches count the passes), next to the cost of the 2 ms pause alone;
// - the end-to-end latency from a value written into the acquisition image (by a peer, under the
//   image semaphore) to the rescaled value read over Modbus TCP from server.out, which a client
//   polls without pause.
//
//   bench_linear_loop [seconds] [samples]     (default 10 s, 200 samples)
#include <modbus.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device/shared_memory.h"
#include "linear/linear_cfg.h"
#include "local/settings.h"
#include "proc_usage.h"
#include "sat/settings.h"
#include "vdev/device.h"

namespace {

using namespace std::chrono_literals;
using namespace omu;

constexpr const char* LINEAR = "/var/www/plug-in/ai/linear.cgi";
constexpr const char* SERVER = "/home/omu/server.out";

template <class Bytes>
std::string text_of(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void write_device_files(vdev::Device& dev) {
    local::Adc8OmuBytes adc8{};
    std::fill(adc8.begin() + 2, adc8.begin() + 5, std::uint8_t{7});
    std::fill(adc8.begin() + 5, adc8.begin() + 29, std::uint8_t{1});
    dev.write_file("/home/omu/adc8.omu", text_of(adc8));
    dev.write_file("/home/omu/float_enabled", "1\n");
    sat::SatOmuBytes sats{};
    for (std::size_t s = 0; s < sat::SATS; ++s) {
        const sat::SatRecord r = sat::sat_record(sats, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_type(1);
        r.set_sat_float_array(1);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, 1);
    }
    dev.write_file("/home/omu/sat.omu", text_of(sats));
    linear::LinearConfig config;
    for (std::size_t i = 0; i < linear::CHANNELS; ++i) {
        config.range[i] = {0, 10000, 0, 100};
        config.ch_en[i] = 1;
    }
    dev.write_file(linear::LINEAR_CFG_PATH, text_of(linear::encode_linear_cfg(config)));
}

double monotonic_s() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Time the scheduler ran the process (all its threads), from /proc/PID/schedstat: exact, where
// the counters of /proc/PID/stat are sampled at the clock tick.
double run_time_s(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a failed set-up ends the run
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 200;

    vdev::Device dev;
    write_device_files(dev);
    vdev::Process peer = dev.start({IMAGE_PEER, "serve"});
    if (!peer.wait_for_output("ready\n", 10s)) {
        std::fprintf(stderr, "peer did not start:\n%s\n", peer.output().c_str());
        return 1;
    }
    vdev::Process loop = dev.start({LINEAR, "-r"});
    if (!loop.wait_for_output("Ch_en151 1 ", 10s)) {
        std::fprintf(stderr, "linear.cgi did not start:\n%s\n", loop.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);

    // CPU of the loop alone, and beside it that of a thread that only sleeps 2 ms at a time:
    // what the pause itself costs on this machine.
    const bench::Usage before = bench::usage_of(loop.pid());
    const double run_before = run_time_s(loop.pid());
    const double t0 = monotonic_s();
    bench::PauseProbe pause_only(2000);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const bench::Usage used = bench::used_between(before, bench::usage_of(loop.pid()));
    const double run = run_time_s(loop.pid()) - run_before;
    const double wall = monotonic_s() - t0;
    const double pause_us = pause_only.stop_us_per_wake_up();
    const double ticks = used.user_s + used.system_s;
    const double passes = static_cast<double>(std::max(used.switches, 1LL));
    std::printf(
        "loop, 152 channels, %.1f s: CPU %.2f %% of a core (scheduler's run time; "
        "/proc/PID/stat ticks: %.2f %%, user %.2f %%, system %.2f %%)\n",
        wall, 100 * run / wall, 100 * ticks / wall, 100 * used.user_s / wall,
        100 * used.system_s / wall);
    std::printf("%.0f passes (%.0f per second), %.1f us of CPU per pass\n", passes, passes / wall,
                1e6 * run / passes);
    std::printf("the 2 ms pause alone: %.2f %% of a core, %.1f us of CPU per pause\n",
                pause_us * 1e-4 * static_cast<double>(pause_only.wake_ups()) / wall, pause_us);

    // Latency through the server.
    vdev::Process server = dev.start({SERVER});
    if (!vdev::wait_until([&] { return dev.port_listening(502); }, 10s) ||
        !server.wait_for_output("Memory ok\n", 10s)) {
        std::fprintf(stderr, "server.out did not serve:\n%s\n", server.output().c_str());
        return 1;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 502);
    modbus_set_socket(ctx, dev.connect_tcp(502).release());
    std::mt19937 random(1);
    std::vector<double> latencies;
    const std::regex written("written ([0-9]+)\n");
    for (int k = 1; k <= samples; ++k) {
        // Slot A channel 0: 100 k in, k out (registers 7 and 8).
        const Slot in = float_slot(100.0f * static_cast<float>(k));
        const Slot out = float_slot(static_cast<float>(k));
        const std::uint16_t want[2] = {static_cast<std::uint16_t>(out[0] << 8 | out[1]),
                                       static_cast<std::uint16_t>(out[2] << 8 | out[3])};
        char line[64];
        std::snprintf(line, sizeof line, "12 %02x %02x %02x %02x\n", in[0], in[1], in[2], in[3]);
        peer.write_input(line);
        double seen = 0;
        for (const double until = monotonic_s() + 5; monotonic_s() < until;) {
            std::uint16_t regs[2] = {};
            if (modbus_read_input_registers(ctx, 6, 2, regs) == 2 && regs[0] == want[0] &&
                regs[1] == want[1]) {
                seen = monotonic_s();
                break;
            }
        }
        // The peer's stamp of sample k: its k-th line after "ready" (which may arrive after the
        // value did).
        std::vector<double> at;
        vdev::wait_until(
            [&] {
                const std::string stamps = peer.out();
                at.clear();
                for (std::sregex_iterator it(stamps.begin(), stamps.end(), written), end; it != end;
                     ++it)
                    at.push_back(std::stod((*it)[1]) / 1e9);
                return static_cast<int>(at.size()) >= k;
            },
            5s);
        if (seen == 0 || static_cast<int>(at.size()) < k) {
            std::fprintf(stderr, "sample %d not seen\n", k);
            return 1;
        }
        latencies.push_back(seen - at[static_cast<std::size_t>(k - 1)]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    }
    modbus_close(ctx);
    modbus_free(ctx);
    double sum = 0;
    for (const double l : latencies) sum += l;
    std::printf(
        "acquisition image -> Modbus register, %d samples: mean %.2f ms, median %.2f ms, "
        "90 %% %.2f ms, max %.2f ms\n",
        samples, 1e3 * sum / static_cast<double>(latencies.size()),
        1e3 * percentile(latencies, 0.5), 1e3 * percentile(latencies, 0.9),
        1e3 * percentile(latencies, 1.0));
    return 0;
}
