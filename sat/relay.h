// The relay satellites' settings as the daemon loads them at start, and the event records that
// bind each channel to its activation and deactivation events.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "device/events.h"
#include "sat/cfg.h"

namespace omu::sat {

// One relay slot's configuration, numbers as the file stores them. All zero (a file that could
// not be read): every channel disabled.
// RELE_STATUS_TYPE is loaded, not used.
struct RelaySettings : cfg::RelayChannels {
    bool enabled(std::size_t c) const { return rele_ch_on_off[c] == 1; }
    // The output level of an activated channel: off unless the deactivated state is on.
    std::uint8_t activated_level(std::size_t c) const {
        return rele_deactivation_status[c] != 1 ? 1 : 0;
    }
    std::uint8_t deactivated_level(std::size_t c) const { return activated_level(c) ^ 1U; }
};

struct RelaySlot {
    RelaySettings settings;
    // Activation record of channel c at 2 c, deactivation at 2 c + 1; none without event
    // memory or without settings.
    std::unique_ptr<std::array<event_record, 2 * CHANNELS>> events;
};

}  // namespace omu::sat
