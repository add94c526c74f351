// overview.cgi: the Overview page's data as JSON (device, values, satellites); reads only.
#include <cstdio>

#include "backend/overview.h"
#include "backend/request.h"
#include "entries.h"
#include "os/cli.h"

namespace omu::web::cgi {

int overview_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\noverview\nVersion:1.0.0\n"})) return 0;
    const std::string json = omu::web::overview_json(omu::web::read_overview());
    std::fwrite(omu::web::JSON_HEADER.data(), 1, omu::web::JSON_HEADER.size(), stdout);
    std::fwrite(json.data(), 1, json.size(), stdout);
    return 0;
}

}  // namespace omu::web::cgi
