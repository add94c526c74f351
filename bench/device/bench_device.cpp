// The whole device in a virtual device (the end-to-end tests' plant: slots A and B, two AI
// satellites, a PT100 and a relay satellite, linear rescaling some channels), every daemon
// started in the device's order, measured from outside:
//  - latency from a satellite input step in the simulator to its Modbus register (treated and
//    rescaled), next to one satellite cycle plus the plug-in's 2 ms plus one 2.1 ms server pass;
//  - latency from a read of an event register to the simulated relay's output (delay 0), next
//    to one cycle plus the frame that commands it;
//  - CPU and wake-ups of every program idle and with 10 Modbus clients polling 125 registers
//    every 100 ms, the wake-ups next to what each program's design needs,
//    and (with perf installed) the same without the simulated hardware's link inside the
//    programs: the umockdev preload's round trips to the hardware host (and, for the wake-ups,
//    its own sleeps inside the calls it hooks);
//  - RSS of every program at start, during and after a run of the given length with the
//    clients polling.
// Printed, not asserted. Needs root and the installed device tree (run_bench_device installs it).
//
//   bench_device [run seconds] [answer delay ms] [steps]     (default 60 s, 20 ms, 40)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/shared_memory.h"
#include "proc_usage.h"
#include "sat/bus.h"
#include "sat_bench.h"
#include "whole_device.h"

namespace {

using namespace omu;
using namespace omu::e2e;
using Clock = std::chrono::steady_clock;

constexpr double LINEAR_PAUSE_S = 0.002;
constexpr double SERVER_PASS_S = 0.0021;
constexpr int CLIENTS = 10;
constexpr int QUANTITY = 125;
constexpr auto POLL_PERIOD = 100ms;
constexpr double PERF_WINDOW_S = 5;
constexpr double BOARD_ADC8_CYCLE_S = 0.0005 + 0.00347;

// The converters' read transfers in their log.
double read_transfers(const std::string& log) {
    double n = 0;
    std::size_t at = 0;
    while ((at = log.find("w21 70 | ", at)) != std::string::npos) {
        ++n;
        ++at;
    }
    return n;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

struct Program {
    std::string name;
    pid_t pid;
    bool simulator;
};

// What each program's design wakes it for, per second: linear.cgi its 2 ms pause, adc8.out its
// pause once a cycle (its transfers' own wake-ups on top), sat.out at most two a bus request,
// server.out nothing while no client is connected.
struct WakeNeeds {
    double adc8_cycles_s = 0;
    double sat_requests_s = 0;
};

std::string wake_need(const Program& p, const WakeNeeds& needs, bool clients) {
    char text[96] = "";
    if (p.name == "linear.cgi")
        std::snprintf(text, sizeof text, "need %.0f/s (its 2 ms pause)", 1 / LINEAR_PAUSE_S);
    else if (p.name == "adc8.out")
        std::snprintf(text, sizeof text, "need %.0f/s + the transfers' (one a cycle)",
                      needs.adc8_cycles_s);
    else if (p.name == "sat.out")
        std::snprintf(text, sizeof text, "need <= %.0f/s (two a request, %.0f requests/s)",
                      2 * needs.sat_requests_s, needs.sat_requests_s);
    else if (p.name == "server.out")
        std::snprintf(text, sizeof text, "%s",
                      clients ? "need: the clients' requests" : "need 0/s");
    else
        std::snprintf(text, sizeof text, "(simulator)");
    return text;
}

void print_cpu(const std::vector<Program>& programs, const std::vector<bench::Usage>& before,
               double wall_s, const WakeNeeds& needs, bool clients) {
    double device = 0;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const bench::Usage u = bench::used_between(before[i], bench::usage_of(programs[i].pid));
        const double pct = 100.0 * (u.user_s + u.system_s) / wall_s;
        if (!programs[i].simulator) device += pct;
        std::printf(
            "  %-12s %6.2f %% of a core (user %.2f %%, system %.2f %%), %6.0f wake-ups/s, %s\n",
            programs[i].name.c_str(), pct, 100.0 * u.user_s / wall_s, 100.0 * u.system_s / wall_s,
            static_cast<double>(u.wake_ups) / wall_s,
            wake_need(programs[i], needs, clients).c_str());
    }
    std::printf("  device total %.2f %% of a core (goal below 5 %%)\n", device);
}

// Runs a program with its output into a file; its exit status, or -1.
int run_into(const std::vector<std::string>& argv, const std::string& out) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || null < 0) ::_exit(127);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* PERF = "/usr/bin/perf";

