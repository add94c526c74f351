// The serial-port drivers and the other plug-ins: programs outside the device's own set that
// publish into the serial image and contribute to the register table and the event list.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/shared_memory.h"

namespace omu::plugins {

// Every path below is relative to the web root, a parameter of the readers so that they can be
// pointed at another tree.
inline constexpr const char* WWW_DIR = "/var/www";
inline constexpr const char* SERIAL_FILE_PREFIX = "/serial_";  // serial_1 .. serial_6
inline constexpr const char* DRIVERS_DIR = "/drivers/";
inline constexpr const char* OTHERS_DIR = "/plug-in/others/";

// The active analog-input plug-in: its name, and the start script that the device's start-up
// runs (both written when a plug-in is activated).
inline constexpr const char* AI_PLUGIN_PATH = "/var/www/ai-plugin";
inline constexpr const char* AI_PLUGIN_SH_PATH = "/var/www/ai-plugin.sh";

// The device's reload script, outside this system: the web programs start it after a change so
// that the running programs take the new files.
inline constexpr const char* RELOAD_SCRIPT = "/var/www/cgi/reload_omu.cgi";

inline constexpr int SERIAL_PORTS = 6;
// Longest driver name taken from a port file, most entries taken from the others directory.
inline constexpr std::size_t MAX_NAME = 1023;
inline constexpr std::size_t MAX_OTHERS = 200;

// The serial image the drivers write (Skey, SEMSkey, SERIAL_IMAGE_SIZE) is created as
// SharedMemory::create_serial_memory does when missing (shared_memory.h).

// "/var/www/serial_<port>", port 1..6.
std::string serial_file(int port, const std::string& www = WWW_DIR);

// Content of the port's file: the file name of its driver program (the whole content, no line
// end). std::nullopt when the file cannot be read.
std::optional<std::string> read_serial_driver_name(int port, const std::string& www = WWW_DIR);

// The six driver programs, "/var/www/drivers/<name>", in port order. std::nullopt when any of the
// six port files cannot be read: the callers then start no driver at all. A name that is not a
// plain file name gives an empty path for its port, which is not started.
std::optional<std::array<std::string, SERIAL_PORTS>> driver_programs(
    const std::string& www = WWW_DIR);

// The other plug-ins, "/var/www/plug-in/others/<name>", in directory order, skipping names that
// begin with "." and names that are not plain file names; at most MAX_OTHERS. Empty when the
// directory is missing or unreadable.
std::vector<std::string> other_plugins(const std::string& www = WWW_DIR);

// obs.cfg: up to 12 text lines of at most 199 characters (excess ignored), carriage returns
// dropped, a missing line (or a missing file) reading "0". Lines 1, 3, 5, 7, 9, 11 are the byte
// counts of ports 1..6 in the serial image, by the leading-integer rule.
inline constexpr const char* OBS_CFG_PATH = "/var/www/obs.cfg";
inline constexpr std::size_t OBS_LINES = 12;
inline constexpr std::size_t OBS_LINE_MAX = 199;
using ObsLines = std::array<std::string, OBS_LINES>;

ObsLines read_obs(const std::string& path = OBS_CFG_PATH);
std::array<int, SERIAL_PORTS> obs_byte_counts(const ObsLines& lines);
// Sum of the six counts, without overflow.
std::int64_t obs_total_bytes(const ObsLines& lines);

}  // namespace omu::plugins
