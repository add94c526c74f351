#include "vdev/fleet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "os/files.h"
#include "os/process.h"
#include "scenario.h"

namespace omu::vdev {

namespace fs = std::filesystem;

namespace {

constexpr const char* NSENTER = "/usr/bin/nsenter";
constexpr const char* BRIDGE = "br0";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::uint32_t Subnet::hosts() const {
    return (std::uint32_t{1} << (32 - prefix)) - 2;
}

std::optional<Subnet> parse_subnet(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string address(text.substr(0, slash));
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return std::nullopt;
    const std::string_view p = text.substr(slash + 1);
    int prefix = -1;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), prefix);
    if (ec != std::errc() || end != p.data() + p.size() || prefix < 8 || prefix > 30)
        return std::nullopt;
    const std::uint32_t network = ntohl(a.s_addr);
    const std::uint32_t host_bits = (std::uint32_t{1} << (32 - prefix)) - 1;
    if ((network & host_bits) != 0) return std::nullopt;
    return Subnet{network, prefix};
}

std::string ipv4_text(std::uint32_t address) {
    in_addr a{htonl(address)};
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &a, text.data(), text.size());
    return text.data();
}

std::size_t fleet_capacity(const Subnet& subnet, bool host_link) {
    return subnet.hosts() - 1 - (host_link ? 1 : 0);
}

