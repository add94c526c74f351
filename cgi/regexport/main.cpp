// regexport.cgi: makes the register table and the data dictionary anew, with the parts of every
// contributor, and answers with the page of the device's tools.
#include <cstdio>

#include "os/cli.h"
#include "regexport/export.h"

int main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nregexport\nVersion:0.0.1\n"})) return 0;
    std::fputs(omu::regexport::HEADER.data(), stdout);
    omu::regexport::run_export(stdout);
    return 0;
}
