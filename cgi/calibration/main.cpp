// calibration.cgi: zeroes or resets one local channel's user offset on a request of the local
// inputs page (QUERY_STRING) and lets adc8 reload its settings.
#include <cstdio>
#include <cstdlib>

#include "calibration/calibrate.h"
#include "os/cli.h"

int main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\ncalibration\nVersion:1.0.4\n"})) return 0;
    const char* query = std::getenv("QUERY_STRING");
    omu::calibration::BoardDevice device;
    const std::string page = omu::calibration::serve(
        omu::calibration::parse_query(query != nullptr ? query : ""), {}, device);
    std::fwrite(page.data(), 1, page.size(), stdout);
    return 0;
}
