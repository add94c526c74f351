// The linear rescaling of the channels, from an input range to an output range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/shared_memory.h"
#include "linear/linear_cfg.h"
#include "linear/modules.h"

namespace omu::linear {

// In single precision and in this order: unit = (in_max - in_min) / (out_max - out_min), then
// y = (x - in_min) / unit + out_min; not clamped to the output range. An input range of zero
// width has no unit: the input passes through unchanged.
float scale(float x, const ChannelRange& range);

// Whether the loop scales channel i: its enable exactly 1 and its mode set; for a satellite's
// channel also its satellite present with type 1 or 2 (relay satellites never are).
bool is_scaled(const LinearConfig& config, const Modules& modules, std::size_t channel);

// The channels the loop scales, decided once at start.
class ScalePlan {
  public:
    ScalePlan(const LinearConfig& config, const Modules& modules);

    // Rescales the planned channels of an image in place, each in its module's layout (the
    // integer layout rounds half away from zero and wraps beyond 16 bits). Every other byte,
    // the satellites' status words among them, stays as it is.
    void apply(std::span<std::uint8_t, IMAGE_SIZE> image) const;
    std::size_t size() const { return channels_.size(); }

  private:
    struct Channel {
        std::size_t offset = 0;
        bool float_layout = false;
        ChannelRange range;
    };
    std::vector<Channel> channels_;
};

}  // namespace omu::linear
