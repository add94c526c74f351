// A fleet of virtual devices through omu-vdev: each device answers Modbus at its own address on
// the fleet's bridge, and nothing the fleet made outlives it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"
#include "modbus_client.h"

namespace omu::harness {
namespace {

namespace fs = std::filesystem;

// omu-vdev on the host, its standard output and error in one pipe.
class Host {
  public:
    // The child process gets both its streams from one pipe, whose read end stays here for
    // read_some. argv is taken by value because execv needs writable, null-terminated strings, and
    // cargv only points into them. A failing pipe2 throws before anything is forked.
    explicit Host(std::vector<std::string> argv) {
        std::array<int, 2> p{};
        // O_CLOEXEC closes both original pipe ends in the child at execv; the copies that dup2
        // makes on 1 and 2 do not carry the flag, so the program keeps just those.
        if (::pipe2(p.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], 1);
            ::dup2(p[1], 2);
            ::execv(cargv[0], cargv.data());
            // _exit skips the exit handlers and stdio buffers that the child inherited from the
            // test program. 127 is the shell's status for a command that could not be started.
            _exit(127);
        }
        ::close(p[1]);
        // The write end had to be closed here first: while the parent held it, read would never
        // report the end of the output.
        out_.reset(p[0]);
    }
    ~Host() {
        // pid_ is -1 once wait_exit has reaped the child. The test matters because kill with -1
        // signals every process the caller may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Holds only what wait_for and wait_exit have read so far; calling it reads nothing.
    const std::string& output() const { return text_; }
    // Reads until pattern has appeared or the output ended or timeout; the match.
    std::optional<std::smatch> wait_for(const std::regex& pattern,
                                        std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::smatch m;
        // The whole text is searched again after each read, so a pattern split over two reads is
        // found, and one that is already there returns without reading.
        while (!std::regex_search(text_, m, pattern)) {
            if (!read_some(end)) return std::nullopt;
        }
        // The match holds iterators into text_, so use it before a later wait_for or wait_exit
        // appends to the text.
        return m;
    }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Draining the pipe first keeps the child from blocking on a full pipe instead of exiting.
        // The loop ends at end of output, or at the deadline if some descendant still holds the
        // pipe open.
        while (read_some(end)) {
        }
        int st = 0;
        // The wait gets what is left of the timeout plus 100 ms, so a child that ends right at the
        // deadline can still be reaped.
        if (!wait_until([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; },
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now() + 100ms)))
            return std::nullopt;
        // The number is free for reuse once the child is reaped, so the destructor must not signal
        // it.
        pid_ = -1;
        // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // Call it before wait_exit has reaped the child, while pid_ still names it.
    void signal(int sig) const { ::kill(pid_, sig); }