constexpr const char* PRELOAD_LIBRARY = "libumockdev-preload";

// The share of a program's CPU spent on the simulated hardware's link, from perf's call chains
// over a window: the umockdev preload turns each hooked call, and each buffer the hardware host
// resolves, into a round trip over a Unix socket to the host, where the board has one system
// call. The device's programs use no Unix sockets of their own, so the samples whose kernel call
// chain passes through the Unix socket code are the simulation's. -1 without perf.
double link_cpu_share(pid_t pid, double seconds) {
    if (::access(PERF, X_OK) != 0) return -1;
    const std::string data = "/tmp/bench_device." + std::to_string(pid) + ".perf";
    const std::string report = data + ".txt";
    const int recorded = run_into(
        {PERF, "record", "-q", "-e", "cpu-clock", "-F", "2000", "--call-graph", "dwarf,16384", "-p",
         std::to_string(pid), "-o", data, "--", "/bin/sleep", std::to_string(seconds)},
        "/dev/null");
    const int reported = recorded == 0
                             ? run_into({PERF, "report", "-i", data, "--stdio", "--no-children",
                                         "-g", "none", "--sort", "parent", "--parent", "unix_"},
                                        report)
                             : -1;
    std::remove(data.c_str());
    if (reported != 0) return -1;
    // "    14.17%  [other]": the samples outside the socket code.
    double share = -1;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.find('%') == std::string::npos || line.starts_with("#")) continue;
        if (share < 0) share = 1;
        if (line.find("[other]") != std::string::npos) share = 1 - std::atof(line.c_str()) / 100;
    }
    std::remove(report.c_str());
    return share;
}

// The same for the program's voluntary switches away (sched_switch, every one recorded): the
// share of its wake-ups that are the link's. Besides the round trips over the socket, the preload
// sleeps by itself inside the calls it hooks (a tty's read() and write()), which the board does
// not: a switch whose user call chain passes through the preload is the link's. Switches of a
// preempted program (not a wake-up) are left out. -1 without perf.
double link_wake_up_share(pid_t pid, double seconds) {
    if (::access(PERF, X_OK) != 0) return -1;
    const std::string data = "/tmp/bench_device." + std::to_string(pid) + ".perf";
    const std::string script = data + ".txt";
    const int recorded = run_into(
        {PERF, "record", "-q", "-e", "sched:sched_switch", "--call-graph", "dwarf,8192", "-p",
         std::to_string(pid), "-o", data, "--", "/bin/sleep", std::to_string(seconds)},
        "/dev/null");
    const int written =
        recorded == 0 ? run_into({PERF, "script", "-i", data, "-F", "trace,ip,sym,dso"}, script)
                      : -1;
    std::remove(data.c_str());
    if (written != 0) return -1;
    // One sample: its trace line ("prev_comm=... prev_state=S ==> ..."), its frames, an empty
    // line.
    long wake_ups = 0;
    long link = 0;
    bool voluntary = false;
    bool on_link = false;
    const auto end_sample = [&] {
        if (voluntary) {
            ++wake_ups;
            if (on_link) ++link;
        }
        voluntary = on_link = false;
    };
    std::ifstream in(script);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            end_sample();
        } else if (line.find("prev_state=") != std::string::npos) {
            end_sample();
            // S, D and the like: the program waited; R: it was preempted.
            voluntary = line.find("prev_state=R") == std::string::npos;
        } else if (line.find(PRELOAD_LIBRARY) != std::string::npos ||
                   line.find(" unix_") != std::string::npos) {
            on_link = true;
        }
    }
    end_sample();
    std::remove(script.c_str());
    return wake_ups > 0 ? static_cast<double>(link) / static_cast<double>(wake_ups) : -1;
}

