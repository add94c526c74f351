/*
 * Takes a satellite's status from the acquisition image to its text on a page. Four bytes per
 * block are copied out first, status_value reads them as an integer or a float, and
 * sat_status_to_string turns the number, or its absence, into HTML. The type names at the end do
 * not depend on that path.
 */
#include "satpanel/status.h"

#include <cmath>
#include <limits>

#include "os/byte_functions.h"
#include "sat/names.h"
#include "sat/settings.h"

namespace omu::satpanel {

namespace {

constexpr std::string_view ERROR_SPAN =
    "<span style=\"font-weight: bold;font-size:14px;color:#E00000;\">ERROR&nbsp;-&nbsp;</span>";

}  // namespace

StatusTable status_table_of(std::span<const std::uint8_t, IMAGE_SIZE> image) {
    StatusTable t{};
    for (std::size_t s = 0; s < SAT_BLOCKS; ++s)
        for (std::size_t b = 0; b < 4; ++b) t[s][b] = image[sat_block_offset(s) + b];
    return t;
}

StatusTable read_status_table(const SharedMemory& memory) {
    std::array<std::uint8_t, IMAGE_SIZE> image{};
    memory.memory_refresh(image);
    return status_table_of(image);
}

std::optional<int> status_value(std::span<const std::uint8_t, 4> b, std::uint8_t float_flag) {
    // Bytes 2 and 3 play no part in the integer layout: 0, 3 gives status 3 and 1, 2 gives 258.
    if (!sat::sat_float_layout(float_flag)) return b[0] * 256 + b[1];
    const float v = bytes_to_float(b[2], b[3], b[0], b[1]);
    // Truncation must land inside int: [-2^31, 2^31).
    constexpr double LOW = static_cast<double>(std::numeric_limits<int>::min());
    // Converting a float outside the range of int is undefined behaviour, so this test must come
    // before the cast. -LOW is exactly 2^31 in double, the first value too large.
    if (!std::isfinite(v) || static_cast<double>(v) < LOW || static_cast<double>(v) >= -LOW)
        return std::nullopt;
    // The fraction is dropped, not rounded: 2.9 gives 2.
    return static_cast<int>(v);
}

std::string sat_status_to_string(std::optional<int> value) {
    std::string text;
    // An absent value becomes -1 and so takes the default branch.
    switch (value.value_or(-1)) {
        case 0:
            return "<span style=\"font-weight: bold;font-size:14px; "
                   "color:#00CC00;\">RUN</span>";
        case 1:
            text =
                "<span>Communication Error. Check the connection between ZT-OMU and "
                "Satellite</span>";
            break;
        case 2:
            text = "<span>Satellite's Activity fault</span>";
            break;
        case 3:
            text =
                "<span>Satellite replaced with a different type. If right, continue with the "
                "replacement procedure: Click the button UNINSTALL and then proceed to "
                "Install the Satellite.</span>";
            break;
        default:
            text = "<span>Unknown status</span>";
            break;
    }
    return std::string(ERROR_SPAN) + text;
}

std::string_view sat_type_conversion(int type) {
    switch (type) {
        case 1:
            return "AI Type";
        case 2:
            return "PT100 Type";
        case 3:
            return "OUT Type";
        default:
            return "da definire";
    }
}

std::string_view sat_type_conv_short_descr(int type) {
    return sat::type_name(type);
}

}  // namespace omu::satpanel
