// server.out: the Modbus TCP server of the device (port 502, Read Input Registers).
#include <cstdio>
#include <memory>

#include "device/events.h"
#include "os/cli.h"
#include "server/inputs.h"
#include "server/loop.h"
#include "server/server_events.h"

using namespace omu;
using namespace omu::server;

namespace {

constexpr std::uint16_t MODBUS_PORT = 502;

}  // namespace

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, {"server  Version:0.3.0\n"})) return 0;
    // Line by line, so that a log or a supervisor sees each message when it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("\nserver\nVersion:%s\n\n", "0.3.0");

    const bool event_memory = locate_event_memory() == 1;
    std::puts(event_memory ? "EVENT MEMORY LOCATED ok" : "EVENT MEMORY ERROR!");
    ServerEvents events;
    events.setup(event_memory);

    const StartSettings start = read_start_settings(events.served());
    const int first = start.settings.first_event_register;
    std::printf("\nMODBUS 1st REGISTER FOR EVENTS: %d\n", first);
    std::printf("MODBUS LAST REGISTER FOR EVENTS: %lld\n",
                static_cast<long long>(first) + events.listed() - 1);
    if (start.sizes_clamped)
        std::printf("Serial port sizes %lld out of range: serving %d bytes of serial memory\n",
                    start.serial_sizes, start.settings.memory_size);

    auto server = std::make_unique<ModbusServer>(start.settings, events);
    server->attach_segments_at_start();
    if (const char* failed = server->listen(MODBUS_PORT)) cli::fatal(failed);
    server->run();
}
