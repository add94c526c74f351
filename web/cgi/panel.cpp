// panel.cgi: the satellite pages' bridge to the satellite panel. The words of the request (the
// fields named "w", in order) become satpanel.cgi's arguments; the panel's fragment is the page.
#include <cstdio>

#include "backend/request.h"
#include "entries.h"
#include "os/cli.h"
#include "os/process.h"
#include "sat/cfg.h"

namespace omu::web::cgi {

int panel_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\npanel\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    auto args =
        fields ? omu::web::panel_arguments(omu::web::fields_named(*fields, "w")) : std::nullopt;
    if (!args) {
        std::puts("<b>Request refused</b>");
        return 0;
    }
    omu::web::keep_stored_status_type(*args, omu::sat::SAT_CFG_DIR);
    std::fflush(stdout);
    // A connection stops the bus daemon, talks to the satellite and tunes its answer delay.
    omu::os::run_program("/var/www/cgi/satpanel.cgi", *args, std::chrono::seconds(60));
    return 0;
}

}  // namespace omu::web::cgi
