// The files the Modbus server reads once at start, and the settings they make.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/shared_memory.h"
#include "server/requests.h"

namespace omu::server {

inline constexpr const char* EVENTS_START_PATH = "/var/www/plug-in/cfg/modbus_events_start_svid";

// Serial-image bytes to mirror for a sum of port sizes: the sum plus 2000, kept within the
// segment.
struct MirroredSize {
    int memory_size;
    bool clamped;  // the configuration asked for more than the segment holds
};
MirroredSize mirrored_size(long long sizes_sum);

// First event register F (0 when the file is missing).
int get_modbus_event_register(const std::string& path = EVENTS_START_PATH);

// The answers' settings from the start-up files (first event register, float flags, obs.cfg),
// for a server that raises served_events events.
struct StartSettings {
    Settings settings;
    long long serial_sizes = 0;  // sum of the ports' sizes in obs.cfg
    bool sizes_clamped = false;  // more than the serial image holds
};
StartSettings read_start_settings(int served_events);

}  // namespace omu::server
