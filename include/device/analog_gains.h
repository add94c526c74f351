// Gains of the analog inputs' arithmetic, the same for the satellites and the local converters.
// They are single-precision results: their bit patterns fix them on every compiler.
#pragma once

#include <array>
#include <bit>

namespace omu {

// Counts to full-scale units, about 4096/4095.
inline constexpr float COUNT_GAIN = std::bit_cast<float>(0x3F800801U);
static_assert(COUNT_GAIN == 4096.0F / 4095.0F);

// The ±10 V input divider.
inline constexpr float DIVIDER_QUOTIENT = 1200000.0F / 300100.0F;
inline constexpr float DIVIDER_GAIN = std::bit_cast<float>(0x409FF514U);
static_assert(DIVIDER_GAIN == DIVIDER_QUOTIENT + DIVIDER_QUOTIENT * (300100.0F / 1200000.0F));

// The windows of the 1-5 V mode (millivolts) and the 4-20 mA mode (hundredths of mA): a value
// outside is published as out of window.
struct InputWindow {
    float low;
    float high;
    constexpr bool holds(float y) const { return y >= low && y <= high; }
};
inline constexpr InputWindow WINDOW_1_5V{950.0F, 5050.0F};
inline constexpr InputWindow WINDOW_4_20MA{350.0F, 2050.0F};

// The scaled ±2 V modes 7..10, divided in double precision.
inline constexpr std::array<double, 4> SCALED_MODE_DIVISORS = {4.059, 5.118, 4.771, 6.73};

}  // namespace omu