// The device's CPU without the link's share, per program and in total.
void print_cpu_without_link(const std::vector<Program>& programs,
                            const std::vector<bench::Usage>& before,
                            const std::vector<bench::Usage>& after, double wall_s,
                            const std::vector<double>& shares) {
    double device = 0;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (programs[i].simulator) continue;
        const bench::Usage u = bench::used_between(before[i], after[i]);
        const double pct = 100.0 * (u.user_s + u.system_s) / wall_s;
        const double own = pct * (1 - std::max(shares[i], 0.0));
        device += own;
        std::printf("  %-12s %6.2f %% of a core, %.1f %% of it on the link: %.2f %% its own\n",
                    programs[i].name.c_str(), pct, 100 * std::max(shares[i], 0.0), own);
    }
    std::printf("  device total without the link %.2f %% of a core (goal below 5 %%)\n", device);
}

std::vector<bench::Usage> usages(const std::vector<Program>& programs) {
    std::vector<bench::Usage> v;
    for (const auto& p : programs) v.push_back(bench::usage_of(p.pid));
    return v;
}

void print_rss(const std::vector<Program>& programs, const char* when) {
    std::printf("RSS %s:", when);
    for (const auto& p : programs) std::printf(" %s %ld kB", p.name.c_str(), rss_kb(p.pid));
    std::printf("\n");
}

// Ten clients, each on its own connection, reading 125 registers every 100 ms from different
// starting addresses over the server image.
class Pollers {
  public:
    explicit Pollers(const Device& dev) {
        for (int i = 0; i < CLIENTS; ++i) clients_.push_back(std::make_unique<Client>(dev));
        for (int i = 0; i < CLIENTS; ++i)
            threads_.emplace_back([this, i](const std::stop_token& stop) { run(stop, i); });
    }
    long answered() const { return answered_; }
    long failed() const { return failed_; }

