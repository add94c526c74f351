// The Overview page's data: what the device is and what its Modbus clients read right now, each
// value named by the register export's dictionary, as JSON. It only reads: the device's files,
// a copy of the server image and the process table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/register_map.h"
#include "device/shared_memory.h"
#include "local/settings.h"
#include "sat/settings.h"
#include "web/dictionary.h"

namespace omu::web {

struct DaemonState {
    std::string name;
    bool running = false;
};

struct OverviewInput {
    std::string device_name;
    std::string firmware;            // the version line of core.cfg
    std::vector<NamedValue> values;  // empty: the dictionary names nothing yet
    std::optional<std::array<std::uint8_t, IMAGE_SIZE>> image;  // nullopt: no server image
    RegisterLayout layout;  // how a Modbus client reads the image
    std::optional<std::array<std::uint8_t, sat::SAT_OMU_SIZE>> sat_omu;
    std::vector<DaemonState> daemons;
};

// {"device", "firmware", "image", "dictionary", "daemons": [{"name", "running"}...],
//  "values": [{"list", "name", "value", "unit", "relay"}...],
//  "satellites": [{"number", "type", "status", "text", "ok"}...]}
// A value is what a read of its registers answers; null without an image.
std::string overview_json(const OverviewInput& in);

// The channels' modes from the settings files.
ChannelModes channel_modes(
    const std::optional<std::array<std::uint8_t, sat::SAT_OMU_SIZE>>& sat_omu,
    const std::optional<local::Adc8OmuBytes>& adc8);

// The input as the device holds it.
OverviewInput read_overview();

// A JSON string literal.
std::string json_string(std::string_view text);

}  // namespace omu::web