Fleet::Fleet(FleetOptions opts) : opts_(std::move(opts)) {
    if (opts_.devices == 0 || opts_.devices > fleet_capacity(opts_.subnet, opts_.host_link))
        throw std::invalid_argument(std::to_string(opts_.devices) + " devices do not fit in " +
                                    ipv4_text(opts_.subnet.network) + "/" +
                                    std::to_string(opts_.subnet.prefix));
    if (opts_.device.host_network)
        throw std::invalid_argument("the devices of a fleet have networks of their own");
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/omu-fleet.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fail("mkdtemp");
    dir_ = templ;
    try {
        // The holder: a child that only sleeps in a network namespace of its own, and dies with
        // this thread.
        std::array<int, 2> ready{};
        if (::pipe2(ready.data(), O_CLOEXEC) != 0) fail("pipe");
        const pid_t parent = ::getpid();
        holder_ = ::fork();
        if (holder_ < 0) fail("fork");
        if (holder_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent || ::unshare(CLONE_NEWNET) != 0) _exit(1);
            const char ok = 1;
            [[maybe_unused]] const ssize_t w = ::write(ready[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        const ssize_t n = ::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (n != 1) throw std::runtime_error("cannot make the fleet's network namespace");
        netns_.reset(::open(network_namespace().c_str(), O_RDONLY | O_CLOEXEC));
        if (!netns_) fail("open " + network_namespace());

        const std::string prefix = "/" + std::to_string(opts_.subnet.prefix);
        std::string hub = "link set lo up\nlink add " + std::string(BRIDGE) +
                          " type bridge\n"
                          "addr add " +
                          bridge_address() + prefix + " dev " + BRIDGE + "\nlink set " + BRIDGE +
                          " up\n";
        if (opts_.host_link) {
            // The host end lives in the host's namespace (where this process runs), the other
            // end on the bridge.
            host_link_ = "omufleet" + std::to_string(holder_ % 10'000'000);
            run_ip("", "link add " + host_link_ + " type veth peer name host netns " +
                           std::to_string(holder_) + "\naddr add " + host_address() + prefix +
                           " dev " + host_link_ + "\nlink set " + host_link_ + " up\n");
            hub += "link set host master " + std::string(BRIDGE) + " up\n";
        }
        run_ip(network_namespace(), hub);

        const std::uint64_t seed =
            opts_.device.seed ? *opts_.device.seed
            : opts_.device.scenario_file.empty()
                ? scenario_seed(opts_.device.scenario)
                : scenario_seed(read_small_text(opts_.device.scenario_file, 1 << 22).value_or(""));
        std::string links;
        for (std::size_t i = 0; i < opts_.devices; ++i) {
            DeviceOptions o = opts_.device;
            o.seed = seed + i;
            devices_.push_back(std::make_unique<Device>(o));
            const std::string name = "dev" + std::to_string(i + 1);
            links += "link add " + name + " type veth peer name eth0 netns " +
                     std::to_string(devices_.back()->sandbox_pid()) + "\nlink set " + name +
                     " master " + BRIDGE + " up\n";
        }
        run_ip(network_namespace(), links);
        for (std::size_t i = 0; i < devices_.size(); ++i)
            run_ip("/proc/" + std::to_string(devices_[i]->sandbox_pid()) + "/ns/net",
                   "addr add " + address(i) + prefix + " dev eth0\nlink set eth0 up\n");
    } catch (...) {
        stop();
        throw;
    }
}

Fleet::~Fleet() {
    stop();
}

void Fleet::stop() {
    programs_.clear();
    devices_.clear();
    if (!host_link_.empty()) {
        // The veth would go with the holder's namespace, but the kernel takes that down later.
        try {
            run_ip("", "link del " + host_link_ + "\n");
        } catch (const std::exception&) {
        }
        host_link_.clear();
    }
    netns_.reset();
    if (holder_ > 0) {
        ::kill(holder_, SIGKILL);
        while (::waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
        }
        holder_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
}

// One `ip -batch` in the network namespace netns (a /proc path; empty: this process's own).
void Fleet::run_ip(const std::string& netns, const std::string& batch) const {
    const std::string file = dir_ + "/ip.batch";
    if (!write_file_atomic(file, batch)) throw std::runtime_error("cannot write " + file);
    std::vector<std::string> args;
    if (!netns.empty()) args.push_back("--net=" + netns);
    args.insert(args.end(), {"--", "ip", "-batch", file});
    const int status = os::run_program(NSENTER, args);
    if (status != 0)
        throw std::runtime_error("ip -batch failed (status " + std::to_string(status) + "):\n" +
                                 batch);
}

std::string Fleet::address(std::size_t i) const {
    return ipv4_text(opts_.subnet.host(static_cast<std::uint32_t>(i) + 2));
}

std::string Fleet::bridge_address() const {
    return ipv4_text(opts_.subnet.host(1));
}

std::string Fleet::host_address() const {
    return host_link_.empty() ? std::string() : ipv4_text(opts_.subnet.host(opts_.subnet.hosts()));
}

std::string Fleet::network_namespace() const {
    return "/proc/" + std::to_string(holder_) + "/ns/net";
}

os::Fd Fleet::tcp_socket() const {
    int fd = -1;
    bool joined = false;
    std::thread t([&] {
        if (::setns(netns_.get(), CLONE_NEWNET) != 0) return;
        joined = true;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    });
    t.join();
    if (!joined) fail("setns");
    if (fd < 0) fail("socket");
    return os::Fd(fd);
}

std::vector<std::string> Fleet::start_programs() {
    std::vector<std::string> notes;
    std::string scenario = opts_.device.scenario;
    if (!opts_.device.scenario_file.empty())
        scenario = read_small_text(opts_.device.scenario_file, 1 << 22).value_or("");
    for (const auto& argv : scenario_programs(scenario)) {
        const std::string name = fs::path(argv[0]).filename().string();
        if (argv[0][0] == '/' && !devices_.front()->file_exists(argv[0])) {
            notes.push_back(argv[0] + " is not installed, skipped");
            continue;
        }
        std::vector<Process*> started;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            programs_.push_back(devices_[i]->start(argv));
            started.push_back(&programs_.back());
        }
        // As the start-up scripts do, a one-shot program (evcollect) finishes before the
        // daemons that need its results start; a daemon is given a second and left running.
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        std::size_t ended = 0;
        for (Process* p : started) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (p->wait_exit(std::max(left, std::chrono::milliseconds(0)))) ++ended;
        }
        notes.push_back("started " + name + " on " + std::to_string(started.size()) + " devices" +
                        (ended > 0 ? ", ended on " + std::to_string(ended) : std::string()));
    }
    return notes;
}

}  // namespace omu::vdev
