// satpanel.cgi: the program behind the device's satellite pages and the satellites' part of the
// register export (-g). One request per run, from the command line; the answer is an HTML
// fragment on standard output.
#include <span>

#include "os/cli.h"
#include "satpanel/panel.h"

int main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nsatpanel\nVersion:1.0.5.4\n"})) return 0;
    return omu::satpanel::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
