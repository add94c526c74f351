#include "tool_common.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace omu::evtools {

void print_no_slot(const event_record& ev) {
    std::printf("EVENT %d HAS NO SLOT IN THE EVENT MEMORY\n", ev.id);
}

bool attach_all(std::vector<event_record>& events, bool dump) {
    std::array<char, 40> version{};
    std::printf("\n%s\n", lib_version(version.data(), static_cast<int>(version.size())));

    // The next Id says how many events there are, but only the list's lines can back a record.
    const int next = get_event_id();
    const int n = next < 0 ? next : std::min(next, get_event_count());
    const bool located = locate_event_memory() == 1;
    std::puts(located ? "EVENT MEMORY LOCATED ok" : "EVENT MEMORY ERROR!");
    if (n <= 0) return located;

    events.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        init_event(&events[static_cast<std::size_t>(i)]);
        events[static_cast<std::size_t>(i)].id = i;
    }
    // Without event memory this only loads the list lines.
    attach_events(events.data(), n);
    const int slots = event_memory_slots();
    for (const event_record& ev : events) {
        if (located && ev.id >= slots) print_no_slot(ev);
        print_event(&ev);
        if (dump && located && ev.id < slots) raw_memory_dump2(&ev);
    }
    std::printf("\nEVENT MEMORY OFFSET: %d\n", 0);
    std::printf("NUMBER OF EVENTS: %d\n", n);
    return located;
}

}  // namespace omu::evtools
