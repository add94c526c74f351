// evwatch: prints every change of the listed events until CTRL-C.
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "os/cli.h"
#include "os/poll.h"
#include "tool_common.h"

using namespace omu;

namespace {

volatile std::sig_atomic_t keep_running = 1;

extern "C" void on_interrupt(int) {
    keep_running = 0;
}

constexpr const char* prompt = "Premere CTRL-C per interrompere";

}  // namespace

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, cli::Version{"\nevwatch\nVersion:1.0.1.3"})) return 0;
    std::vector<event_record> events;
    if (!evtools::attach_all(events, false)) return 0;

    // The interrupt is held back during a pass, which then finishes, and let through only in
    // the pause, which it cuts short.
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t held;
    sigset_t in_pause;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigprocmask(SIG_BLOCK, &held, &in_pause);
    sigdelset(&in_pause, SIGINT);

    std::puts(prompt);
    std::fflush(stdout);
    while (keep_running) {
        for (auto& ev : events) {
            if (read_event(&ev) >= 0 && ev.status == 1) {
                print_event(&ev);
                std::puts(prompt);
            }
        }
        std::fflush(stdout);
        const timespec pause{0, 900'000'000};
        os::ppoll(nullptr, 0, &pause, &in_pause);
    }
    std::printf("\nPremuto CTRL-C free(events)");
    return 0;
}
