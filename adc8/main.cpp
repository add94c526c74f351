// adc8.out: the local ADC daemon of the device.
#include <cstdio>
#include <memory>

#include "adc8/daemon.h"
#include "os/cli.h"
#include "os/files.h"

using namespace omu;
using namespace omu::adc8;

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, {"\nadc8.out\nVersion:1.1.f.3"})) return 0;
    // Line by line, so that a log or a supervisor sees each message when it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const DaemonOptions options = parse_options(argc, argv);
    set_files_trace(options.debug ? &cli::stdout_report() : nullptr);

    // The treatment's windows are large: on the heap.
    auto daemon = std::make_unique<BoardDaemon>(options);
    if (const auto failed = daemon->start()) {
        if (failed->message != nullptr) std::puts(failed->message);
        return failed->status;
    }
    daemon->run();
}
