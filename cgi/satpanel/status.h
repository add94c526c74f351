// A satellite's status as the bus daemon leaves it in the acquisition image, and its texts on
// the pages; the type names of the pages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/shared_memory.h"

namespace omu::satpanel {

// The four status bytes of each satellite block, copied under the image lock.
using StatusTable = std::array<std::array<std::uint8_t, 4>, SAT_BLOCKS>;
StatusTable read_status_table(const SharedMemory& memory);
StatusTable status_table_of(std::span<const std::uint8_t, IMAGE_SIZE> image);

// The status value: b0 * 256 + b1 in the integer layout, the float b2 b3 b0 b1 truncated in the
// float layout (float_flag non-zero). std::nullopt for a float that is not finite or does not
// fit an int: it names no status.
std::optional<int> status_value(std::span<const std::uint8_t, 4> bytes, std::uint8_t float_flag);

// The page's text of a status; a value outside 0..3 (or none) shows the error span and
// "Unknown status", so that the page never shows undefined text.
std::string sat_status_to_string(std::optional<int> value);

// "AI Type", "PT100 Type", "OUT Type", else "da definire".
std::string_view sat_type_conversion(int type);
// "AI", "PT100", "OUT", else "da definire".
std::string_view sat_type_conv_short_descr(int type);

}  // namespace omu::satpanel
