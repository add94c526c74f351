// Configuration files of satellites as the panel leaves them, for tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sat/cells.h"
#include "sat/settings.h"

namespace omu::test {

// One output channel's settings; the default is an enabled channel switching at once.
struct RelayChannel {
    int on_off = 1;
    int deactivation_status = 0;
    int last_status = 0;
    int att_delay = 0;
    int att_delay_ut = 1;
    int att_timer = 0;
    int att_timer_ut = 1;
    int disatt_delay = 0;
    int disatt_delay_ut = 1;
    std::string att_proc;
    std::string att_label;
    std::string disatt_proc;
    std::string disatt_label;
};

using RelayChannels = std::array<RelayChannel, sat::CHANNELS>;

// Channels that are all disabled.
RelayChannels disabled_relay_channels();

// sat_<slot>_3.cfg in dir with these channels; false when it cannot be written.
bool write_relay_cfg(const std::string& dir, int slot, const RelayChannels& channels);

// An AI or PT100 satellite's file: identity, zero calibration, the filters and, if given, the
// channel labels.
struct MeasuringCfg {
    int slot = 0;
    int type = sat::TYPE_AI;
    std::uint16_t serial = 258;
    int samples = 16;
    std::string short_description;  // empty: "Sat AI" or "Sat PT100"
    std::string description;        // empty: "AI Type" or "PT100 Type"
    std::array<int, 4> rotomedia{};
    std::array<int, 8> fune{};
    std::optional<std::array<std::string, sat::CHANNELS>> labels;
};

// sat_<slot>_<type>.cfg in dir (made when missing); false when it cannot be written.
bool write_measuring_cfg(const std::string& dir, const MeasuringCfg& m);

}  // namespace omu::test
