/*
 * Decides once which channels to rescale, then applies that list to an image in place. The
 * constructor stores offset, layout and range of each channel that passes is_scaled, so apply
 * needs neither configuration nor modules.
 */
#include "linear/scaling.h"

#include <algorithm>

namespace omu::linear {

float scale(float x, const ChannelRange& r) {
    if (r.in_min == r.in_max) return x;
    const float unit = (r.in_max - r.in_min) / (r.out_max - r.out_min);
    // From 4..20 to 0..100 the unit is 16 / 100 = 0.16, and x = 12 gives 8 / 0.16 + 0 = 50.
    return (x - r.in_min) / unit + r.out_min;
}

bool is_scaled(const LinearConfig& config, const Modules& modules, std::size_t channel) {
    const std::size_t m = channel / MODULE_CHANNELS;
    const Module& module = modules[m];
    return config.ch_en[channel] == 1 && module.modes[channel % MODULE_CHANNELS] != 0 &&
           (is_slot(m) || module.shown);
}

ScalePlan::ScalePlan(const LinearConfig& config, const Modules& modules) {
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        if (is_scaled(config, modules, i))
            channels_.push_back(
                {image_offset(i), modules[i / MODULE_CHANNELS].float_layout, config.range[i]});
    }
}

void ScalePlan::apply(std::span<std::uint8_t, IMAGE_SIZE> image) const {
    for (const Channel& c : channels_) {
        const auto slot = image.subspan(c.offset).first<SLOT_SIZE>();
        if (c.float_layout) {
            const Slot y = float_slot(scale(slot_float(slot), c.range));
            std::ranges::copy(y, slot.begin());
        } else {
            put_integer_slot(slot, scale(static_cast<float>(slot_integer(slot)), c.range));
        }
    }
}

}  // namespace omu::linear
