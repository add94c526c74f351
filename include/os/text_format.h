// printf into a growing text: the pages and the event prints build their texts this way.
#pragma once

#include <string>

namespace omu {

[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...);

}  // namespace omu
