// sat.out driving nine relay satellites in a virtual device: the daemon's CPU and cycle while
// nothing changes (one read-back of the outputs per satellite and cycle, sixteen event records
// read per satellite), then the latency from a Modbus read of server.out's event register to the
// simulated relay's output, next to one cycle plus the frame that commands it.
//
//   bench_sat_relay [seconds] [answer delay ms] [switchings]     (default 10 s, 20 ms, 36)
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sat/cfg.h"
#include "sat/settings.h"
#include "sat_bench.h"
#include "sat_cfg_files.h"
#include "vdev/device.h"

namespace {

using namespace std::chrono_literals;
using namespace omu;
using Clock = std::chrono::steady_clock;

constexpr int SATELLITES = 9;
constexpr int FIRST_REGISTER = 40;  // event registers 40..48 switch on, 49..57 off

std::string scenario(int delay_ms) {
    std::string s = "satellites = (";
    for (int a = 1; a <= SATELLITES; ++a)
        s += std::string(a > 1 ? "," : "") + "\n  { address = " + std::to_string(a) +
             "; type = \"OUT\"; serial = " + std::to_string(699 + a) +
             "; delay = " + std::to_string(delay_ms) + "; first_start = false; }";
    return s + " );\n";
}

std::string sat_omu() {
    sat::SatOmuBytes file{};
    for (std::size_t s = 0; s < SATELLITES; ++s) {
        const sat::SatRecord r = sat::sat_record(file, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_type(sat::TYPE_OUT);
    }
    return {reinterpret_cast<const char*>(file.data()), file.size()};
}

// server.out's events REG40..REG57, declared when the collector asks.
std::string events_plugin() {
    std::string s = "#!/bin/sh\n[ \"$1\" = \"-e\" ] || exit 0\nn=$(cat /home/omu/events_next_id)\n";
    for (int i = 0; i < 2 * SATELLITES; ++i) {
        const std::string label = "REG" + std::to_string(FIRST_REGISTER + i);
        s += "echo \"$n,server.out," + label + "," + std::to_string(i) + ",1,server.out_" + label +
             "\" >> /home/omu/events\nn=$((n + 1))\n";
    }
    return s + "printf %s \"$n\" > /home/omu/events_next_id\n";
}

// Every channel enabled; channel 0 of slot s on with register 40 + s, off with 49 + s, the
// others bound to events that never come.
bool write_relay_files(vdev::Device& dev) {
    for (int s = 0; s < SATELLITES; ++s) {
        test::RelayChannels channels;
        for (auto& c : channels) {
            c.att_proc = c.disatt_proc = "server.out";
            c.att_label = "REG55";
            c.disatt_label = "REG56";
        }
        channels[0].att_label = "REG" + std::to_string(FIRST_REGISTER + s);
        channels[0].disatt_label = "REG" + std::to_string(FIRST_REGISTER + SATELLITES + s);
        dev.write_file(*sat::sat_cfg_path(s, sat::TYPE_OUT), "");
        if (!test::write_relay_cfg(dev.host_path(sat::SAT_CFG_DIR), s, channels)) return false;
    }
    return true;
}

bool read_register(int fd, int reg) {
    const auto address = static_cast<std::uint16_t>(reg - 1);
    const std::array<std::uint8_t, 12> req{0,
                                           1,
                                           0,
                                           0,
                                           0,
                                           6,
                                           1,
                                           4,
                                           static_cast<std::uint8_t>(address >> 8),
                                           static_cast<std::uint8_t>(address),
                                           0,
                                           1};
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != 12) return false;
    std::array<std::uint8_t, 11> answer{};
    for (std::size_t got = 0; got < answer.size();) {
        const ssize_t r = ::recv(fd, answer.data() + got, answer.size() - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Channel 0 of the simulated relay at address a, as commanded.
char output0(vdev::Device& dev, int a) {
    const std::string s = dev.control("sat state " + std::to_string(a));
    const auto at = s.find(" outputs=");
    return at == std::string::npos ? '?' : s[at + 9];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const int switchings = argc > 3 ? std::atoi(argv[3]) : 36;

    vdev::Device dev(vdev::DeviceOptions().with_hardware().with_scenario(scenario(delay_ms)));
    dev.write_file("/home/omu/sat.omu", sat_omu());
    dev.write_file("/var/www/plug-in/others/server_events", events_plugin());
    dev.write_file("/var/www/plug-in/cfg/modbus_events_start_svid", std::to_string(FIRST_REGISTER));
    if (dev.run({"/bin/chmod", "+x", "/var/www/plug-in/others/server_events"}).status != 0 ||
        !write_relay_files(dev) || dev.run({"/home/omu/evcollect"}).status != 0) {
        std::fprintf(stderr, "device files not written\n");
        return 1;
    }
    vdev::Process sat = dev.start({"/home/omu/sat.out"});
    if (!sat.wait_for_output("evento disattiv label:REG56 sat:8 ch:7 attached", 30s)) {
        std::fprintf(stderr, "sat.out did not start:\n%s\n", sat.output().c_str());
        return 1;
    }
    const vdev::RunResult images = dev.run({IMAGE_WRITER});
    vdev::Process server = dev.start({"/home/omu/server.out"});
    if (images.status != 0 || !vdev::wait_until([&] { return dev.port_listening(502); }, 20s)) {
        std::fprintf(stderr, "server.out did not start:\n%s\n", server.output().c_str());
        return 1;
    }
    std::this_thread::sleep_for(3s);  // past the start-up's sleep and the first cycles

    const auto window = bench::measure(dev, sat, seconds, SATELLITES);
    if (!window) return 1;
    std::printf("nine relay satellites, eight channels each, answer delay %d ms, ", delay_ms);
    // Each cycle reads page 2 of each satellite with a 5-character frame.
    const double cycle_limit_s = SATELLITES * bench::request_s(5, delay_ms);
    bench::report(*window, cycle_limit_s);

    // Each switching: the event register's read, then the output as the relay has it.
    const os::Fd client = dev.connect_tcp(502);
    std::vector<double> latencies;
    for (int k = 0; k < switchings; ++k) {
        const int s = k % SATELLITES;
        const bool on = k / SATELLITES % 2 == 0;
        const char want = on ? '1' : '0';
        const auto t0 = Clock::now();
        if (!read_register(client.get(), FIRST_REGISTER + s + (on ? 0 : SATELLITES))) {
            std::fprintf(stderr, "no answer from server.out\n");
            return 1;
        }
        if (!vdev::wait_until([&] { return output0(dev, s + 1) == want; }, 5s)) {
            std::fprintf(stderr, "satellite %d not switched\n%s\n", s + 1, sat.output().c_str());
            return 1;
        }
        latencies.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        // The next event at a random point of the cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 + 53 * (k % 7)));
    }
    // The relay sees its command once the 21-character frame is on the wire.
    const double bound_s = cycle_limit_s + bench::request_s(21, delay_ms);
    std::printf(
        "event to output (%d switchings): median %.1f ms, 90 %% %.1f ms, max %.1f ms; "
        "one cycle plus the command %.1f ms\n",
        switchings, 1000 * percentile(latencies, 0.5), 1000 * percentile(latencies, 0.9),
        1000 * percentile(latencies, 1.0), 1000 * bound_s);
    return 0;
}
