// Configuration files of relay satellites as the panel leaves them, for tests.
#pragma once

#include <array>
#include <string>

#include "sat/cells.h"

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

}  // namespace omu::test
