// save_inputs.cgi: the local inputs page's Save (posted form of the page), then the reload.
#include <cstdio>

#include "backend/local_save.h"
#include "backend/request.h"
#include "entries.h"
#include "os/cli.h"

namespace omu::web::cgi {

int save_inputs_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nsave_inputs\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto current = omu::local::load_adc8_omu(omu::local::SizeRule::exact);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    const auto save =
        fields && current ? omu::web::parse_local_save(*fields, *current) : std::nullopt;
    return end_save(save && omu::web::store_local_save(*save),
                    "Error while saving settings.. <br /> Please try again. ",
                    "<br><center><b>Configuration Saved!</b></center><br>");
}

}  // namespace omu::web::cgi
