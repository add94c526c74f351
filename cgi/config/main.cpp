// config.cgi: the local inputs page. It reads float_enabled, adc8.omu and labels.lbl and prints
// the page, whatever the arguments.
#include <cstdio>

#include "config/inputs.h"
#include "config/page.h"
#include "os/cli.h"

int main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nconfig\nVersion:1.0.3\n"})) return 0;
    std::fputs("Content-type: text/html\n\n", stdout);
    const std::string page = omu::config::settings_page(omu::config::read_page_data());
    std::fwrite(page.data(), 1, page.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
