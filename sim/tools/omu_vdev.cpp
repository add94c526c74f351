// omu-vdev: runs one device program, or a whole device, in a virtual device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "omu_view.h"
#include "os/files.h"
#include "scenario.h"
#include "vdev/device.h"
#include "vdev/fleet.h"

namespace {

using namespace std::chrono_literals;
using omu::vdev::Device;
using omu::vdev::DeviceOptions;

// Starts virtual devices from the command line, or sends one command to a simulator that is
// already running. main picks the mode, parse fills one Args for it, and run_one, run_device or
// run_fleet does the work and returns the exit status. The device and fleet modes block the stop
// signals before they create any device and then take them one by one in their own wait loops, so
// that Ctrl-C leads to an orderly return instead of ending the process at once. Output of the
// programs is read from their Process objects and copied to this terminal as it grows. Errors
// thrown on the way are caught in main and end with status 1.
constexpr const char* USAGE =
    "usage: omu-vdev run [options] -- PROGRAM [ARG...]   run one program in a new device\n"
    "       omu-vdev device [options]                    start a whole device until stopped\n"
    "       omu-vdev device [options] -- PROGRAM [ARG...] the same, PROGRAM on this terminal\n"
    "       omu-vdev fleet N [options] [-- COMMAND...]   N devices on a bridge, each at its own\n"
    "                                                    address; COMMAND runs beside the bridge\n"
    "       omu-vdev control SOCKET COMMAND...          one command on a control channel\n"
    "options: --scenario FILE  --tree DIR  --hw  --host-net  --timeout SECONDS (run)\n"
    "         --subnet CIDR (fleet: the bridge's subnet, 10.77.0.0/24 unless given)\n"
    "         --host-link (fleet: joins the bridge to this host's network)\n"
    "         --copy HOST_FILE DEVICE_PATH (a file into the device before its programs start)\n"
    "         --web PORT (device: lighttpd serving /var/www; 0 picks a free port from 8080)\n"
    "         --view (device: the live view of the values over Modbus)\n"
    "         --seconds N (device: the view for N seconds, then one snapshot; fleet: runs N\n"
    "                     seconds)\n";

// Returns the status for a wrong command line, so that callers can write `return usage()`.
int usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

// The options of all modes together. Each mode reads only the fields it needs, so an option that
// has no meaning for a mode is accepted and has no effect there.
struct Args {
    DeviceOptions opts;
    int timeout_s = 60;
    std::vector<std::string> program;
    std::vector<std::pair<std::string, std::string>> copies;  // host file, device path
    std::optional<int> web_port;
    bool view = false;
    int seconds = 0;
    std::string subnet = "10.77.0.0/24";
    bool host_link = false;
};

// Reads options from argv[first] on: 2 for run and device, 3 for fleet, whose count comes before
// its options. False means an unknown option, already named on stderr.
bool parse(int argc, char** argv, int first, Args& a) {
    for (int i = first; i < argc; ++i) {
        const std::string w = argv[i];
        // Moves i on to the value, so the loop does not take it for an option. At the end of the
        // line it gives an empty string and no error.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (w == "--scenario") {
            a.opts.scenario_file = value();
        } else if (w == "--tree") {
            a.opts.tree = value();
        } else if (w == "--hw") {
            a.opts.hardware = true;
        } else if (w == "--host-net") {
            a.opts.host_network = true;
        } else if (w == "--timeout") {
            a.timeout_s = omu::leading_int(value());
        } else if (w == "--copy") {
            // The host file is taken in a statement of its own, because two value() calls within
            // one argument list could run in either order and swap the paths.
            std::string from = value();
            a.copies.emplace_back(std::move(from), value());
        } else if (w == "--web") {
            a.web_port = omu::leading_int(value());
        } else if (w == "--view") {
            a.view = true;
        } else if (w == "--seconds") {
            a.seconds = omu::leading_int(value());
            // A time limit implies the live view for a single device. The fleet mode reads only
            // `seconds`.
            a.view = true;
        } else if (w == "--subnet") {
            a.subnet = value();
        } else if (w == "--host-link") {
            a.host_link = true;
        } else if (w == "--") {
            // Everything after "--" belongs to the program, even words that look like options of
            // this tool. An empty rest leaves `program` empty.
            a.program.assign(argv + i + 1, argv + argc);
            return true;
        } else {
            std::fprintf(stderr, "omu-vdev: unknown option %s\n", w.c_str());
            return false;
        }
    }
    return true;
}

