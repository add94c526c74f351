#include "sattool/board.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "os/cli.h"
#include "os/clock.h"
#include "os/file_lock.h"
#include "os/poll.h"
#include "os/process.h"
#include "sat/bus.h"
#include "sat/bus_owner.h"

namespace omu::sattool {

std::optional<std::string> StdinKeyboard::read(std::size_t max) {
    std::string text;
    while (text.size() < max) {
        const int c = std::getc(stdin);
        if (c == EOF) break;
        text.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

bool BusPort::check() {
    const os::Fd fd(::open(sat::BUS_DEVICE, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return static_cast<bool>(fd);
}

bool BusPort::open() {
    if (!port_)
        port_ = os::SerialPort::open(sat::BUS_DEVICE,
                                     os::speed_code(sat::BUS_SPEED, cli::stdout_report()));
    if (!port_) os::print_open_error(cli::stderr_report());
    return port_.has_value();
}

void BusPort::flush() {
    if (port_) port_->flush();
}
void BusPort::set_mark_parity() {
    if (port_) port_->set_mark_parity();
}
void BusPort::set_space_parity() {
    if (port_) port_->set_space_parity();
}
bool BusPort::write(std::span<const std::uint8_t> bytes) {
    return port_ && port_->write(bytes);
}
std::size_t BusPort::read_some(std::span<std::uint8_t> buf, int timeout_ms) {
    return port_ ? port_->read_some(buf, timeout_ms) : 0;
}

std::optional<BusLine> BoardHost::take_bus() {
    bus_lock_ = sat::take_bus(sat::kill_daemons, os::system_clock());
    if (!bus_lock_) return std::nullopt;
    // A port that does not open leaves the entry's requests unanswered, as a broken line would.
    port_.open();
    // Read at every hand-over: the panel may have settled the line case meanwhile. The console
    // never creates or settles the file; without it the line is left alone.
    BusLine line;
    read_sat_gpio_file(&line.gpio_exist, &line.autosensing, cli::stdout_report(), {});
    sat::ready_line(line_, line.gpio_exist, line.autosensing);
    return line;
}

void BoardHost::release_bus() {
    // The daemon requests the driver line and configures the port itself.
    line_.release_gpio();
    port_.close();
    bus_lock_.reset();
}

void BoardHost::start_daemon(bool pt100) {
    sat::start_daemon(pt100);
}

bool BoardHost::daemon_holds_bus() {
    const os::Fd lock =
        os::take_file_lock(sat::SAT_LOCK_PATH, std::chrono::milliseconds(0), os::system_clock(), 0);
    return !lock && errno == EWOULDBLOCK;
}

void BoardHost::memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) {
    memory_.memory_refresh(data_array);
}

void BoardHost::sleep_interval(std::int64_t seconds, long nanoseconds) {
    // One wait that the interrupt key ends, and the test stops at its next check. The key may
    // come just before the wait (while the last result line is printed): the signal stays
    // blocked from the look at the flag until ppoll unblocks it atomically, so it is never lost
    // into a long interval.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &interrupt, &before);
    if (keepRunning != 0) {
        const timespec ts{static_cast<time_t>(seconds), nanoseconds};
        sigset_t during = before;
        sigdelset(&during, SIGINT);
        os::ppoll(nullptr, 0, &ts, &during);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

int BoardHost::run_tar(const std::vector<std::string>& args) {
    return os::run_program("/bin/tar", args);
}

void BoardHost::install_interrupt_handler() {
    struct sigaction sa {};
    sa.sa_handler = intHandler;
    sigemptyset(&sa.sa_mask);
    // A prompt or a bus wait goes on after the key; the loops stop at their next check.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

void install_end_handlers() {
    struct sigaction sa {};
    sa.sa_handler = endHandler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: the read of a prompt returns, and the console ends there.
    sa.sa_flags = 0;
    for (const int sig : {SIGINT, SIGHUP, SIGTERM}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace omu::sattool
