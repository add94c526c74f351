// command-to-plugin.php: the plug-in pages' runner. The posted cmd (JavaScript-escaped) is split
// at blanks outside double quotes and given to the plug-in named by plugin_name below
// /var/www/plug-in/, started directly; the plug-in's answer is the page.
#include <cstdio>

#include "backend/request.h"
#include "entries.h"
#include "os/cli.h"
#include "os/process.h"

namespace omu::web::cgi {

int command_to_plugin_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\ncommand-to-plugin\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    const auto cmd = fields ? omu::web::field(*fields, "cmd") : std::nullopt;
    const auto plugin = fields ? omu::web::field(*fields, "plugin_name") : std::nullopt;
    const auto text = cmd ? omu::web::js_unescape(*cmd) : std::nullopt;
    const auto words = text ? omu::web::split_command(*text) : std::nullopt;
    if (!words || !plugin || !omu::web::is_plugin_name(*plugin)) {
        std::puts("Request refused");
        return 0;
    }
    std::fflush(stdout);
    omu::os::run_program("/var/www/plug-in/" + *plugin, *words, std::chrono::seconds(30));
    return 0;
}

}  // namespace omu::web::cgi