int run_one(Args& a) {
    if (a.program.empty()) return usage();
    Device dev(a.opts);
    // r.status is empty when the program was still running at the time limit. What it had written
    // by then is printed in both cases.
    const auto r = dev.run(a.program, {}, std::chrono::seconds(a.timeout_s));
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    if (!r.status) {
        std::fprintf(stderr, "omu-vdev: %s still ran after %d s, stopped\n", a.program[0].c_str(),
                     a.timeout_s);
        // The same status that the timeout command of coreutils gives, so scripts can tell a time
        // limit from most failures of the program itself.
        return 124;
    }
    return *r.status;
}

// A program of the device on this terminal (the service console): the keys typed here go to
// it line by line, Ctrl-C here is its interrupt key, and the device stops when it ends. The
// other programs run quietly meanwhile.
int run_on_terminal(Device& dev, const std::vector<std::string>& program, const sigset_t& stop) {
    std::printf("[omu-vdev] %s on this terminal; the device stops when it ends\n",
                program[0].c_str());
    std::fflush(stdout);
    omu::vdev::Process p = dev.start(program, omu::vdev::StartOptions().with_terminal());
    pollfd in{0, POLLIN, 0};
    const timespec now{0, 0};
    // The number of bytes already printed. p.output() gives the whole output so far, so each round
    // writes only what lies behind this mark.
    std::size_t shown = 0;
    for (;;) {
        // Asked before the output is read: if the program ends between the two calls, the loop
        // goes round once more and still prints its last words.
        const bool ended = !p.running();
        const std::string out = p.output();
        std::fwrite(out.data() + shown, 1, out.size() - shown, stdout);
        std::fflush(stdout);
        shown = out.size();
        if (ended) break;
        // This wait of at most 50 ms also sets the pace of the loop, and so how soon new output
        // and signals are noticed.
        if (::poll(&in, 1, 50) == 1) {
            std::array<char, 256> buf{};
            const ssize_t n = ::read(0, buf.data(), buf.size());
            if (n > 0) {
                p.write_input(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            } else {
                p.close_input();
                // poll ignores a negative descriptor but still waits its 50 ms. A descriptor at
                // its end would be ready each time and make the loop spin.
                in.fd = -1;  // the end of input is typed once
            }
        }
        siginfo_t info{};
        // With a zero timeout this only picks up a signal that is already pending. SIGINT is
        // passed on to the program; SIGTERM and SIGHUP leave the loop and so stop the device.
        if (sigtimedwait(&stop, &info, &now) > 0) {
            if (info.si_signo != SIGINT) break;
            p.send_interrupt();
        }
    }
    // After a stop signal the program may still be running. It gets one second to end, and without
    // a status by then the result is 1.
    const auto status = p.wait_exit(1s);
    const std::string out = p.output();
    std::fwrite(out.data() + shown, 1, out.size() - shown, stdout);
    std::printf("\n[omu-vdev] %s ended, stopping the device\n", program[0].c_str());
    return status.value_or(1);
}

// A port of the host free for the web server, from 8080 on (the device shares the host's network,
// so the port must be free there; in a network of its own any port is).
int free_web_port(bool host_network) {
    // With its own network the device cannot collide with a port of the host, so no search is
    // needed.
    if (!host_network) return 8080;
    // Tries 8080 to 8179 by binding each on the loopback address. If none of them can be bound,
    // the result is 8080 after all.
    for (int port = 8080; port < 8180; ++port) {
        const omu::os::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return port;
    }
    return 8080;
}

// The device's web server: lighttpd on port serving /var/www, its programs run as CGIs under the
// device's hardware (the satellite panel talks on the simulated bus).
std::optional<omu::vdev::Process> start_web(Device& dev, int port) {
    // Having no web server is not fatal: each failure prints its reason and returns nothing, and
    // run_device carries on without one.
    if (std::string_view(OMU_LIGHTTPD).empty() || ::access(OMU_LIGHTTPD, X_OK) != 0) {
        std::printf("[omu-vdev] lighttpd is not installed (scripts/deps.sh installs it)\n");
        return std::nullopt;
    }
    // The sandbox shows the device directory but not a source tree under /home or /tmp.
    const std::string conf = dev.dir() + "/lighttpd.conf";
    // The configuration is copied into the device directory, where lighttpd can see it. Files are
    // read up to 64 KiB.
    const auto text = omu::read_small_text(OMU_LIGHTTPD_CONF, 1 << 16);
    if (!text || !omu::write_file_atomic(conf, *text)) {
        std::printf("[omu-vdev] cannot copy %s\n", OMU_LIGHTTPD_CONF);
        return std::nullopt;
    }
    omu::vdev::StartOptions o;
    o.env["OMU_WEB_PORT"] = std::to_string(port);
    // With -D lighttpd stays in the foreground, so the Process is the server itself and its pid
    // and output are the ones reported below.
    omu::vdev::Process web = dev.start({OMU_LIGHTTPD, "-D", "-f", conf}, o);
    // A started process does not mean an open port, so the address is announced only once the port
    // is listening. After 10 s without that, lighttpd's own output is shown as the explanation.
    if (!omu::vdev::wait_until([&] { return dev.port_listening(static_cast<std::uint16_t>(port)); },
                               10s)) {
        std::printf("[omu-vdev] lighttpd did not start:\n%s\n", web.output().c_str());
        return std::nullopt;
    }
    std::printf("[omu-vdev] started lighttpd (pid %d): http://127.0.0.1:%d/ serves /var/www\n",
                web.pid(), port);
    return web;
}

// The stop signals, blocked so that they are taken in turn by sigtimedwait.
sigset_t block_stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    // Threads created later inherit this mask, so the call belongs before anything that may start
    // one. The returned set is what the wait loops hand to sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

// COMMAND in the fleet's network namespace, with the signals this program blocks unblocked.
pid_t start_beside_bridge(const omu::vdev::Fleet& fleet, std::vector<std::string> command) {
    // The path and the argument array are made before the fork, so the child has only system calls
    // left to do between fork and exec.
    const std::string netns = fleet.network_namespace();
    std::vector<char*> argv;
    // The pointers lead into `command`, which is a copy owned by this function and stays unchanged
    // until the exec. execvp needs the null pointer at the end.
    for (auto& w : command) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A signal mask survives exec. Without this the command would start with the stop signals
        // blocked and would not react to Ctrl-C or SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
        // 126 tells that the network namespace could not be entered, 127 below that the command
        // could not be executed, much as shells use them. _exit skips the parent's exit handlers
        // and its unflushed output.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) _exit(126);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int run_fleet(const std::string& count, Args& a) {
    const int n = omu::leading_int(count);
    const auto subnet = omu::vdev::parse_subnet(a.subnet);
    if (!subnet) {
        std::fprintf(stderr, "omu-vdev: %s is no subnet (A.B.C.D/P, P from 8 to 30)\n",
                     a.subnet.c_str());
        return 2;
    }
    // The capacity depends on host_link as well as on the prefix, so the message prints it from
    // the same call that made the decision.
    if (n <= 0 || static_cast<std::size_t>(n) > omu::vdev::fleet_capacity(*subnet, a.host_link)) {
        std::fprintf(stderr, "omu-vdev: %s/%d holds 1 to %zu devices\n",
                     omu::vdev::ipv4_text(subnet->network).c_str(), subnet->prefix,
                     omu::vdev::fleet_capacity(*subnet, a.host_link));
        return 2;
    }
    if (a.opts.host_network) {
        std::fprintf(stderr, "omu-vdev: the devices of a fleet have networks of their own\n");
        return 2;
    }
    sigset_t stop = block_stop_signals();
    // SIGCHLD joins the set so that the end of COMMAND wakes the loop at once. It has to be
    // blocked too, since sigtimedwait takes only signals that are pending.
    sigaddset(&stop, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    omu::vdev::FleetOptions o;
    o.devices = static_cast<std::size_t>(n);
    o.subnet = *subnet;
    // All devices of the fleet get the same options, including the scenario and the tree.
    o.device = a.opts;
    o.host_link = a.host_link;
    omu::vdev::Fleet fleet(o);
    std::printf("[omu-vdev] fleet of %d devices on %s, bridge %s\n", n, a.subnet.c_str(),
                fleet.bridge_address().c_str());
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        const Device& dev = fleet.device(i);
        std::printf("[omu-vdev] device %zu at %s:502, directory %s", i + 1,
                    fleet.address(i).c_str(), dev.dir().c_str());
        if (dev.has_hardware())
            std::printf(", control: omu-vdev control %s 'sat list'", dev.control_socket().c_str());
        std::printf("\n");
    }
    for (const auto& note : fleet.start_programs()) std::printf("[omu-vdev] %s\n", note.c_str());
    std::printf("[omu-vdev] pollers beside the bridge: nsenter -t %d -n COMMAND\n",
                static_cast<int>(fleet.network_pid()));
    if (!fleet.host_link().empty())
        std::printf("[omu-vdev] this host reaches the devices through %s (%s/%d)\n",
                    fleet.host_link().c_str(), fleet.host_address().c_str(), subnet->prefix);
    std::printf("[omu-vdev] stop with Ctrl-C or: kill %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    // -1 stands for no command; the loop below tests for it before each kill or waitpid.
    pid_t command = -1;
    if (!a.program.empty()) command = start_beside_bridge(fleet, a.program);
    // Has a meaning only when a.seconds is above 0; with 0 the loop does not look at it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(a.seconds);
    int status = 0;
    for (;;) {
        const timespec tick{0, 200'000'000};
        // Waits at most 200 ms, so the time limit is checked about five times a second even when
        // no signal comes.
        const int sig = sigtimedwait(&stop, nullptr, &tick);
        if (sig > 0 && sig != SIGCHLD) {
            // A stop signal ends the command first and waits for it, so it does not outlive the
            // bridge it talks through. The status stays 0, as being stopped is the normal end.
            if (command > 0) {
                ::kill(command, SIGTERM);
                ::waitpid(command, nullptr, 0);
            }
            break;
        }
        int st = 0;
        // waitpid asks about this one process because SIGCHLD may come from another child and does
        // not say enough by itself.
        if (command > 0 && ::waitpid(command, &st, WNOHANG) == command) {
            // Death by a signal becomes 128 plus its number, as in shells: SIGTERM, 15, gives 143.
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        // The time limit counts only without a command. With one, the fleet runs until the command
        // ends or a stop signal comes.
        if (command < 0 && a.seconds > 0 && std::chrono::steady_clock::now() >= end) break;
    }
    std::printf("[omu-vdev] stopping the fleet\n");
    std::fflush(stdout);
    return status;
}

int run_device(Args& a) {
    const sigset_t stop = block_stop_signals();

    Device dev(a.opts);
    // The copies are made before any program starts, so the programs find the files from their
    // first moment. Files up to 64 MiB are read; one that cannot be read ends the run through the
    // exception handler in main.
    for (const auto& [from, to] : a.copies) {
        const auto bytes = omu::read_small_text(from, 1 << 26);
        if (!bytes) throw std::runtime_error("cannot read " + from);
        dev.write_file(to, *bytes);
    }
    std::string scenario;
    // A scenario that cannot be read gives an empty text here, and scenario_programs then works
    // from that.
    if (!a.opts.scenario_file.empty())
        scenario = omu::read_small_text(a.opts.scenario_file, 1 << 22).value_or("");
    struct Running {
        std::string name;
        omu::vdev::Process process;
        // The offset in the output up to which whole lines have been printed.
        std::size_t shown = 0;
    };
    std::vector<Running> running;
    for (const auto& argv : omu::vdev::scenario_programs(scenario)) {
        // Only absolute paths are looked up in the device. A bare name is passed to dev.start as
        // it is.
        if (argv[0][0] == '/' && !dev.file_exists(argv[0])) {
            std::printf("[omu-vdev] %s is not installed, skipped\n", argv[0].c_str());
            continue;
        }
        const std::string name = std::filesystem::path(argv[0]).filename().string();
        running.push_back({name, dev.start(argv), 0});
        std::printf("[omu-vdev] started %s (pid %d)\n", name.c_str(), running.back().process.pid());
        // As the start-up scripts do, a one-shot program (evcollect) finishes before the
        // daemons that need its results start; a daemon is given a second and left running.
        if (const auto status = running.back().process.wait_exit(std::chrono::seconds(1)))
            std::printf("[omu-vdev] %s ended with status %d\n", name.c_str(), *status);
    }
    std::optional<omu::vdev::Process> web;
    int web_port = 0;
    if (a.web_port) {
        // Any value that is not positive asks for a free port, so --web 0 and --web without a
        // number that can be read act alike.
        web_port = *a.web_port > 0 ? *a.web_port : free_web_port(a.opts.host_network);
        web = start_web(dev, web_port);
        // Port 0 tells the live view that there is no web server.
        if (!web) web_port = 0;
    }
    std::printf("[omu-vdev] device directory: %s\n", dev.dir().c_str());
    if (dev.has_hardware())
        std::printf("[omu-vdev] simulator control: omu-vdev control %s 'sat list'\n",
                    dev.control_socket().c_str());
    std::printf("[omu-vdev] stop with Ctrl-C or: kill %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    // A program on this terminal comes before the view, and the view before the plain log below;
    // only one of the three uses the terminal.
    if (!a.program.empty()) return run_on_terminal(dev, a.program, stop);
    if (a.view) {
        omu::vdev::ViewOptions v;
        v.seconds = a.seconds;
        v.web_port = web_port;
        // Redrawing with escape codes suits only an open-ended view on a real terminal. With a
        // time limit, or with output into a file or pipe, it stays off.
        v.ansi = a.seconds == 0 && ::isatty(1) != 0;
        const int status = run_live_view(dev, stop, v);
        std::printf("[omu-vdev] stopping the device\n");
        return status;
    }
    const timespec tick{0, 200'000'000};
    for (;;) {
        for (auto& r : running) {
            const std::string out = r.process.output();
            // Prints whole lines only. With "ab\ncd" it prints "ab" and moves shown to 3; "cd"
            // waits until its newline arrives.
            for (std::size_t nl; (nl = out.find('\n', r.shown)) != std::string::npos;) {
                std::printf("[%s] %s\n", r.name.c_str(), out.substr(r.shown, nl - r.shown).c_str());
                r.shown = nl + 1;
            }
        }
        std::fflush(stdout);
        // This wait is also the pause between two looks at the output, 200 ms long unless a stop
        // signal ends it sooner.
        if (sigtimedwait(&stop, nullptr, &tick) > 0) break;
    }
    std::printf("[omu-vdev] stopping the device\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    try {
        // Handled before the options are parsed, because the words after the socket belong to the
        // simulator's command. They are joined with single spaces: the arguments sat and list are
        // sent as "sat list".
        if (cmd == "control") {
            if (argc < 4) return usage();
            std::string line;
            for (int i = 3; i < argc; ++i) line += (i > 3 ? " " : "") + std::string(argv[i]);
            std::fputs(omu::vdev::control_request(argv[2], line).c_str(), stdout);
            return 0;
        }
        Args a;
        if (cmd == "fleet")
            return argc >= 3 && parse(argc, argv, 3, a) ? run_fleet(argv[2], a) : usage();
        // An unknown mode and a bad option both end in the usage text. The mode is tested first,
        // so parse does not run for an unknown one.
        if ((cmd != "run" && cmd != "device") || !parse(argc, argv, 2, a)) return usage();
        return cmd == "run" ? run_one(a) : run_device(a);
    } catch (const std::exception& e) {
        // Catches what any mode throws, such as a --copy file that cannot be read, and turns it
        // into one line on stderr.
        std::fprintf(stderr, "omu-vdev: %s\n", e.what());
        return 1;
    }
}
