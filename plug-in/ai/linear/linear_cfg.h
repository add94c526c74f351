// The plug-in's configuration, /var/www/plug-in/cfg/linear.cfg: an input range, an output range
// and an enable for each of the 152 channels (the three local slots, then the sixteen
// satellites, eight channels each), and the save request of the configuration page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace omu::linear {

inline constexpr std::size_t CHANNELS = 152;
inline constexpr std::size_t LOCAL_CHANNELS = 24;

inline constexpr const char* LINEAR_CFG_PATH = "/var/www/plug-in/cfg/linear.cfg";

// The file: in_min, in_max, out_min, out_max of channel i as single-precision values, most
// significant byte first, at 16 i; then the enable of channel i, one byte, at CFG_ENABLES + i.
inline constexpr std::size_t CFG_ENABLES = 16 * CHANNELS;
inline constexpr std::size_t CFG_SIZE = CFG_ENABLES + CHANNELS;
static_assert(CFG_SIZE == 2584);

// The older form, which the page still shows: channels 0..15 with four signed 16-bit values each
// (high byte first), then their sixteen enable bytes. A file of at most LEGACY_SIZE bytes is in
// this form.
inline constexpr std::size_t LEGACY_CHANNELS = 16;
inline constexpr std::size_t LEGACY_ENABLES = 8 * LEGACY_CHANNELS;
inline constexpr std::size_t LEGACY_SIZE = LEGACY_ENABLES + LEGACY_CHANNELS;
static_assert(LEGACY_SIZE == 144);

struct ChannelRange {
    float in_min = 0;
    float in_max = 0;
    float out_min = 0;
    float out_max = 0;
    bool operator==(const ChannelRange&) const = default;
};

// All ranges 0 and every channel disabled unless a file or a save says otherwise.
struct LinearConfig {
    std::array<ChannelRange, CHANNELS> range{};
    std::array<int, CHANNELS> ch_en{};  // a channel is scaled only when this is exactly 1
    bool operator==(const LinearConfig&) const = default;
};

using CfgBytes = std::array<std::uint8_t, CFG_SIZE>;

// Missing bytes count as 0. So does a value that is not a finite number: the loop never
// publishes NaN or infinity from a damaged file. Bytes beyond the form's size are ignored.
LinearConfig decode_linear_cfg(std::span<const std::uint8_t> bytes);
LinearConfig decode_legacy_cfg(std::span<const std::uint8_t> bytes);
// As the page takes a file: more than LEGACY_SIZE bytes in the 2584-byte form, the older form
// otherwise.
LinearConfig decode_page_cfg(std::span<const std::uint8_t> bytes);
// Each enable is stored as its low byte.
CfgBytes encode_linear_cfg(const LinearConfig& config);

// The file as the run loop and the page read it; a file that cannot be opened gives the zero
// configuration.
LinearConfig read_linear_cfg(const std::string& path = LINEAR_CFG_PATH);
LinearConfig read_page_cfg(const std::string& path = LINEAR_CFG_PATH);

// The save request: " -s " and 760 values, first in_min, in_max, out_min, out_max of channels
// 0..151, then the 152 enables.
inline constexpr std::size_t SAVE_VALUES = 5 * CHANNELS;

// The values after the option, with or without their double quotes. Ranges are decimal numbers
// by leading_float (so "nan", "inf", "0x10" and values beyond a float count as 0), enables
// decimal integers by leading_int; missing values count as 0, further ones are ignored.
LinearConfig parse_save_values(std::span<const std::string_view> values);

}  // namespace omu::linear
