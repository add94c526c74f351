// reset_user_offset.cgi: the calibration page's "Reset File" (r=r): every user offset of the
// local channels becomes 0, then the reload.
#include <cstdio>

#include "backend/request.h"
#include "entries.h"
#include "local/settings.h"
#include "os/cli.h"
#include "os/file_lock.h"
#include "os/files.h"

namespace omu::web::cgi {

int reset_user_offset_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nreset_user_offset\nVersion:1.0.0\n"})) return 0;
    std::fwrite(omu::web::HTML_HEADER.data(), 1, omu::web::HTML_HEADER.size(), stdout);
    const auto body = omu::web::read_request();
    const auto fields = body ? omu::web::parse_form(*body) : std::nullopt;
    if (!fields || omu::web::field(*fields, "r") != "r") {
        std::puts("Request refused");
        return 0;
    }
    bool ok = false;
    {
        const omu::os::Fd lock = omu::os::lock_settings_file(omu::local::ADC8_USER_PATH);
        ok = lock && omu::write_file_atomic(omu::local::ADC8_USER_PATH, omu::local::Adc8OmuBytes{});
    }
    return end_save(ok, "Error while saving settings.. Please try again.",
                    "User offset file reset");
}

}  // namespace omu::web::cgi
