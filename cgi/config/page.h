// The local inputs page: the data format, the three slots of the converter board with each
// channel's label, measurement type, offset and zeroing buttons, and the settings bytes that the
// page's Save button sends back. The page only shows; the device's pages store what it sends.
#pragma once

#include <string>

#include "local/settings.h"

namespace omu::config {

// What the page shows.
struct PageData {
    int float_format = 1;           // the value of float_enabled; 1 checks "Float"
    local::Adc8OmuPrefix settings;  // adc8.omu as read; a size other than 221 shows no slot
    local::Labels labels{};
};

// A slot is shown as a table when adc8.omu has its exact size and the slot's hardware id is
// neither 0 nor 255; otherwise its labels and codes go into hidden fields (codes 0 for a file
// of the wrong size), so that a save keeps them.
bool slot_present(const local::Adc8OmuPrefix& settings, int slot);

// The page after its content-type header. Labels are HTML-escaped; a row of a code 7..20 has
// neither label text nor select, only the text that closes its label field.
std::string settings_page(const PageData& data);

}  // namespace omu::config
