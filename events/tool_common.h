// What the event inspection tools (evarm, evwatch, evpeek) share.
#pragma once

#include <vector>

#include "device/events.h"

namespace omu::evtools {

// The common start: library version, event memory, one attached and printed record per listed
// event (dumped too when dump is set). Returns false when the event memory is missing: the
// records then hold only their list lines and no slot may be touched.
bool attach_all(std::vector<event_record>& events, bool dump);

// Says that an event lies beyond the slots of the event memory.
void print_no_slot(const event_record& ev);

}  // namespace omu::evtools
