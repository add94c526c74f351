#include "board.h"

#include <signal.h>
#include <time.h>

#include <cstdio>

#include "os/process.h"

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

void BoardHost::kill_daemon() {
    os::kill_by_name("sat.out", SIGKILL);
}

void BoardHost::start_daemon(bool pt100) {
    // Detached: its own session, so the console's interrupt key never reaches the daemon.
    os::start_detached("/home/omu/sat.out",
                       pt100 ? std::vector<std::string>{"--PT100"} : std::vector<std::string>{});
}

void BoardHost::memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) {
    memory_.memory_refresh(data_array);
}

void BoardHost::sleep_interval(std::int64_t seconds, long nanoseconds) {
    // One nanosleep: the interrupt key ends the interval and the test stops at its next check.
    timespec ts{static_cast<time_t>(seconds), nanoseconds};
    ::nanosleep(&ts, nullptr);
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

}  // namespace omu::sattool
