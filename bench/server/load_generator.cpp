// Load generator for the Modbus TCP servers: closed-loop clients (one request in flight per
// connection) that check every value of every answer, and the measurements of the comparison
// table (throughput, median latency, server CPU and system calls per request, idle CPU, memory
// over a million requests).
//
//   bench_server_load setup
//       creates the server and serial images with the benchmark's register pattern
//   bench_server_load run NAME=PID:PORT... [--seconds S] [--rounds R] [--requests N]
//                     [--spinning]
//       measures every server given, side by side: R alternating rounds of S seconds per
//       case, median of the rounds; then idle cost, memory and connection bursts. With
//       --spinning the clients poll their sockets without sleeping (on cores of their own).
//   bench_server_load idle NAME=PID:PORT
//       one row of the idle table, for a server started in another state (images missing)
//   bench_server_load startup PROGRAM PORT
//       time from starting PROGRAM until it accepts connections on PORT
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/shared_memory.h"
#include "load_pattern.h"
#include "os/cli.h"
#include "os/fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using omu::os::Fd;
using namespace omu::bench;

// A server under measurement: pid selects its files in /proc, port is where it listens on the
// loopback address.
struct Target {
    std::string name;
    int pid = 0;
    int port = 0;
};

struct Result {
    double requests_per_s = 0;
    double median_us = 0;
    double server_cpu_us = 0;  // server CPU time per request
    double syscalls = 0;       // server system calls per request, when counted
    long requests = 0;
    long errors = 0;
};

double cpu_ns(int pid);

