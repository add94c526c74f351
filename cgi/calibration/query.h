// The calibration request: six decimal parameters in QUERY_STRING, as the local inputs page
// builds it, each parameter followed by the two-character separator "@$".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace omu::calibration {

inline constexpr std::size_t PARAMETERS = 6;
inline constexpr std::size_t PARAMETER_MAX = 255;  // bytes kept of one parameter

using QueryTexts = std::array<std::string, PARAMETERS>;

// The parameters' texts. Any input is accepted and nothing outside query is read.
// - A separator stands at position i when query[i] is '@' or query[i + 1] is '$'; the two
//   characters at i and i + 1 are stepped over (so "x$" ends a parameter before the 'x' and
//   drops it, as the device always did).
// - Everything up to the first separator is skipped; then each parameter runs to the next one.
// - The end of the text ends the current parameter and leaves the following ones empty.
// - "%" followed by two characters a, b stands for the byte char_to_hex_h(a) + char_to_hex_l(b)
//   (upper-case hexadecimal digits; any other character counts as 0); the three characters are
//   taken together even when a separator is among them. A "%" with fewer than two characters
//   after it stays a literal "%".
// - A parameter keeps its first PARAMETER_MAX bytes; the rest, up to its separator, is dropped.
QueryTexts split_query(std::string_view query);

// The parameters in the order the page sends them.
struct Query {
    int card_no = 0;          // slot 0..2
    int channel_no = 0;       // channel 0..7
    int code = 0;             // the channel's measurement code
    int offset_adc8_omu = 0;  // printed only
    int calibration = 0;      // the wanted value when zeroing
    int bool_set_offset = 0;  // 1: zeroing, anything else: reset
};

// Each text through leading_int: empty or missing parameters give 0, huge numbers saturate.
Query parse_query(std::string_view query);

}  // namespace omu::calibration