  private:
    // Does one poll and at most one read. False means timeout, end of output or an error, without
    // telling them apart.
    bool read_some(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{out_.get(), POLLIN, 0};
        // The check for time left must come first, since a negative timeout would make poll wait
        // without limit. At end of output poll still returns 1, for the hang-up, and read then
        // gives 0.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        std::array<char, 4096> buf{};
        const ssize_t n = ::read(out_.get(), buf.data(), buf.size());
        if (n <= 0) return false;
        text_.append(buf.data(), static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    os::Fd out_;
    std::string text_;
};

// Only standard output is collected; the exit status is dropped, and a failed popen gives an empty
// string.
std::string command_output(const std::string& command) {
    std::string text;
    FILE* f = ::popen(command.c_str(), "r");
    if (f == nullptr) return text;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
        text.append(buf.data(), n);
    ::pclose(f);
    return text;
}

// The host's network interfaces and named network namespaces.
std::set<std::string> host_network_names() {
    std::set<std::string> names;
    std::istringstream links(command_output("ip -o link show; ip netns list"));
    for (std::string line; std::getline(links, line);) {
        // The first alternative takes an interface line, "2: eth0@if5: ..." giving eth0; the
        // second takes the first word of a namespace line, "blue (id: 0)" giving blue.
        static const std::regex name(R"(^\d+: ([^:@ ]+)|^(\S+))");
        std::smatch m;
        if (std::regex_search(line, m, name)) names.insert(m[1].matched ? m[1].str() : m[2].str());
    }
    return names;
}

// Processes in the same namespace give the same inode here, so it serves as the namespace's
// identity. 0 means that the path could not be read, for instance because the process is gone.
ino_t namespace_inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// True while any process is in the network namespace of that inode.
bool namespace_in_use(ino_t inode) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended since the directory was listed gives 0, which matches no real
        // namespace.
        if (namespace_inode("/proc/" + pid + "/ns/net") == inode) return true;
    }
    return false;
}

// A connection to address:502 made in the network namespace at netns.
os::Fd connect_in(const std::string& netns, const std::string& address) {
    int fd = -1;
    // setns moves only the calling thread, so a short-lived thread enters the namespace and the
    // test's own thread stays where it was. A socket belongs to the namespace it was created in,
    // so it goes on working after the thread has ended.
    std::thread t([&] {
        const os::Fd ns(::open(netns.c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(502);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            // -1 also stands when the namespace could not be entered, so the caller has one
            // failure to check.
            fd = -1;
        }
    });
    // The thread writes fd by reference; the join makes that write complete before fd is read.
    t.join();
    return os::Fd(fd);
}

// Channel c of satellite 1 in the sample's float layout: a value in two registers, low half
// first.
float sat1_channel(const std::vector<std::uint16_t>& regs, std::size_t c) {
    // Channel 3 is in registers 62 (low) and 63 (high): 0x0000 and 0x447A make 0x447A0000, which
    // is 1000.0. The cast comes before the shift because a 16-bit value would be promoted to
    // signed int, and a high bit would overflow it.
    const std::uint32_t bits =
        static_cast<std::uint32_t>(regs.at(57 + 2 * c)) << 16 | regs.at(56 + 2 * c);
    float f = 0;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(Fleet, EachDeviceAnswersAtItsOwnAddressAndTheFleetLeavesNothing) {
    // Taken before the fleet starts, to be compared with the state after it has ended.
    const auto before = host_network_names();
    Host fleet({OMU_VDEV, "fleet", "3", "--hw", "--scenario", SAMPLE_SCENARIO});
    const auto ready = fleet.wait_for(std::regex(R"(nsenter -t (\d+) -n)"), 120s);
    ASSERT_TRUE(ready) << fleet.output();
    const std::string netns = "/proc/" + (*ready)[1].str() + "/ns/net";
    // The inode is saved while the process lives, because its /proc path disappears with it and
    // the check after the exit needs the identity.
    const ino_t hub = namespace_inode(netns);
    ASSERT_NE(hub, 0u);

    static const std::regex device_line(
        R"(device (\d) at ([0-9.]+):502, directory (\S+), control: omu-vdev control (\S+))");
    std::vector<std::smatch> devices;
    // The matches in devices point into this copy, not into the Host's own text, which grows again
    // in wait_exit.
    const std::string out = fleet.output();
    for (std::sregex_iterator it(out.begin(), out.end(), device_line), e; it != e; ++it)
        devices.push_back(*it);
    // The loops and indexes below rely on exactly three devices.
    ASSERT_EQ(devices.size(), 3u) << out;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i][2].str(), "10.77.0." + std::to_string(i + 2));
        // Channel 3 of satellite 1 follows the device: 1000, 2000, 3000 counts.
        const std::string answer = vdev::control_request(
            devices[i][4], "sat input 1 3 const " + std::to_string(1000 * (i + 1)));
        EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
    }

