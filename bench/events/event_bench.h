// What the event benchmarks share: an event memory of their own.
#pragma once

#include <string>

#include "temp_dir.h"

namespace omu::bench {

// Points the library at a list with the given text and next Id in dir, then creates the event
// memory from it in a private IPC namespace (root), so that the device's fixed keys are the
// benchmark's own. An error text, empty on success.
std::string make_event_memory(const test::TempDir& dir, const std::string& list, int next_id);

}  // namespace omu::bench
