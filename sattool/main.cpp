// sattool.out: the service console for the satellites.
#include <cstdio>

#include "os/cli.h"
#include "os/clock.h"
#include "os/gpio.h"
#include "os/serial_port.h"
#include "sat/bus.h"
#include "sattool/board.h"

using namespace omu;
using namespace omu::sattool;

// Builds the shared memory, serial port, direction line, keyboard and host, and hands the console
// its seams by reference; the exit status is the one run returns. The objects are declared in
// dependency order, so each outlives those that use it. A version request returns before the
// memory is touched.
int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, {"sattool  Version:0.0.24\n"})) return 0;
    std::printf("\nsattool\nVersion:%s\n\n", VERSION);
    const CommandLine cl = parse_command_line(argc, argv);

    SharedMemory memory(SemWay::create_or_get, cli::sysv_failures());
    if (memory.locate_memory() == 1) {
        std::puts("Memory located..");
    } else if (memory.create_memory() == 1) {
        std::puts("Memory created..");
    } else {
        std::puts("Memory error");
        return 0;
    }

    if (!BusPort::check()) {
        os::print_open_error(cli::stderr_report());
        return 1;
    }
    BusPort port;
    BoardLine line(cli::stdout_report(), cli::stderr_report());
    sat::Bus bus{port, os::speed_code(sat::BUS_SPEED, cli::stdout_report()), os::system_clock(),
                 line, cli::stdout_report()};
    StdinKeyboard keys;
    BoardHost host(memory, port, line);
    // Installed before run can stop the daemon, so an ending signal during an entry leads to
    // EndOfInput and the daemon's restart.
    install_end_handlers();
    Console console(keys, bus, host, os::system_clock(), cl.options);
    const int status = console.run();
    return status;
}
