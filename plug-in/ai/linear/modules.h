// The device as the plug-in sees it: module m = 0..2 the local slots A, B, C, m = 3..18 the
// satellites 1..16, eight channels each; channel index i = 8 m + c. What it knows of them comes
// from adc8.omu, sat.omu and float_enabled, read once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device/plugins.h"
#include "device/shared_memory.h"
#include "export/sic.h"
#include "linear/linear_cfg.h"
#include "local/settings.h"
#include "sat/cfg.h"
#include "sat/settings.h"

namespace omu::linear {

inline constexpr std::size_t MODULES = 19;
inline constexpr std::size_t MODULE_CHANNELS = 8;
inline constexpr std::size_t SLOTS = local::SLOTS;
static_assert(MODULES * MODULE_CHANNELS == CHANNELS && SLOTS * MODULE_CHANNELS == LOCAL_CHANNELS);

// Where the plug-in's files are (the device's paths unless a test says otherwise).
struct Files {
    std::string linear_cfg = LINEAR_CFG_PATH;
    std::string ai_plugin = plugins::AI_PLUGIN_PATH;
    std::string ai_plugin_sh = plugins::AI_PLUGIN_SH_PATH;
    std::string adc8_omu = local::ADC8_OMU_PATH;
    std::string sat_omu = sat::SAT_OMU_PATH;
    std::string float_enabled = FLOAT_ENABLED_PATH;
    std::string labels = local::LABELS_PATH;
    std::string sat_cfg_dir = sat::SAT_CFG_DIR;
    std::string register_table = sic::REGISTER_TABLE_PATH;
    std::string dictionary = sic::DICTIONARY_PATH;
    std::string generating_info = sic::GENERATING_INFO_PATH;
};

struct Module {
    // A slot with a card (non-zero hardware id), or a present satellite (non-zero sat_id) of type
    // 1 or 2. The pages show only these; a satellite's channels are scaled only then, a slot's
    // whenever their mode is set.
    bool shown = false;
    std::uint8_t sat_type = 0;  // satellites
    bool float_layout = true;   // of the module's value slots (a satellite's status word too)
    std::array<std::uint8_t, MODULE_CHANNELS> modes{};  // 0: channel off
};
using Modules = std::array<Module, MODULES>;

constexpr bool is_slot(std::size_t module) {
    return module < SLOTS;
}

// adc8: the first 221 bytes of adc8.omu, std::nullopt when it is missing or shorter (no slot
// then, every mode 0); sats: sat.omu, std::nullopt when missing or short (no satellite).
// float_enabled: the device-wide flag of the local slots.
Modules modules_of(const std::optional<local::Adc8OmuBytes>& adc8,
                   const std::optional<sat::SatOmuBytes>& sats, int float_enabled);
// The three files as they are now.
Modules load_modules(const Files& files);

using Image = std::array<std::uint8_t, IMAGE_SIZE>;

// Where channel i's value slot lies in the images.
constexpr std::size_t image_offset(std::size_t channel) {
    return channel < LOCAL_CHANNELS
               ? local_slot_offset(channel / MODULE_CHANNELS, channel % MODULE_CHANNELS)
               : sat_channel_offset((channel - LOCAL_CHANNELS) / MODULE_CHANNELS,
                                    channel % MODULE_CHANNELS);
}
static_assert(image_offset(0) == 12 && image_offset(23) == 104);
static_assert(image_offset(24) == 112 && image_offset(151) == 108 + 36 * 15 + 4 + 28);

}  // namespace omu::linear
