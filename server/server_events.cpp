/*
 * Enables the module's listed events in event memory and raises them by index, reusing one record
 * for all of them. setup must run before raise: until it gets past its early returns, served_
 * stays 0 and raise ignores every index.
 */
#include "server/server_events.h"

#include <algorithm>
#include <cstdio>

#include "os/byte_functions.h"

namespace omu::server {

void ServerEvents::setup(bool memory_located) {
    const int n = get_module_events_count(MODULE_NAME);
    listed_ = n;
    if (n <= 0) return;
    if (!memory_located) {
        std::printf("\nEVENTS NOT AVAILABLE: %d EVENTS WITHOUT EVENT MEMORY\n", n);
        return;
    }
    offset_ = get_module_offset(MODULE_NAME);
    // With 70000 lines listed, 65536 events are served, yet the count printed below is still
    // 70000.
    served_ = std::min(n, MAX_SERVED_EVENTS);
    init_event(&record_);
    for (int i = 0; i < served_; ++i) {
        record_.id = offset_ + i;
        set_enabled_ev_in_mem(&record_, 1);
    }
    attach_event_range(offset_, served_);
    std::printf("\nEVENT MEMORY OFFSET: %d\n", offset_);
    std::printf("NUMBER OF EVENTS: %d\n", n);
}

void ServerEvents::raise(std::size_t index, int register_number) {
    // Also covers a set-up that found no events or no event memory.
    if (index >= static_cast<std::size_t>(served_)) return;
    // set_event reads only these fields; the rest it writes.
    record_.id = offset_ + static_cast<int>(index);
    const auto v = static_cast<unsigned int>(register_number);
    record_.new_event = 1;
    record_.data_type = EVENT_TYPE_INT32;
    record_.value = {unsigned_32integer_to_byte_0(v), unsigned_32integer_to_byte_1(v),
                     unsigned_32integer_to_byte_2(v), unsigned_32integer_to_byte_3(v)};
    set_event(&record_);
}

}  // namespace omu::server
