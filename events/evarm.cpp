// evarm: raises every listed event in turn (--setevent seconds), or prints the changed ones.
#include <chrono>
#include <cstdio>
#include <vector>

#include "os/cli.h"
#include "os/clock.h"
#include "os/files.h"
#include "tool_common.h"

using namespace omu;

int main(int argc, char** argv) {
    if (cli::version_requested(argc, argv, cli::Version{"\nevarm\nVersion:1.0.1.2"})) return 0;
    // Raising needs exactly the option and its number; any other arguments fall back to printing.
    const bool setevent = argc == 3 && cli::has_option(argv[1], "--setevent");
    int pause = 0;
    if (setevent) {
        pause = leading_int(argv[2]);
        std::printf("\nSetevent Enabled\n");
    }

    std::vector<event_record> events;
    if (!evtools::attach_all(events, false)) return 0;

    for (auto& ev : events) {
        if (setevent) {
            ev.new_event = 1;
            // An event without a slot is reported, then still printed, and the loop goes on.
            if (set_event(&ev) < 0) evtools::print_no_slot(ev);
            print_event(&ev);
            // Output to a pipe is buffered in blocks, so without the flush the line could stay
            // hidden during the pause.
            std::fflush(stdout);
            if (pause > 0) os::system_clock().pause(std::chrono::seconds(pause));
        } else if (read_event(&ev) >= 0 && ev.status == 1) {
            print_event(&ev);
        }
    }
    return 0;
}
