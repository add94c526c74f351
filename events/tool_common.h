// What the event inspection tools (evarm, evwatch, evpeek) share.
#pragma once

#include <vector>

#include "events.h"

namespace omu::evtools {

// An argument is recognised when it contains the option text.
bool has_option(const char* arg, const char* option);

// Prints the version line and ends the program when the only argument asks for it.
void handle_version(int argc, char** argv, const char* text);

// The common start: library version, event memory, one attached and printed record per listed
// event (dumped too when dump is set). Returns false when the event memory is missing: the
// records then hold only their list lines and no slot may be touched.
bool attach_all(std::vector<event_record>& events, bool dump);

// Says that an event lies beyond the slots of the event memory.
void print_no_slot(const event_record& ev);

}  // namespace omu::evtools
