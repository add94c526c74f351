#include "server_events.h"

#include <cstdio>

#include "byte_functions.h"

namespace omu::server {

void ServerEvents::setup(bool memory_located) {
    const int n = get_module_events_count(MODULE_NAME);
    listed_ = n;
    if (n <= 0) return;
    if (!memory_located) {
        std::printf("\nEVENTS NOT AVAILABLE: %d EVENTS WITHOUT EVENT MEMORY\n", n);
        return;
    }
    const int offset = get_module_offset(MODULE_NAME);
    records_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        event_record& r = records_[static_cast<std::size_t>(i)];
        init_event(&r);
        r.id = offset + i;
        set_enabled_ev_in_mem(&r, 1);
    }
    attach_events(records_.data(), n);
    std::printf("\nEVENT MEMORY OFFSET: %d\n", offset);
    std::printf("NUMBER OF EVENTS: %d\n", n);
}

void ServerEvents::raise(std::size_t index, int register_number) {
    event_record& r = records_.at(index);
    const auto v = static_cast<unsigned int>(register_number);
    r.new_event = 1;
    r.data_type = EVENT_TYPE_INT32;
    r.value = {unsigned_32integer_to_byte_0(v), unsigned_32integer_to_byte_1(v),
               unsigned_32integer_to_byte_2(v), unsigned_32integer_to_byte_3(v)};
    set_event(&r);
}

}  // namespace omu::server
