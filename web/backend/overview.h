// The Overview page's data: what the device is and what it measures right now, as JSON. It only
// reads: the device's files and a copy of the acquisition image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/shared_memory.h"
#include "local/settings.h"
#include "sat/settings.h"

namespace omu::web {

struct OverviewInput {
    std::string device_name;
    std::string firmware;  // the version line of core.cfg
    bool float_layout = true;
    std::optional<std::array<std::uint8_t, IMAGE_SIZE>> image;  // nullopt: no image (no daemon)
    std::optional<local::Adc8OmuBytes> adc8;
    std::optional<std::array<std::uint8_t, sat::SAT_OMU_SIZE>> sat_omu;
    local::Labels labels;
};

// {"device", "firmware", "image", "values": [{"name", "value", "unit"}...],
//  "satellites": [{"number", "type", "status", "text", "ok"}...]}
std::string overview_json(const OverviewInput& in);

// The input as the device holds it.
OverviewInput read_overview();

// A JSON string literal.
std::string json_string(std::string_view text);

}  // namespace omu::web