// Counts the system calls a process enters, through the kernel's raw_syscalls:sys_enter
// tracepoint (tracefs and root needed). An enabled counter costs the server a little per call,
// so rounds that measure time run without it.
class SyscallCounter {
  public:
    explicit SyscallCounter(int pid) {
        const long id = tracepoint_id();
        if (id < 0) return;
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = static_cast<unsigned long long>(id);
        attr.disabled = 1;
        fd_ = Fd(static_cast<int>(
            ::syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC)));
        if (fd_) ::ioctl(fd_.get(), PERF_EVENT_IOC_ENABLE, 0);
    }

    // Calls entered since construction; negative when they cannot be counted.
    long long count() const {
        long long n = 0;
        if (!fd_ || ::read(fd_.get(), &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
        return n;
    }

  private:
    static long tracepoint_id() {
        for (const char* dir : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
            std::ifstream in(std::string(dir) + "/events/raw_syscalls/sys_enter/id");
            long id = -1;
            if (in >> id) return id;
        }
        return -1;
    }

    Fd fd_;
};

// Sockets to a target are made in its network namespace (so that two servers that both listen
// on port 502 can be compared side by side), and keep it when the thread returns to its own.
class InNetworkOf {
  public:
    explicit InNetworkOf(const Target& t)
        : own_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const Fd theirs(
            ::open(("/proc/" + std::to_string(t.pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
        if (!theirs || ::setns(theirs.get(), CLONE_NEWNET) != 0) {
            std::perror("setns");
            std::exit(1);
        }
    }
    ~InNetworkOf() { ::setns(own_.get(), CLONE_NEWNET); }
    InNetworkOf(const InNetworkOf&) = delete;
    InNetworkOf& operator=(const InNetworkOf&) = delete;

  private:
    Fd own_;
};

// Gives an empty Fd on failure instead of ending the program, so that callers can poll a port that
// is not open yet.
Fd try_connect(int port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!s || ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd{};
    // The 12-byte requests must leave at once; without this the kernel may hold small segments
    // back and the latency would include that delay.
    const int on = 1;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

// Ends the whole program when the connection fails, so callers use the result unchecked.
Fd connect_to(int port) {
    Fd s = try_connect(port);
    if (!s) {
        std::perror("connect");
        std::exit(1);
    }
    return s;
}

// Waits (up to 10 s) until a freshly started server listens.
void wait_listening(const Target& t) {
    const InNetworkOf net(t);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!try_connect(t.port)) {
        if (Clock::now() > until) connect_to(t.port);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One closed-loop client. rx collects an answer that may arrive in pieces; its 512 bytes hold the
// longest one expected here, 259 bytes for 125 registers.
struct Connection {
    Fd fd;
    std::uint16_t transaction = 0;
    int address = 0;
    Clock::time_point sent;
    std::array<std::uint8_t, 512> rx{};
    std::size_t rx_len = 0;
};

class Worker {
  public:
    Worker(int port, int connections, int quantity, unsigned seed)
        : quantity_(quantity), next_(seed) {
        for (int i = 0; i < connections; ++i) {
            conns_.emplace_back();
            conns_.back().fd = connect_to(port);
        }
    }

    // Runs until the deadline or until the shared budget of requests is used up. A sleeping
    // worker waits for its answers in epoll_wait(); a spinning one polls its sockets without
    // ever sleeping, so that the server's send finds no waiter to wake: on the board the
    // clients are other machines, whose wake-ups cost the server's core nothing.
    void run(Clock::time_point deadline, std::atomic<long long>& budget, bool spinning) {
        for (Connection& c : conns_)
            if (!send_next(c, budget)) return;
        in_flight_ = conns_.size();
        if (spinning)
            spin(deadline, budget);
        else
            sleep(deadline, budget);
    }

    std::vector<float> latencies_us;
    long errors = 0;

  private:
    void sleep(Clock::time_point deadline, std::atomic<long long>& budget) {
        Fd ep(::epoll_create1(EPOLL_CLOEXEC));
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            epoll_event ev{EPOLLIN, {.u64 = i}};
            ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, conns_[i].fd.get(), &ev);
        }
        std::array<epoll_event, 128> events{};
        while (in_flight_ > 0) {
            const int n = ::epoll_wait(ep.get(), events.data(), events.size(), 1000);
            if (n < 0) continue;
            if (n == 0) {
                no_answer();
                return;
            }
            for (int e = 0; e < n; ++e)
                if (!take(conns_[events[static_cast<std::size_t>(e)].data.u64], deadline, budget))
                    return;
        }
    }

    // poll() with a zero timeout queues no waiter on the sockets.
    void spin(Clock::time_point deadline, std::atomic<long long>& budget) {
        std::vector<pollfd> fds;
        for (const Connection& c : conns_) fds.push_back({c.fd.get(), POLLIN, 0});
        auto heard = Clock::now();
        while (in_flight_ > 0) {
            const int n = ::poll(fds.data(), fds.size(), 0);
            if (n <= 0) {
                if (Clock::now() - heard > std::chrono::seconds(1)) {
                    no_answer();
                    return;
                }
                continue;
            }
            heard = Clock::now();
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0 && !take(conns_[i], deadline, budget)) return;
        }
    }

    void no_answer() {
        std::fprintf(stderr, "no answer within 1 s\n");
        ++errors;
    }

    // Reads what a connection has received and, once its answer is whole, checks it and sends
    // the next request. False when the connection is lost.
    bool take(Connection& c, Clock::time_point deadline, std::atomic<long long>& budget) {
        const ssize_t r = ::recv(c.fd.get(), c.rx.data() + c.rx_len, c.rx.size() - c.rx_len, 0);
        if (r <= 0) {
            std::fprintf(stderr, "connection lost\n");
            ++errors;
            return false;
        }
        c.rx_len += static_cast<std::size_t>(r);
        const std::size_t expected = 9 + 2 * static_cast<std::size_t>(quantity_);
        if (c.rx_len < expected) return true;
        latencies_us.push_back(
            std::chrono::duration<float, std::micro>(Clock::now() - c.sent).count());
        if (!valid(c) || c.rx_len != expected) ++errors;
        c.rx_len = 0;
        if (Clock::now() >= deadline || !send_next(c, budget)) --in_flight_;
        return true;
    }

    bool send_next(Connection& c, std::atomic<long long>& budget) {
        // fetch_sub returns the value before the subtraction: a budget of 1 admits one request and
        // the next caller sees 0. Being atomic, it holds the limit across all workers, and it may
        // go below zero.
        if (budget.fetch_sub(1) <= 0) return false;
        ++c.transaction;
        // A linear congruential step kept to 31 bits. The seed alone fixes the sequence, so a
        // worker asks for the same series of addresses in every run.
        next_ = (next_ * 1103515245u + 12345u) & 0x7FFFFFFF;
        // The modulus keeps the whole block inside the served registers: for 125 registers the
        // offset is 0 to 875, so the last block is 1875 to 1999.
        c.address =
            SERIAL_FIRST_REGISTER +
            static_cast<int>(next_ % static_cast<unsigned>(SERIAL_REGISTERS - quantity_ + 1));
        // Transaction number, protocol 0, 6 bytes to follow, unit 1, function 4 (read input
        // registers), start address and quantity, each high byte first. The quantity's high byte
        // is fixed at 0, which suits the 10 and 125 used here.
        const std::array<std::uint8_t, 12> req = {static_cast<std::uint8_t>(c.transaction >> 8),
                                                  static_cast<std::uint8_t>(c.transaction),
                                                  0,
                                                  0,
                                                  0,
                                                  6,
                                                  1,
                                                  4,
                                                  static_cast<std::uint8_t>(c.address >> 8),
                                                  static_cast<std::uint8_t>(c.address),
                                                  0,
                                                  static_cast<std::uint8_t>(quantity_)};
        // Set before the send, so the latency includes the system call itself.
        c.sent = Clock::now();
        // MSG_NOSIGNAL turns a send on a closed connection into an error result; a SIGPIPE would
        // end the program.
        return ::send(c.fd.get(), req.data(), req.size(), MSG_NOSIGNAL) == 12;
    }

    // Reads the full length of an answer, so it may be called only once rx holds the expected
    // number of bytes.
    bool valid(const Connection& c) const {
        const auto* a = c.rx.data();
        const int q = quantity_;
        // The length field counts the unit, the function code, the byte count and the data: 23 for
        // 10 registers. An exception answer has another function code and a shorter length.
        if ((a[0] << 8 | a[1]) != c.transaction || a[2] != 0 || a[3] != 0 ||
            (a[4] << 8 | a[5]) != 2 * q + 3 || a[6] != 1 || a[7] != 4 || a[8] != 2 * q)
            return false;
        for (int i = 0; i < q; ++i) {
            const std::uint16_t v = static_cast<std::uint16_t>(a[9 + 2 * i] << 8 | a[10 + 2 * i]);
            // register_value counts from 0 while the address on the wire starts at
            // SERIAL_FIRST_REGISTER, hence the subtraction.
            if (v != register_value(c.address - SERIAL_FIRST_REGISTER + i)) return false;
        }
        return true;
    }

    int quantity_;
    unsigned next_;
    std::vector<Connection> conns_;
    std::size_t in_flight_ = 0;
};

Result load(const Target& t, int clients, int quantity, double seconds, long max_requests,
            bool spinning, bool count_syscalls = false) {
    const int threads = std::min(clients, 4);
    std::vector<std::unique_ptr<Worker>> workers;
    {
        const InNetworkOf net(t);
        for (int w = 0; w < threads; ++w)
            workers.push_back(std::make_unique<Worker>(
                t.port, clients / threads + (w < clients % threads ? 1 : 0), quantity,
                static_cast<unsigned>(w + 1)));
    }
    std::atomic<long long> budget(max_requests > 0 ? max_requests : 1LL << 62);
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_ptr<SyscallCounter> syscalls;
    if (count_syscalls) syscalls = std::make_unique<SyscallCounter>(t.pid);
    const double cpu0 = cpu_ns(t.pid);
    std::vector<std::thread> running;
    for (auto& w : workers) running.emplace_back([&] { w->run(deadline, budget, spinning); });
    for (auto& th : running) th.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_ns(t.pid) - cpu0;
    const long long calls = syscalls ? syscalls->count() : -1;

    Result r;
    std::vector<float> all;
    for (auto& w : workers) {
        all.insert(all.end(), w->latencies_us.begin(), w->latencies_us.end());
        r.errors += w->errors;
    }
    r.requests = static_cast<long>(all.size());
    r.requests_per_s = static_cast<double>(all.size()) / elapsed;
    if (r.requests > 0) {
        r.server_cpu_us = cpu / 1000 / static_cast<double>(r.requests);
        r.syscalls = static_cast<double>(calls) / static_cast<double>(r.requests);
    }
    if (calls < 0) r.syscalls = -1;
    if (!all.empty()) {
        std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 2), all.end());
        r.median_us = all[all.size() / 2];
    }
    return r;
}

// A process that has ended, or a file that cannot be opened, gives an empty string.
std::string proc_file(int pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// CPU time of the (single-threaded) process in nanoseconds.
double cpu_ns(int pid) {
    // The first number in schedstat is the time on the CPU; atof stops at the space behind it. An
    // empty file gives 0.
    return std::atof(proc_file(pid, "schedstat").c_str());
}

// field includes its colon, and the + 1 skips the tab after it. The first match counts:
// "voluntary_ctxt_switches:" is also part of the nonvoluntary line, but the kernel prints the
// voluntary line first. A missing field gives -1.
long status_field(int pid, const char* field) {
    const std::string s = proc_file(pid, "status");
    const auto p = s.find(field);
    return p == std::string::npos ? -1 : std::atol(s.c_str() + p + std::strlen(field) + 1);
}

// Takes a copy because nth_element reorders it. v must not be empty; main guarantees that with at
// least one round.
double middle(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// CPU share and wake-ups of a server holding 100 idle connections.
void idle_row(const Target& t) {
    std::vector<Fd> idle;
    {
        const InNetworkOf net(t);
        for (int i = 0; i < 100; ++i) idle.push_back(connect_to(t.port));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpu_ns(t.pid);
    const long sw0 = status_field(t.pid, "voluntary_ctxt_switches:") +
                     status_field(t.pid, "nonvoluntary_ctxt_switches:");
    constexpr double idle_seconds = 10;
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    const double cpu_percent = (cpu_ns(t.pid) - cpu0) / (idle_seconds * 1e9) * 100;
    const long sw1 = status_field(t.pid, "voluntary_ctxt_switches:") +
                     status_field(t.pid, "nonvoluntary_ctxt_switches:");
    std::printf("| %s | %.3f %% | %.1f |\n", t.name.c_str(), cpu_percent,
                static_cast<double>(sw1 - sw0) / idle_seconds);
    std::fflush(stdout);
}

// 100 clients connecting in the same millisecond, each sending one request at once: the
// requests not answered within 0.5 s of the burst.
long burst(const Target& t) {
    const auto start = Clock::now();
    std::vector<Fd> clients;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(t.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const InNetworkOf net(t);
    for (int i = 0; i < 100; ++i) {
        Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // In progress on a non-blocking socket: its outcome shows at the first request.
        (void)::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        clients.push_back(std::move(s));
    }
    const std::array<std::uint8_t, 12> req = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 1};
    std::vector<bool> sent(clients.size()), done(clients.size());
    long answered = 0;
    const auto deadline = start + std::chrono::milliseconds(500);
    while (answered < 100 && Clock::now() < deadline) {
        std::vector<pollfd> fds;
        for (std::size_t i = 0; i < clients.size(); ++i)
            fds.push_back({clients[i].get(), static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
            break;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (done[i] || fds[i].revents == 0) continue;
            if (!sent[i]) {
                sent[i] = ::send(clients[i].get(), req.data(), req.size(), MSG_NOSIGNAL) == 12;
            } else {
                std::array<std::uint8_t, 64> a{};
                if (::recv(clients[i].get(), a.data(), a.size(), 0) > 0) {
                    done[i] = true;
                    ++answered;
                }
            }
        }
    }
    return 100 - answered;
}

// Milliseconds from the start of a program until it accepts connections on port.
int startup(const char* program, int port) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    // The child's standard output is discarded to keep it out of the result. _exit is reached only
    // if execl fails, and it leaves the parent's buffered output unwritten in the child.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The port must be free beforehand, since a connection accepted by another process would end
    // this wait too.
    while (!try_connect(port)) {
        int status = 0;
        // Notices a program that ended early, including the 127 of a failed execl; otherwise the
        // loop would never finish.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before listening\n", program);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("start-up until listening: %.0f ms\n", ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

int setup() {
    omu::SharedMemory mem(omu::SemWay::create_or_get, omu::cli::sysv_failures());
    if (mem.create_memory() != 1 || mem.create_server_memory() != 1 ||
        mem.create_serial_memory() != 1)
        return 1;
    auto serial = mem.Sshm.bytes();
    for (int m = 0; m < SERIAL_REGISTERS; ++m) {
        const std::uint16_t v = register_value(m);
        serial[2 * static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(v >> 8);
        serial[2 * static_cast<std::size_t>(m) + 1] = static_cast<std::uint8_t>(v);
    }
    return 0;
}

Target parse_target(const std::string& arg) {
    Target t;
    const auto eq = arg.find('=');
    // Searched from the equals sign on, so a colon in the name does no harm. For "a=12:502" atoi
    // stops at the colon and gives pid 12, then port 502.
    const auto colon = arg.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos) {
        std::fprintf(stderr, "target NAME=PID:PORT expected, got %s\n", arg.c_str());
        std::exit(2);
    }
    t.name = arg.substr(0, eq);
    t.pid = std::atoi(arg.c_str() + eq + 1);
    t.port = std::atoi(arg.c_str() + colon + 1);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "setup") == 0) return setup();
    if (argc == 3 && std::strcmp(argv[1], "idle") == 0) {
        const Target t = parse_target(argv[2]);
        wait_listening(t);
        idle_row(t);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "startup") == 0)
        return startup(argv[2], std::atoi(argv[3]));
    if (argc < 3 || std::strcmp(argv[1], "run") != 0) {
        std::fprintf(
            stderr,
            "usage: %s setup | run NAME=PID:PORT... [--seconds S] [--rounds R] [--requests N] "
            "[--spinning]\n",
            argv[0]);
        return 2;
    }
    std::vector<Target> targets;
    double seconds = 2;
    int rounds = 3;
    long million = 1'000'000;
    bool spinning = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc)
            million = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--spinning") == 0)
            spinning = true;
        else
            targets.push_back(parse_target(argv[i]));
    }

    for (const Target& t : targets) wait_listening(t);
    long errors = 0;
    std::printf(spinning ? "clients waiting for answers by spinning\n"
                         : "clients waiting for answers asleep\n");
    std::printf("| clients | registers |");
    for (const Target& t : targets)
        std::printf(" %s req/s | %s median µs | %s CPU µs/req | %s syscalls/req |", t.name.c_str(),
                    t.name.c_str(), t.name.c_str(), t.name.c_str());
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < targets.size(); ++i) std::printf("---|---|---|---|");
    std::printf("\n");
    for (const int clients : {1, 10, 100}) {
        for (const int quantity : {10, 125}) {
            std::printf("| %d | %d |", clients, quantity);
            // The servers take turns, so that a change in the machine's load hits both alike.
            std::vector<std::vector<double>> rps(targets.size()), median(targets.size()),
                cpu(targets.size());
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < targets.size(); ++i) {
                    const Result r = load(targets[i], clients, quantity, seconds, 0, spinning);
                    errors += r.errors;
                    rps[i].push_back(r.requests_per_s);
                    median[i].push_back(r.median_us);
                    cpu[i].push_back(r.server_cpu_us);
                }
            }
            // Counted apart from the timed rounds, one shorter round each.
            std::vector<double> calls(targets.size());
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const Result r =
                    load(targets[i], clients, quantity, seconds / 2, 0, spinning, true);
                errors += r.errors;
                calls[i] = r.syscalls;
            }
            for (std::size_t i = 0; i < targets.size(); ++i) {
                std::printf(" %.0f | %.1f | %.2f |", middle(rps[i]), middle(median[i]),
                            middle(cpu[i]));
                if (calls[i] < 0)
                    std::printf(" n/a |");
                else
                    std::printf(" %.2f |", calls[i]);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    std::printf("\n| server | idle CPU, 100 connections | wake-ups/s |\n|---|---|---|\n");
    for (const Target& t : targets) idle_row(t);

    std::printf("\n| server | RSS before kB | RSS after %ld requests kB |\n|---|---|---|\n",
                million);
    for (const Target& t : targets) {
        const long rss0 = status_field(t.pid, "VmRSS:");
        const Result r = load(t, 10, 125, 1e9, million, spinning);
        errors += r.errors;
        const long rss1 = status_field(t.pid, "VmRSS:");
        std::printf("| %s | %ld | %ld |\n", t.name.c_str(), rss0, rss1);
    }

    std::printf(
        "\n| server | 100 clients connecting at once: requests unanswered after 0.5 s "
        "(5 bursts) |\n|---|---|\n");
    for (const Target& t : targets) {
        long missed = 0;
        for (int i = 0; i < 5; ++i) {
            missed += burst(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::printf("| %s | %ld of 500 |\n", t.name.c_str(), missed);
    }
    std::printf("\nanswers failing validation: %ld\n", errors);
    return errors == 0 ? 0 : 1;
}
