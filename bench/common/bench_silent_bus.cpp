// CPU cost of waiting on a silent satellite: back-to-back requests that all time out, through
// the real serial adapter on a pty whose other end never answers.
//
//   bench_silent_bus [seconds]     (default 10)
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "os/cli.h"
#include "os/gpio.h"
#include "sat/bus.h"

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atof, so the loop is skipped and 0 requests against 0
    // time-outs still exits 0.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    int master = -1;
    int slave = -1;
    char name[64] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    auto port = omu::os::SerialPort::open(name, B57600);
    if (!port) {
        omu::os::print_open_error(omu::cli::stderr_report());
        return 1;
    }
    omu::BoardLine line(omu::cli::stdout_report(), omu::cli::stderr_report());
    omu::sat::Bus bus{*port, B57600, omu::os::system_clock(), line, omu::cli::stdout_report()};

    // Taken after the pty and port are set up, so their cost stays out of the result.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    int requests = 0;
    int timeouts = 0;
    std::array<std::uint8_t, 256> drain{};
    // The time is checked only between requests, so the last one can overrun; wall is therefore
    // measured again afterwards.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
        omu::sat::Payload out{};
        if (omu::sat::sat_read_values(bus, 5, 10, 0, 1, out, 1, 1) == omu::sat::NO_ANSWER)
            ++timeouts;
        ++requests;
        // Takes the request bytes off the pty so that they cannot pile up until its buffer is
        // full. The master is non-blocking: once empty, read returns -1 and the loop ends.
        while (::read(master, drain.data(), drain.size()) > 0) {
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // User plus system time in seconds: 1 s and 250000 us give 1.25.
    auto cpu = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double used = cpu(after) - cpu(before);
    std::printf("wall %.2f s, requests %d, time-outs %d, CPU %.3f s (%.2f %% of a core)\n", wall,
                requests, timeouts, used, 100.0 * used / wall);
    // A single request ending in anything but NO_ANSWER makes the run fail.
    return timeouts == requests ? 0 : 1;
}
