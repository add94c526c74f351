#include "tool_common.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace omu::evtools {

bool has_option(const char* arg, const char* option) {
    return std::strstr(arg, option) != nullptr;
}

void handle_version(int argc, char** argv, const char* text) {
    if (argc == 2 && has_option(argv[1], "--version")) {
        std::fputs(text, stdout);
        std::exit(0);
    }
}

void print_no_slot(const event_record& ev) {
    std::printf("EVENT %d HAS NO SLOT IN THE EVENT MEMORY\n", ev.id);
}

bool attach_all(std::vector<event_record>& events, bool dump) {
    std::array<char, 40> version{};
    std::printf("\n%s\n", lib_version(version.data(), static_cast<int>(version.size())));

    const int n = get_event_id();
    const bool located = locate_event_memory() == 1;
    std::puts(located ? "EVENT MEMORY LOCATED ok" : "EVENT MEMORY ERROR!");
    if (n <= 0) return located;

    events.resize(static_cast<std::size_t>(n));
    const int slots = event_memory_slots();
    for (int i = 0; i < n; ++i) {
        event_record& ev = events[static_cast<std::size_t>(i)];
        init_event(&ev);
        ev.id = i;
        // Without event memory this only loads the list line.
        if (attach_event(&ev) < 0 && located && i >= slots) print_no_slot(ev);
        print_event(&ev);
        if (dump && located && i < slots) raw_memory_dump2(&ev);
    }
    std::printf("\nEVENT MEMORY OFFSET: %d\n", 0);
    std::printf("NUMBER OF EVENTS: %d\n", n);
    return located;
}

}  // namespace omu::evtools
