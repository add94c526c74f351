// A fleet of virtual devices polled by one Modbus client from the fleet's network, as a
// supervisory system polls its boards: every device's first 125 input registers every 100 ms.
// Reports the host CPU and memory each device takes (all its programs and its simulated
// hardware), the answers per second and the latencies.
//
//   bench_fleet [DEVICES [SECONDS [SCENARIO]]]     50 devices, 30 s, the sample scenario
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proc_usage.h"
#include "vdev/fleet.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most registers that one Modbus read request may ask for.
constexpr int REGISTERS = 125;
constexpr auto PERIOD = 100ms;

// Equal inodes of two /proc/PID/ns/pid entries mean the same PID namespace. Gives 0 when the entry
// cannot be read, for instance because the process has just ended.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The host pids of every process in the PID namespace of the device's sandbox.
std::vector<pid_t> device_processes(const omu::vdev::Device& dev) {
    const ino_t ns = inode("/proc/" + std::to_string(dev.sandbox_pid()) + "/ns/pid");
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only names made of digits are processes; entries such as self would make stoi throw.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (inode("/proc/" + name + "/ns/pid") == ns) pids.push_back(std::stoi(name));
    }
    return pids;
}

// Resident memory in kB, from the VmRSS line; 0 for a process that has ended or has no such line.
// Pages shared by several processes count in each of them, and so several times in the sum.
long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// User and system seconds together; main subtracts two readings over the same pids to get the use
// within the window.
double cpu_s(const std::vector<std::vector<pid_t>>& devices) {
    double s = 0;
    for (const auto& pids : devices)
        for (const pid_t p : pids) {
            const auto u = omu::bench::usage_of(p);
            s += u.user_s + u.system_s;
        }
    return s;
}

double self_cpu_s() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// libmodbus waits with select(), which takes descriptors below FD_SETSIZE only, and a fleet holds
// many more (each program's pipes): the client's sockets go to descriptors kept from before.
modbus_t* connect(const omu::vdev::Fleet& fleet, std::size_t i, omu::os::Fd low) {
    omu::os::Fd fd = fleet.tcp_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(502);
    ::inet_pton(AF_INET, fleet.address(i).c_str(), &a.sin_addr);
    // The server may still be starting, so a failed attempt is repeated after 100 ms, up to 100
    // times (about 10 s of pauses), before this throws. Each attempt takes a new socket, because
    // the state of one whose connect failed is unspecified.
    for (int tries = 0; ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
         ++tries) {
        if (tries == 100) throw std::runtime_error("no server at " + fleet.address(i));
        std::this_thread::sleep_for(100ms);
        fd = fleet.tcp_socket();
    }
    // Puts the connection on low's number, in place of /dev/null.
    if (::dup3(fd.get(), low.get(), O_CLOEXEC) < 0) throw std::runtime_error("dup3");
    // This address is not used to connect: the context is given the connected socket, and with it
    // the ownership, so modbus_close closes it.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 502);
    modbus_set_socket(ctx, low.release());
    modbus_set_response_timeout(ctx, 1, 0);
    return ctx;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    omu::vdev::FleetOptions o;
    o.devices = n;
    o.device.hardware = true;
    o.device.scenario_file = argc > 3 ? argv[3] : OMU_SAMPLE_SCENARIO;

    // Reserved before the fleet opens its own, since open returns the lowest free number: with
    // only 0 to 2 in use, 50 devices get 3 to 52.
    std::vector<omu::os::Fd> low;
    for (std::size_t i = 0; i < n; ++i) low.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const auto t0 = Clock::now();
    omu::vdev::Fleet fleet(o);
    fleet.start_programs();
    std::printf("%zu devices started in %.1f s\n", n,
                std::chrono::duration<double>(Clock::now() - t0).count());
    std::vector<modbus_t*> clients;
    for (std::size_t i = 0; i < n; ++i) clients.push_back(connect(fleet, i, std::move(low[i])));
    std::this_thread::sleep_for(3s);  // past the daemons' start-up

    // Listed once, after start-up, so that both CPU readings cover the same processes; one started
    // later is not counted.
    std::vector<std::vector<pid_t>> processes;
    for (std::size_t i = 0; i < n; ++i) processes.push_back(device_processes(fleet.device(i)));
    const double cpu_before = cpu_s(processes);
    const double self_before = self_cpu_s();
    std::vector<double> latencies_ms;
    long failed = 0;
    std::array<std::uint16_t, REGISTERS> regs{};
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        for (modbus_t* c : clients) {
            const auto t = Clock::now();
            // Anything but the full count, a timeout after 1 s included, is a failure and adds no
            // latency.
            if (modbus_read_input_registers(c, 0, REGISTERS, regs.data()) == REGISTERS)
                latencies_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            else
                ++failed;
        }
        // The deadline advances from the previous deadline, not from the end of the polling, so
        // rounds do not drift. After a round of 130 ms it is already 30 ms past, and the next
        // round starts at once.
        next += PERIOD;
        std::this_thread::sleep_until(next);
    }
    // The window is tested only between rounds and can overrun, so the rates divide by the time
    // really taken.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_s(processes) - cpu_before;
    const double self = self_cpu_s() - self_before;
    long rss = 0;
    std::size_t count = 0;
    for (const auto& pids : processes)
        for (const pid_t p : pids) {
            rss += rss_kb(p);
            ++count;
        }
    for (modbus_t* c : clients) {
        modbus_close(c);
        modbus_free(c);
    }

    std::sort(latencies_ms.begin(), latencies_ms.end());
    // Takes the sorted latency at index q times the size, rounded down: of 10, q = 0.5 gives index
    // 5, the sixth smallest. The cap keeps q = 1 within the vector.
    const auto pct = [&](double q) {
        return latencies_ms.empty()
                   ? 0.0
                   : latencies_ms[std::min(
                         latencies_ms.size() - 1,
                         static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size())))];
    };
    std::printf("devices %zu, %zu processes, %d registers every %lld ms, %.1f s\n", n, count,
                REGISTERS, static_cast<long long>(PERIOD.count()), wall);
    // For example, 15 s of CPU in a 30 s window is 50 % of a core for all, 1 % for each of 50
    // devices.
    std::printf("host CPU per device  %.2f %% of a core (all devices %.1f %%)\n",
                100 * cpu / wall / static_cast<double>(n), 100 * cpu / wall);
    std::printf("RSS per device       %.0f kB (all devices %ld kB)\n",
                static_cast<double>(rss) / static_cast<double>(n), rss);
    std::printf("client CPU           %.2f %% of a core\n", 100 * self / wall);
    std::printf("answers per second   %.1f (failed %ld)\n",
                static_cast<double>(latencies_ms.size()) / wall, failed);
    std::printf("latency ms           median %.3f  p99 %.3f  max %.3f\n", pct(0.5), pct(0.99),
                latencies_ms.empty() ? 0.0 : latencies_ms.back());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_fleet: %s\n", e.what());
    return 1;
}
