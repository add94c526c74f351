// omu-web.cgi: every backend of the device's web pages in one program. Each backend is installed
// as a link under the name the pages call, and the name the program was started by picks it.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "device/plugins.h"
#include "entries.h"
#include "os/process.h"

namespace {

using namespace omu::web::cgi;

struct Entry {
    std::string_view name;
    int (*run)(int, char**);
};

constexpr std::array ENTRIES = std::to_array<Entry>({
    {"command-to-plugin.php", command_to_plugin_main},
    {"nonlinearity.cgi", nonlinearity_main},
    {"overview.cgi", overview_main},
    {"panel.cgi", panel_main},
    {"reload_omu.cgi", reload_omu_main},
    {"reset_user_offset.cgi", reset_user_offset_main},
    {"sat_offset.cgi", sat_offset_main},
    {"save_inputs.cgi", save_inputs_main},
});

}  // namespace

int omu::web::cgi::end_save(bool saved, const char* failed, const char* done) {
    if (saved) omu::os::start_detached(omu::plugins::RELOAD_SCRIPT, {});
    std::puts(saved ? done : failed);
    return 0;
}

int main(int argc, char** argv) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string_view name = argc == 0 ? "" : slash != nullptr ? slash + 1 : argv[0];
    for (const Entry& e : ENTRIES)
        if (e.name == name) return e.run(argc, argv);
    std::fputs("Status: 404 Not Found\r\nContent-type: text/plain\r\n\r\nno such page\n", stdout);
    return 1;
}
