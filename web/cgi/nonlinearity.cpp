// nonlinearity.cgi: the calibration page's non-linearity rules of the local channels (a table's
// reset, a channel's or slot's reset, a New Rule from the multimeter's value), then the reload.
#include <cstdio>

#include "backend/request.h"
#include "backend/rules.h"
#include "entries.h"
#include "os/cli.h"

namespace omu::web::cgi {

int nonlinearity_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nnonlinearity\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    const auto request = fields ? omu::web::parse_rule_request(*fields) : std::nullopt;
    return end_save(request && omu::web::serve_rule(*request),
                    "Error while saving settings.. <br /> Please try again. ", "Done<br />");
}

}  // namespace omu::web::cgi
