// evpeek: dumps every listed event and prints the changed ones once.
#include <vector>

#include "os/cli.h"
#include "tool_common.h"

using namespace omu;

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, cli::Version{"\nevpeek\nVersion:1.0.1.10"})) return 0;
    std::vector<event_record> events;
    if (!evtools::attach_all(events, true)) return 0;
    for (auto& ev : events) {
        if (read_event(&ev) >= 0 && ev.status == 1) print_event(&ev);
    }
    return 0;
}
