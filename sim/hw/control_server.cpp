// Control channel: a Unix stream socket; a client sends one command line, reads the answer
// until the connection closes.
//   sat LINE       the satellite simulator's commands (inputs, faults, power cycle, log, ...)
//   conv LINE      the converter simulator's commands
//   log wire|gpio|sysfs|levels   what the device did on each interface
//   clear          empties the glue's logs (the simulators clear their own with "... log clear")
//   line switched|autosensing    the transceiver case of the board
//   ping
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "hardware.h"

namespace omu::vhw {

ControlServer::ControlServer(Hardware& hw, SysfsGpio& sysfs, const std::string& path)
    : hw_(hw), sysfs_(sysfs) {
    // Bound through a descriptor of its directory, so that a long path fits sockaddr_un.
    const std::filesystem::path p(path);
    const os::Fd dir(::open(p.parent_path().c_str(), O_PATH | O_CLOEXEC));
    const std::string name =
        "/proc/self/fd/" + std::to_string(dir.get()) + "/" + p.filename().string();
    listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, name.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    if (!dir || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_.get(), 16) != 0)
        throw std::runtime_error("cannot listen on " + path);
    std::array<int, 2> s{};
    if (::pipe2(s.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    stop_r_.reset(s[0]);
    stop_w_.reset(s[1]);
    thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer() {
    const char c = 0;
    [[maybe_unused]] const ssize_t w = ::write(stop_w_.get(), &c, 1);
    thread_.join();
}

void ControlServer::serve() {
    for (;;) {
        std::array<pollfd, 2> fds{{{listen_.get(), POLLIN, 0}, {stop_r_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const os::Fd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        std::string line;
        std::array<char, 1024> buf{};
        for (;;) {
            pollfd p{c.get(), POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) break;
            const ssize_t n = ::read(c.get(), buf.data(), buf.size());
            if (n <= 0) break;
            line.append(buf.data(), static_cast<std::size_t>(n));
            if (line.find('\n') != std::string::npos) break;
        }
        line = line.substr(0, line.find('\n'));
        std::string answer = handle(line);
        if (answer.empty() || answer.back() != '\n') answer += "\n";
        std::size_t done = 0;
        while (done < answer.size()) {
            const ssize_t w = ::write(c.get(), answer.data() + done, answer.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
    }
}

std::string ControlServer::handle(const std::string& line) {
    const auto space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::lock_guard lock(hw_.m);
    sysfs_.drain();
    if (cmd == "sat") return hw_.bus.control(rest, now_s());
    if (cmd == "conv") return hw_.converters.control(rest, now_s());
    if (cmd == "ping") return "ok";
    if (cmd == "clear") {
        hw_.wire.clear();
        hw_.gpio.clear();
        hw_.sysfs_log.clear();
        hw_.levels.clear();
        return "ok";
    }
    if (cmd == "log") {
        if (rest == "wire") return hw_.wire.text();
        if (rest == "gpio") return hw_.gpio.text();
        if (rest == "sysfs") return hw_.sysfs_log.text();
        if (rest == "levels") return hw_.levels;
    }
    if (cmd == "line" && (rest == "switched" || rest == "autosensing")) {
        hw_.board.switched = rest == "switched";
        hw_.bus.set_switched_line(hw_.board.switched);
        return "ok";
    }
    return "error: unknown command \"" + line +
           "\" (sat, conv, log wire|gpio|sysfs|levels, "
           "clear, line switched|autosensing, ping)";
}

}  // namespace omu::vhw
