// The measurement-type select of an analog channel: the one template that the satellite pages
// (field "mode_<s>_<c>") and the local inputs page (field "type_<a>_<c>") print for a channel.
//
// Codes and options: 0 "Disabled", 1 ±10 V, 5 1-5 V, 3 ±2 V, 2 ±20 mA, 6 4-20 mA, 4 digital
// inputs. The current code's option is selected and colours the select; the options come in the
// order 0, 1, 5, 3, 2, 6, 4 for codes 0..3 and 0, 1, 5, 2, 6, 3, 4 for codes 4..6. Codes above 20
// show as code 0; codes 7..20 have no select at all (no cell is printed for them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace omu::web {

// False for the codes 7..20, which print no measurement-type cell.
constexpr bool has_measure_select(std::uint8_t code) {
    return code <= 6 || code > 20;
}

// Appends `opening` (the text that closes the field before the cell, empty when the caller
// closes it itself), then one table cell "<td>...</td>" holding the select named and id'd
// "<name_prefix>_<module>_<channel>" for the current code; nothing at all, not even `opening`,
// when has_measure_select(code) is false. The select carries an onchange script that colours it
// light yellow once changed.
void append_measure_select(std::string& out, std::uint8_t code, std::string_view name_prefix,
                           int module, int channel, std::string_view opening = {});

}  // namespace omu::web
