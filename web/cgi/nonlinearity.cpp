// nonlinearity.cgi: the calibration page's non-linearity rules of the local channels (a table's
// reset, a channel's or slot's reset, a New Rule from the multimeter's value), then the reload.
#include <cstdio>

#include "backend/request.h"
#include "backend/rules.h"
#include "device/plugins.h"
#include "entries.h"
#include "os/cli.h"
#include "os/process.h"

namespace omu::web::cgi {

int nonlinearity_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nnonlinearity\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    const auto request = fields ? omu::web::parse_rule_request(*fields) : std::nullopt;
    if (!request || !omu::web::serve_rule(*request)) {
        std::puts("Error while saving settings.. <br /> Please try again. ");
        return 0;
    }
    omu::os::start_detached(omu::plugins::RELOAD_SCRIPT, {});
    std::puts("Done<br />");
    return 0;
}

}  // namespace omu::web::cgi