    std::vector<std::unique_ptr<test::ModbusClient>> clients;
    for (const auto& d : devices) {
        os::Fd fd = connect_in(netns, d[2]);
        ASSERT_TRUE(fd) << d[2];
        clients.push_back(std::make_unique<test::ModbusClient>(std::move(fd)));
    }
    std::vector<std::vector<std::uint16_t>> regs(3);
    // A new input value needs time to reach the registers, so they are read again until the three
    // channels stand in rising order. An empty answer counts as not yet and must be ruled out
    // before sat1_channel indexes it.
    const bool followed = wait_until(
        [&] {
            for (std::size_t i = 0; i < 3; ++i) regs[i] = clients[i]->input_registers(0, 125);
            if (regs[0].empty() || regs[1].empty() || regs[2].empty()) return false;
            return sat1_channel(regs[0], 3) < sat1_channel(regs[1], 3) &&
                   sat1_channel(regs[1], 3) < sat1_channel(regs[2], 3);
        },
        30s);
    ASSERT_TRUE(followed) << "channel 3: " << sat1_channel(regs[0], 3) << " "
                          << sat1_channel(regs[1], 3) << " " << sat1_channel(regs[2], 3);
    // The seeds differ too: the noisy and swinging inputs give each device values of its own.
    EXPECT_NE(regs[0], regs[1]);
    EXPECT_NE(regs[1], regs[2]);
    // Drops the test's connections into the fleet before the fleet is told to stop.
    clients.clear();

    fleet.signal(SIGTERM);
    // 0 shows that the fleet handled SIGTERM and left by itself; being ended by the signal would
    // give 143.
    EXPECT_EQ(fleet.wait_exit(30s), 0) << fleet.output();
    EXPECT_FALSE(namespace_in_use(hub));
    for (const auto& d : devices) EXPECT_FALSE(fs::exists(d[3].str())) << d[3];
    EXPECT_EQ(host_network_names(), before);
}

// A command beside the bridge: it runs in the fleet's namespace, and its status is the fleet's.
TEST(Fleet, CommandRunsBesideTheBridgeOfTheGivenSubnet) {
    Host fleet({OMU_VDEV, "fleet", "2", "--subnet", "10.99.3.0/29", "--", "/bin/sh", "-c",
                "ip -o -4 addr show; exit 3"});
    // wait_exit also collects the output, so the checks below see what was printed up to the exit.
    // The 3 comes from the shell's "exit 3".
    EXPECT_EQ(fleet.wait_exit(60s), 3);
    EXPECT_NE(fleet.output().find("inet 10.99.3.1/29"), std::string::npos) << fleet.output();
    EXPECT_NE(fleet.output().find("device 2 at 10.99.3.3:502"), std::string::npos);
}

// The namespaces die with the fleet's process, even when it is killed.
TEST(Fleet, KilledFleetLeavesNoNamespace) {
    Host fleet({OMU_VDEV, "fleet", "2"});
    const auto ready = fleet.wait_for(std::regex(R"(nsenter -t (\d+) -n)"), 60s);
    ASSERT_TRUE(ready) << fleet.output();
    const ino_t hub = namespace_inode("/proc/" + (*ready)[1].str() + "/ns/net");
    fleet.signal(SIGKILL);
    EXPECT_EQ(fleet.wait_exit(10s), 128 + SIGKILL);
    // The killed process cannot clean up, and its death does not mean that the other processes in
    // the namespace are gone at that instant, hence the polling.
    EXPECT_TRUE(wait_until([&] { return !namespace_in_use(hub); }, 10s));
}

TEST(Fleet, RefusesFleetsThatDoNotFit) {
    // Each case holds the arguments after "fleet". A /30 has four addresses; without the network
    // and broadcast addresses two remain, one for the bridge and one for a device.
    const std::vector<std::vector<std::string>> cases = {
        {"3", "--subnet", "10.99.3.0/30"},  // room for one device beside the bridge
        {"1", "--subnet", "10.99.3.1/24"},  // host bits set
        {"1", "--subnet", "10.99.3.0"},    {"0"}, {"1", "--host-net"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {OMU_VDEV, "fleet"};
        argv.insert(argv.end(), c.begin(), c.end());
        Host fleet(argv);
        // Status 2 tells a refusal from a failed start (127) and from a fleet that keeps running,
        // which gives no status within 10 s.
        EXPECT_EQ(fleet.wait_exit(10s), 2) << c.back() << ": " << fleet.output();
    }
}

}  // namespace
}  // namespace omu::harness
