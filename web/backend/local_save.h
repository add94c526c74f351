// The local inputs page's Save: what the page holds becomes the pending header of adc8.omu
// (adc8_bk.omu, taken in by adc8 at its next start), the device-wide data format and the labels
// of the 24 local channels (lines 0..23 of labels.lbl; every further line is kept).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "backend/request.h"
#include "local/settings.h"

namespace omu::web {

struct LocalSave {
    local::Adc8OmuBytes header_file{};  // adc8_bk.omu as written
    bool float_layout = true;
    // nullopt: the page had no field for the channel (a code without select keeps its label)
    std::array<std::optional<std::string>, local::CHANNELS> labels;
};

// The save from the page's fields: "s_cfg" (5 numbers) and "f_cfg" (192 numbers) joined by
// "-", "type_A_J" and "label_A_J" (slot 1..3, channel 0..7), "float_enabled" 0 or 1. A channel
// without "type_A_J" keeps its code from current (adc8.omu). nullopt when a field is missing,
// out of range or a label holds a line end or more than LABEL_MAX characters.
std::optional<LocalSave> parse_local_save(const Fields& fields, const local::Adc8OmuBytes& current);

// labels.lbl with lines 0..23 replaced by the saved labels, every other line as it was.
std::string merge_labels(std::string_view old_file,
                         const std::array<std::optional<std::string>, local::CHANNELS>& labels);

// Writes the three files under the settings locks; false (nothing more written) on the first
// failure.
bool store_local_save(const LocalSave& save);

}  // namespace omu::web
