// The files the Modbus server reads once at start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shared_memory.h"

namespace omu::server {

inline constexpr const char* OBS_PATH = "/var/www/obs.cfg";
inline constexpr const char* EVENTS_START_PATH = "/var/www/plug-in/cfg/modbus_events_start_svid";

// Sum of the serial ports' byte counts: lines 1, 3, 5, 7, 9 and 11 (from 0) of obs.cfg, each
// by the leading-integer rule. A missing file or line counts 0.
long long read_obs(const std::string& path = OBS_PATH);

// Serial-image bytes to mirror for a sum of port sizes: the sum plus 2000, kept within the
// segment.
struct MirroredSize {
    int memory_size;
    bool clamped;  // the configuration asked for more than the segment holds
};
MirroredSize mirrored_size(long long sizes_sum);

// First event register F (0 when the file is missing).
int get_modbus_event_register(const std::string& path = EVENTS_START_PATH);

// Float flag of each satellite block from the satellite settings file; all 0 when the file is
// missing or short.
std::array<std::uint8_t, SAT_BLOCKS> read_sat_omu();

}  // namespace omu::server
