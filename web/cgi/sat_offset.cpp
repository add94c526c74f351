// sat_offset.cgi: the satellite pages' Zeroing, Set and Reset of a channel's user offset in
// sat_user.omu, then the reload (the bus daemon reads the offsets at its start).
#include <cstdio>

#include "backend/request.h"
#include "backend/sat_offset.h"
#include "entries.h"
#include "os/cli.h"

namespace omu::web::cgi {

int sat_offset_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nsat_offset\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    const auto request = fields ? omu::web::parse_sat_offset_request(*fields) : std::nullopt;
    return end_save(request && omu::web::serve_sat_offset(*request),
                    "Error while saving sat_user.omu settings.. <br /> Please try again. ",
                    "Done<br />");
}

}  // namespace omu::web::cgi
