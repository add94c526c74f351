// sat.out: the satellite bus master of the device.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "os/cli.h"
#include "os/files.h"
#include "satd/daemon.h"
#include "satd/instance_lock.h"

using namespace omu;
using namespace omu::sat;

namespace {

constexpr const char* VERSION = "0.1.8.3";

}  // namespace

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, {"sat  Version:0.1.8.3\n"})) return 0;
    // Line by line, so that a log or a supervisor sees each message when it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("\nsat\nVersion:%s\n\n", VERSION);
    const DaemonOptions options = parse_options(argc, argv);
    set_files_trace(options.debug ? &cli::stdout_report() : nullptr);

    const os::Fd lock = take_instance_lock(SAT_LOCK_PATH, SAT_LOCK_WAIT, os::system_clock());
    if (!lock) {
        if (errno != EWOULDBLOCK) cli::fatal(SAT_LOCK_PATH);
        std::puts("sat already running");
        return 1;
    }

    // The treatment's windows and the settings are large: on the heap.
    auto daemon = std::make_unique<BoardDaemon>(options);
    if (const auto failed = daemon->start()) {
        if (failed->message != nullptr) std::puts(failed->message);
        return failed->status;
    }
    daemon->run();
}
