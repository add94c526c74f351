// The calibration page of the local channels: the device temperature, the forms that give all
// channels one input type, reset the non-linearity rules, the user offset file and the offsets,
// and the linearity-rule buttons of each slot with the multimeter's reference value. The actions
// are the device pages' own scripts; the page only offers them.
#pragma once

#include <cstdint>
#include <string>

#include "device/shared_memory.h"
#include "local/settings.h"

namespace omu::trimform {

inline constexpr const char* VERSION_TEXT = "trimform  Version:0.0.4\n";

// The reference value the page proposes for a slot, after the code of its channel 1 (0-based):
// 10000 for ±10 V, 2000 for ±20 mA and ±2 V, 0 otherwise.
constexpr int reference_value(int code) {
    return code == 1 ? 10000 : (code == 2 || code == 3) ? 2000 : 0;
}

// The whole page, header included. temperature: image bytes 8..11 (zeros without an image);
// settings: adc8.omu as read, of which only a file of exactly 221 bytes shows slots, offsets and
// codes (the bytes of any other still go into s_cfg and f_cfg).
std::string page(bool float_format, const Slot& temperature, const local::Adc8OmuPrefix& settings);

// Image bytes 8..11, copied under the image lock; zeros when the image cannot be attached.
Slot read_temperature();

}  // namespace omu::trimform