  private:
    void run(const std::stop_token& stop, int i) {
        const int address = (i * 97) % (1000 - QUANTITY);
        auto next = Clock::now();
        while (!stop.stop_requested()) {
            if (clients_[static_cast<std::size_t>(i)]->registers(address, QUANTITY).size() ==
                QUANTITY)
                ++answered_;
            else
                ++failed_;
            next += POLL_PERIOD;
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<std::unique_ptr<Client>> clients_;
    std::atomic<long> answered_{0};
    std::atomic<long> failed_{0};
    std::vector<std::jthread> threads_;  // last: stopped and joined before the clients go
};

std::string outputs(Device& dev) {
    const std::string s = dev.control("sat state " + std::to_string(RELAY + 1));
    const auto at = s.find(" outputs=");
    return at == std::string::npos ? "" : s.substr(at + 9, 8);
}

int run(double run_s, int delay_ms, int steps) {
    Device dev(vdev::DeviceOptions().with_hardware().with_scenario(
        scenario({.answer_delay_ms = delay_ms})));
    install(dev);
    Daemons d = start_in_order(dev);
    const auto linear = pid_in_device(d.sat, "linear.cgi");
    const auto hw = pid_in_device(d.sat, "omu-vhw");
    if (!linear || !hw) throw std::runtime_error("linear.cgi or omu-vhw not found");
    const std::vector<Program> programs = {{"adc8.out", d.adc8.pid(), false},
                                           {"sat.out", d.sat.pid(), false},
                                           {"linear.cgi", *linear, false},
                                           {"server.out", d.server.pid(), false},
                                           {"omu-vhw", *hw, true}};
    std::this_thread::sleep_for(3s);  // past sat's start pause and the windows' filling
    print_rss(programs, "at start");

    // The cycle from the wire: four satellites polled, each request a 5-character frame
    // (command 1, or the relay's read-back) and its answer.
    dev.control("clear");
    std::this_thread::sleep_for(3s);
    const double cycle_s = bench::mean_cycle_s(bench::address_bytes(dev.control("log wire")));
    const double bus_s = 4 * bench::request_s(5, delay_ms);
    std::printf("answer delay %d ms: satellite cycle %.1f ms measured, %.1f ms bus limit\n",
                delay_ms, 1000 * cycle_s, 1000 * bus_s);

    // Satellite input steps of 1200 counts (more than the gap and 3 counts) on the integer
    // satellite's rescaled channel, at random points of the cycle.
    Client modbus(dev);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pause_ms(20, 200);
    const Scaled scale = *scaling_of(24 + 8 * AI_INT);
    std::vector<double> value_s;
    for (int k = 0; k < steps; ++k) {
        const int counts = k % 2 ? 2048 - 600 : 2048 + 600;
        const int want =
            round_half_away(rescaled(scale, round_half_away(volts_10v(counts) * 1000)));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        const auto t0 = Clock::now();
        dev.control("sat input " + std::to_string(AI_INT + 1) + " 0 const " +
                    std::to_string(counts));
        int last = 0;
        for (;;) {
            const auto v = modbus.integer(sat_address(AI_INT, 0, false));
            if (v && std::abs(*v - want) <= 1) break;
            last = v.value_or(-99999);
            if (Clock::now() - t0 > 5s)
                throw std::runtime_error("step " + std::to_string(k) + ": register reads " +
                                         std::to_string(last) + ", not " + std::to_string(want));
        }
        value_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const double value_limit_s = cycle_s + LINEAR_PAUSE_S + SERVER_PASS_S;
    const double median = percentile(value_s, 0.5);
    std::printf(
        "satellite input to register (%d steps): median %.1f ms, 90 %% %.1f ms, max %.1f ms; "
        "limit (cycle + 2 ms + 2.1 ms) %.1f ms; median/limit %.2f (goal 1.2)\n",
        steps, 1000 * median, 1000 * percentile(value_s, 0.9), 1000 * percentile(value_s, 1.0),
        1000 * value_limit_s, median / value_limit_s);

    // Event register reads switching relay channel 1 (no delay) on and off.
    std::vector<double> relay_s;
    for (int k = 0; k < steps; ++k) {
        const bool on = k % 2 == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        const auto t0 = Clock::now();
        if (!modbus.read_one(event_address(on ? EV_ON : EV_OFF)))
            throw std::runtime_error("no answer to the event register");
        const std::string want = on ? "01000000" : "00000000";
        while (outputs(dev) != want)
            if (Clock::now() - t0 > 5s) throw std::runtime_error("relay not switched");
        relay_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // The relay switches once the 21 characters of the command are on the wire.
    const double relay_limit_s = cycle_s + 21.0 * sat::BITS_PER_CHAR / sat::BUS_SPEED;
    std::printf(
        "event register to relay output (%d switchings): median %.1f ms, 90 %% %.1f ms, "
        "max %.1f ms; limit (cycle + the command's frame) %.1f ms; median/limit %.2f\n",
        steps, 1000 * percentile(relay_s, 0.5), 1000 * percentile(relay_s, 0.9),
        1000 * percentile(relay_s, 1.0), 1000 * relay_limit_s,
        percentile(relay_s, 0.5) / relay_limit_s);

    constexpr double WINDOW_S = 10;
    dev.control("conv log clear");
    auto before = usages(programs);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(WINDOW_S));
    const double idle_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const bench::Usage adc8_used = bench::used_between(before[0], bench::usage_of(d.adc8.pid()));
    const bench::Usage sat_used = bench::used_between(before[1], bench::usage_of(d.sat.pid()));
    // adc8's cycle is its pause plus the transfer, which the simulated bus completes at the
    // board's wire time (3.47 ms for the four messages at 100 kHz), plus the preload's round
    // trips.
    const double cycles = read_transfers(dev.control("conv log")) / idle_s;
    // Four satellites polled, one request each a cycle.
    const WakeNeeds needs{.adc8_cycles_s = cycles, .sat_requests_s = 4 / cycle_s};
    std::printf("CPU idle (no client), %.0f s:\n", WINDOW_S);
    print_cpu(programs, before, idle_s, needs, false);
    const double per_cycle_s = (adc8_used.user_s + adc8_used.system_s) / idle_s / cycles;
    std::printf(
        "  adc8.out: %.0f cycles/s, %.0f us of CPU a cycle (the preload's transfer "
        "included); at the board's %.0f cycles/s that is %.2f %% of a core\n",
        cycles, 1e6 * per_cycle_s, 1 / BOARD_ADC8_CYCLE_S, 100 * per_cycle_s / BOARD_ADC8_CYCLE_S);
    std::printf(
        "  wake-ups: adc8.out %.2f a cycle (its pause and the transfer's), sat.out %.2f a "
        "bus request\n",
        static_cast<double>(adc8_used.wake_ups) / idle_s / cycles,
        static_cast<double>(sat_used.wake_ups) / idle_s / needs.sat_requests_s);

    Pollers pollers(dev);
    std::this_thread::sleep_for(1s);
    before = usages(programs);
    t0 = Clock::now();
    const long answered0 = pollers.answered();
    bench::PauseProbe pause_probe(2000);
    std::this_thread::sleep_for(std::chrono::duration<double>(WINDOW_S));
    const double wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto after = usages(programs);
    const double wake_up_us = pause_probe.stop_us_per_wake_up();
    std::printf(
        "CPU with %d clients reading %d registers every %lld ms, %.0f s (%.0f answers/s):\n",
        CLIENTS, QUANTITY, static_cast<long long>(POLL_PERIOD.count()), WINDOW_S,
        static_cast<double>(pollers.answered() - answered0) / wall_s);
    print_cpu(programs, before, wall_s, needs, true);
    // The device's loops pause for fixed times (adc8 500 us a cycle, linear 2 ms a pass, sat its
    // character waits): their wake-ups cost what the machine charges for one.
    std::printf(
        "  a bare wake-up on this machine (a thread sleeping 2 ms at a time beside the "
        "device): %.1f us of CPU, %.2f %% of a core at 500 a second\n",
        wake_up_us, wake_up_us * 500 * 1e-4);
    // The same window's CPU once more, without what the simulated hardware costs inside the
    // programs, measured by perf in a window of its own (perf's sampling costs CPU too).
    if (::access(PERF, X_OK) == 0) {
        std::vector<double> shares;
        for (const auto& p : programs)
            shares.push_back(p.simulator ? 0 : link_cpu_share(p.pid, PERF_WINDOW_S));
        std::printf("without the simulated hardware's link (perf call chains, %.0f s each):\n",
                    PERF_WINDOW_S);
        print_cpu_without_link(programs, before, after, wall_s, shares);
        // The wake-ups the same way: what each program's own loop wakes for, once the link's
        // round trips (one per hooked call, several per transfer) and the preload's own sleeps
        // are taken out.
        std::printf(
            "wake-ups without the simulated hardware's link (perf sched_switch call chains, "
            "%.0f s each):\n",
            PERF_WINDOW_S);
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (programs[i].simulator) continue;
            const double share = std::max(link_wake_up_share(programs[i].pid, PERF_WINDOW_S), 0.0);
            const double all =
                static_cast<double>(bench::used_between(before[i], after[i]).wake_ups) / wall_s;
            std::printf(
                "  %-12s %6.0f wake-ups/s, %.1f %% of them on the link: %.0f/s its own, %s\n",
                programs[i].name.c_str(), all, 100 * share, all * (1 - share),
                wake_need(programs[i], needs, true).c_str());
        }
    } else {
        std::printf("(no %s: the simulated link's share inside the programs is not measured)\n",
                    PERF);
    }
    print_rss(programs, "after the CPU windows");

    // The long run: the clients keep polling, the sine, ramp and noise inputs keep moving.
    before = usages(programs);
    t0 = Clock::now();
    const int samples = 6;
    for (int i = 1; i <= samples; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(run_s / samples));
        char when[64];
        std::snprintf(when, sizeof when, "after %.0f s", run_s * i / samples);
        print_rss(programs, when);
        for (const auto& p : programs)
            if (rss_kb(p.pid) < 0) throw std::runtime_error(p.name + " ended");
    }
    std::printf("CPU over the run of %.0f s with the clients:\n", run_s);
    print_cpu(programs, before, std::chrono::duration<double>(Clock::now() - t0).count(), needs,
              true);
    std::printf("client requests: %ld answered, %ld failed\n", pollers.answered(),
                pollers.failed());
    return pollers.failed() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const double run_s = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int delay_ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const int steps = argc > 3 ? std::atoi(argv[3]) : 40;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a file
    try {
        return run(run_s, delay_ms, steps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_device: %s\n", e.what());
        return 1;
    }
}
