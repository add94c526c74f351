// What the memory half of libevents takes from the list half: the list lines of many records in
// one reading of the list. Internal to the library.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "device/events.h"

namespace omu::event_list {

// Loads the list fields of every record whose line is found, as get_label_proc_enable_mname
// does for one record. The indices (into records) of those records; std::nullopt without list.
std::optional<std::vector<std::size_t>> load_lines(std::span<event_record> records);

}  // namespace omu::event_list
