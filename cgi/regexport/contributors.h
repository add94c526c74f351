// The programs that append their parts to the register table and the dictionary, in the order
// the export runs them: the active input plug-in, the satellite panel, the serial-port drivers,
// the other plug-ins.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "device/plugins.h"

namespace omu::regexport {

inline constexpr const char* SATPANEL_PATH = "/var/www/cgi/satpanel.cgi";
inline constexpr const char* AI_PLUGIN_FILE = "/ai-plugin";  // below the web root
inline constexpr const char* AI_PLUGIN_DIR = "/plug-in/ai/";

// The drivers are given a moment between ports: they share the serial image.
inline constexpr std::chrono::milliseconds DRIVER_PAUSE{5};

struct Contributor {
    std::string path;
    std::vector<std::string> args;
    std::chrono::milliseconds pause_after{0};

    bool operator==(const Contributor&) const = default;
};

// The contributors under the web root www:
// - the plug-in named in ai-plugin (line-end characters dropped) with "-g", when that file
//   exists and names a plain file;
// - satpanel with "-g";
// - when all six port files exist, the driver of each port N whose file names a plain file, with
//   "-g", "p", "N", the first five followed by DRIVER_PAUSE;
// - plugins::other_plugins with "-g".
// A name that is not a plain file name is never run: no file can make the export start anything
// outside the fixed directories.
std::vector<Contributor> contributors(const std::string& www = plugins::WWW_DIR,
                                      const std::string& satpanel = SATPANEL_PATH);

}  // namespace omu::regexport
