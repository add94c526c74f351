// sample_drv: a serial-port driver of the virtual device's sample, standing for a power meter on
// serial port 1. Like the device's drivers it is started by the event collector (-e p N) to
// declare its events, by the register export (-g p N) to describe its registers, and by the
// start-up (-r p N) to publish its readings in the serial image. It declares the events that the
// Modbus server raises on reads of its event registers, which the sample's relay channels follow.
// Other ports have no meter: the driver does nothing for them.
#include <time.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/events.h"
#include "device/shared_memory.h"
#include "export/sic.h"
#include "os/byte_functions.h"
#include "os/cli.h"
#include "os/files.h"

namespace {

constexpr int METER_PORT = 1;
// The meter's readings: registers 1001..1003, each an unsigned 16-bit value at bytes 0..5 of the
// serial image (port 1's part, as obs.cfg sizes it).
constexpr int FIRST_REGISTER = 1001;
constexpr int READINGS = 3;
constexpr const char* LABELS[READINGS] = {"Meter heartbeat", "Line voltage (V)",
                                          "Line frequency (0.01 Hz)"};
// Events of server.out: one register each, in this order, from the first event register on.
constexpr const char* SERVER_EVENTS[] = {"PUMP_ON", "PUMP_OFF", "HORN"};

int declare_events() {
    for (const char* label : SERVER_EVENTS)
        if (omu::add_event("server.out", label) < 0) return 1;
    return 0;
}

int describe_registers() {
    using namespace omu::sic;
    const int zone = read_generating_info().value_or(GeneratingInfo{}).next_zone;
    const std::string zones =
        zone_block(zone, FIRST_REGISTER, FIRST_REGISTER + READINGS - 1, Format::INT);
    std::string dictionary = dd_open(read_device_name("/home/omu/core.cfg", 24) + "_LINE_METER");
    for (int i = 0; i < READINGS; ++i)
        dictionary += dd_entry(PLUGIN_FORM, LABELS[i], FIRST_REGISTER + i);
    dictionary += dd_close(PLUGIN_FORM);
    append_contribution(zones, dictionary, {zone + 1, FIRST_REGISTER + READINGS});
    return 0;
}

// The meter's readings t seconds after the driver started: a heartbeat counting seconds, the
// line voltage and frequency wandering slowly around 230 V and 50 Hz.
std::array<std::uint16_t, READINGS> readings(double t) {
    return {static_cast<std::uint16_t>(static_cast<long>(t) & 0xFFFF),
            static_cast<std::uint16_t>(std::lround(230 + 4 * std::sin(t / 7))),
            static_cast<std::uint16_t>(std::lround(5000 + 6 * std::sin(t / 3)))};
}

int run() {
    omu::SharedMemory memory(omu::SemWay::create_or_get, omu::cli::sysv_failures());
    if (memory.Slocate_memory() == 0 && memory.create_serial_memory() == 0) {
        std::puts("Serial port memory error");
        return 1;
    }
    std::puts("Serial port memory ok");
    std::fflush(stdout);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const double t = static_cast<double>(now.tv_sec - start.tv_sec) +
                         static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
        const auto values = readings(t);
        {
            const auto lock = omu::os::SemaphoreGuard::take(memory.Ssem);
            if (!lock) omu::cli::fatal("semop");
            const auto image = memory.Sshm.bytes();
            for (std::size_t i = 0; i < values.size(); ++i) {
                image[2 * i] = omu::signed_integer_to_byte_h(values[i]);
                image[2 * i + 1] = omu::signed_integer_to_byte_l(values[i]);
            }
        }
        const timespec pause{0, 100'000'000};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strstr(argv[1], "--version") != nullptr) {
        std::puts("sample_drv Version:1.0");
        return 0;
    }
    // -e p N, -g p N, -r p N
    if (argc != 4 || argv[1][0] != '-' || omu::leading_int(argv[3]) != METER_PORT) return 0;
    switch (argv[1][1]) {
        case 'e':
            return declare_events();
        case 'g':
            return describe_registers();
        case 'r':
            return run();
        default:
            return 0;
    }
}
