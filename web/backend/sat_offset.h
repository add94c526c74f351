// The satellite pages' user offsets (sat_user.omu, the offset of a channel's group): Zeroing or
// Set makes the channel read the wanted value now, Reset clears the offset.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "backend/request.h"
#include "device/shared_memory.h"
#include "sat/settings.h"

namespace omu::web {

struct SatOffsetRequest {
    bool set = false;  // false: reset
    int index = 0;     // satellite index 0..15
    int channel = 0;   // 0..7
    int code = 0;      // the channel's mode as the page was printed with it
    int mode = 0;      // the mode the page's select holds now
    int value = 0;     // set: the wanted reading in the channel's unit
};

// "op" set | reset, "index", "channel", "code", "mode" and (set) "value", a signed 16-bit
// number. nullopt for anything else.
std::optional<SatOffsetRequest> parse_sat_offset_request(const Fields& fields);

struct SatOffsetInput {
    sat::SatOmuBytes sat_omu{};
    sat::SatOmuBytes sat_user{};
    std::optional<std::array<std::uint8_t, IMAGE_SIZE>> image;  // nullopt: no acquisition
};

// sat_user.omu after the request: the offset of the channel's group becomes value + (U - r) for
// a set (r the present reading in the channel's unit: tenths of °C on a PT100, mV, hundredths of
// mA), 0 for a reset; no other byte changes. nullopt for an empty slot or a relay satellite, a
// mode that is not the saved one or has no group, and, for a set, a digital channel, no image, a
// satellite not in RUN, a reading out of its window or not a number, and an offset beyond 16
// bits.
std::optional<sat::SatOmuBytes> apply_sat_offset(const SatOffsetRequest& request,
                                                 const SatOffsetInput& in);

// The request on the device, sat_user.omu locked (os::lock_settings_file) from the read to the
// replace; a missing sat_user.omu starts as the bus daemon creates it (zeros). False when refused
// or not written.
bool serve_sat_offset(const SatOffsetRequest& request);

}  // namespace omu::web
