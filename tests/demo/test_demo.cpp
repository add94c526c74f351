// The one-command demo: scripts/demo.sh in its snapshot mode (the sample scenario's whole device,
// the register export, the values read back over Modbus TCP), and the live view on a terminal
// with its keys: an event register read that switches a relay output after its delay, a
// satellite silenced and restored, Ctrl-C stopping everything.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace omu::harness {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The value shown after a name in a snapshot, and its unit: each value is a column of its own,
// "  " + name (20) + " " + value (9) + " " + unit.
struct Shown {
    double value;
    std::string unit;
};
std::optional<Shown> shown(const std::string& screen, const std::string& name) {
    std::string cell = "  " + name;
    cell.append(22 + 1 - cell.size(), ' ');
    const std::size_t at = screen.find(cell);
    if (at == std::string::npos) return std::nullopt;
    const std::string value = screen.substr(at + cell.size(), 9);
    std::string unit = screen.substr(at + cell.size() + 10);
    unit = unit.substr(0, std::min(unit.find("  "), unit.find('\n')));
    try {
        return Shown{std::stod(value), unit};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The host pids of the device's programs as omu-vdev reported them.
std::vector<pid_t> started_pids(const std::string& out) {
    static const std::regex started(R"(\[omu-vdev\] started \S+ \(pid ([0-9]+)\))");
    std::vector<pid_t> pids;
    for (auto m = std::sregex_iterator(out.begin(), out.end(), started);
         m != std::sregex_iterator(); ++m)
        pids.push_back(static_cast<pid_t>(std::stoi((*m)[1].str())));
    return pids;
}

bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string device_dir(const std::string& out) {
    static const std::regex dir(R"(\[omu-vdev\] device directory: (\S+))");
    std::smatch m;
    return std::regex_search(out, m, dir) ? m[1].str() : "";
}

// Everything the demo started has ended and its device directory is gone.
void expect_nothing_left(const std::string& out) {
    const std::vector<pid_t> pids = started_pids(out);
    EXPECT_GE(pids.size(), 6u) << out;
    for (const pid_t pid : pids)
        EXPECT_TRUE(wait_until([&] { return gone(pid); }, 5s)) << "pid " << pid << " left";
    const std::string dir = device_dir(out);
    ASSERT_FALSE(dir.empty()) << out;
    EXPECT_FALSE(fs::exists(dir)) << dir;
}

TEST(Demo, SnapshotNamesTheDictionaryLabelsWithLiveValues) {
    // The demo command without a terminal, in a network of its own (the host's port 502 stays
    // free), on the tree this build installed.
    const std::string command = std::string("cd ") + SOURCE_DIR + " && OMU_BUILD_DIR=" + BUILD_DIR +
                                " OMU_DEMO_NO_DEPS=1 OMU_DEMO_NO_BUILD=1 OMU_DEMO_NET=private"
                                " scripts/demo.sh --seconds 20 </dev/null 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
        out.append(buf.data(), n);
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::printf("%s", out.c_str());

    // Every program of the start order ran, and the web server answered on its printed port.
    for (const char* program : {"evcollect", "sample_drv", "adc8.out", "sat.out", "ai-plugin.sh",
                                "server.out", "lighttpd"})
        EXPECT_NE(out.find(std::string("started ") + program), std::string::npos) << program;
    EXPECT_TRUE(
        std::regex_search(out, std::regex(R"(http://127\.0\.0\.1:[0-9]+/ serves /var/www)")));

    // The snapshot: the dictionary's lists and labels, each satellite running, live values.
    for (const char* list : {"PLANT_OMU_STATUS", "SLOT_A", "SLOT_B", "PLANT_LINE_METER"})
        EXPECT_NE(out.find(std::string("-- ") + list), std::string::npos) << list;
    for (int sat = 1; sat <= 4; ++sat)
        EXPECT_NE(out.find("-- PLANT_SAT_" + std::to_string(sat) + "  status 0 RUN"),
                  std::string::npos)
            << sat;
    struct Expect {
        const char* name;
        double low, high;  // generous: each value moves with its simulated input
        const char* unit;
    };
    for (const Expect& e : {Expect{"Boiler pressure", 4, 12, "bar"},  // scaled, slot A
                            Expect{"Inlet valve", -10.5, 10.5, "V"},  // slot A (a ramp)
                            Expect{"Strain gauge", 0.5, 1.5, "V"},    // slot B
                            Expect{"Tank level", 20, 80, "%"},        // scaled, satellite 1
                            Expect{"Loop current", 4, 20, "mA"},
                            Expect{"Oil temperature", 15, 25, "\u00b0C"},   // PT100
                            Expect{"Valve feedback", 300, 800, "0.01 mA"},  // integer layout
                            Expect{"Line voltage", 225, 235, "V"},  // the driver's serial image
                            Expect{"Meter heartbeat", 5, 200, ""}}) {
        const auto v = shown(out, e.name);
        ASSERT_TRUE(v) << e.name << "\n" << out;
        EXPECT_GE(v->value, e.low) << e.name;
        EXPECT_LE(v->value, e.high) << e.name;
        EXPECT_EQ(v->unit, e.unit) << e.name;
    }
    // The relay's channels as read back, and its outputs on the simulated bus.
    EXPECT_NE(out.find("Pump                 off"), std::string::npos);
    EXPECT_NE(out.find("status 0 RUN  outputs on the bus: 0 0 0 0 0 0 0 0"), std::string::npos);
    expect_nothing_left(out);
}

// omu-vdev on a terminal of its own (a pty): its screen and its keys.
class OnTerminal {
  public:
    explicit OnTerminal(const std::vector<std::string>& argv) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 100;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& output() const { return out_; }
    std::size_t mark() const { return out_.size(); }
    void type(char key) { ASSERT_EQ(::write(master_, &key, 1), 1); }

    // Waits until text appears in the output from mark on.
    bool wait_for(std::size_t mark, const std::string& text, std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (out_.find(text, mark) == std::string::npos) {
            if (Clock::now() >= end || !read_some(100)) return false;
        }
        return true;
    }
    std::optional<int> wait_exit(std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!status_ && Clock::now() < end) {
            read_some(100);
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        }
        while (read_some(0)) {
        }
        return status_;
    }

  private:
    // False once the terminal has nothing more (every holder closed it).
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return true;
        std::array<char, 4096> buf{};
        const ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n <= 0) return false;
        out_.append(buf.data(), static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_;
};

TEST(Demo, LiveViewKeysSwitchTheRelayAndSilenceASatellite) {
    OnTerminal view({OMU_VDEV, "device", "--hw", "--scenario", SCENARIO, "--web", "0", "--copy",
                     SAMPLE_DRV, "/var/www/drivers/sample_drv", "--view"});
    ASSERT_TRUE(view.started());
    ASSERT_TRUE(view.wait_for(0, "keys: 1 PUMP_ON 2 PUMP_OFF 3 HORN  s silence/restore sat 1", 60s))
        << view.output();
    // Refreshing in place: the screen is drawn again from its top, frame after frame.
    std::size_t mark = view.mark();
    ASSERT_TRUE(view.wait_for(mark, "\x1b[H", 5s));
    ASSERT_TRUE(view.wait_for(view.mark(), "-- PLANT_SAT_1  status 0 RUN", 10s)) << view.output();

    // Key 1 reads the event register of PUMP_ON: the pump's relay channel switches on after
    // its 2 s delay, on the simulated satellite and in the values read back.
    mark = view.mark();
    const auto pressed = Clock::now();
    view.type('1');
    ASSERT_TRUE(view.wait_for(mark, "read register 2001: raised PUMP_ON", 10s)) << view.output();
    ASSERT_TRUE(view.wait_for(mark, "outputs on the bus: 1 0 ", 20s)) << view.output().substr(mark);
    EXPECT_GT(Clock::now() - pressed, 1s);
    ASSERT_TRUE(view.wait_for(mark, "Pump                 on", 10s)) << view.output().substr(mark);

    // Key s silences satellite 1: its status goes to 1, and back to 0 once it answers again.
    mark = view.mark();
    view.type('s');
    ASSERT_TRUE(view.wait_for(mark, "-- PLANT_SAT_1  status 1 ERROR - Communication Error", 60s))
        << view.output().substr(mark);
    mark = view.mark();
    view.type('s');
    ASSERT_TRUE(view.wait_for(mark, "-- PLANT_SAT_1  status 0 RUN", 60s))
        << view.output().substr(mark);

    // Ctrl-C stops everything the demo started.
    view.type('\x03');
    EXPECT_EQ(view.wait_exit(30s), 0) << view.output().substr(mark);
    expect_nothing_left(view.output());
}

}  // namespace
}  // namespace omu::harness
