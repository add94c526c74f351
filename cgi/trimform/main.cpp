// trimform.cgi: prints the calibration page of the local channels.
#include <cstdio>

#include "os/cli.h"
#include "trimform/page.h"

int main(int argc, char** argv) {
    // A version request ends the run here, before shared memory or settings are read and before a
    // page header is printed.
    if (omu::cli::version_requested(argc, argv, {omu::trimform::VERSION_TEXT})) return 0;
    const bool float_format = omu::is_float_enabled() != 0;
    const omu::Slot temperature = omu::trimform::read_temperature();
    const std::string page =
        omu::trimform::page(float_format, temperature, omu::local::load_adc8_omu_prefix());
    // Written by length, so percent signs in the page are not taken as formats.
    std::fwrite(page.data(), 1, page.size(), stdout);
    return 0;
}
