// reload_omu.cgi: started by the pages' programs after they changed the device's files; starts
// again each daemon that reads a file changed since it started.
#include <cstdio>

#include "backend/reload.h"
#include "entries.h"
#include "os/cli.h"

namespace omu::web::cgi {

int reload_omu_main(int argc, char** argv) {
    if (omu::cli::version_requested(argc, argv, {"\nreload_omu\nVersion:1.0.0\n"})) return 0;
    // Started by the pages too (the Scaling page's Reboot): the answer is a page then.
    std::fputs("Content-type: text/plain\n\n", stdout);
    const auto daemons = omu::web::device_daemons();
    const auto stale = omu::web::stale_daemons(
        daemons, [](const omu::web::Daemon& d) { return omu::web::newest_change(d.files); },
        omu::web::start_times);
    int status = 0;
    for (const std::string& name : stale) {
        const bool ok = omu::web::restart_daemon(name);
        std::printf("%s %s\n", ok ? "restarted" : "could not restart", name.c_str());
        if (!ok) status = 1;
    }
    return status;
}

}  // namespace omu::web::cgi
