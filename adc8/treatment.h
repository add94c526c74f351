// The local inputs' treatment: rolling average, rope filter, conversion by mode, offsets and the
// non-linearity correction, and the published cell in the float or integer format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "device/shared_memory.h"
#include "local/settings.h"

namespace omu::adc8 {

struct TreatmentOptions {
    bool float_enabled = true;
    bool debug = false;  // b_debug_print: the prints of slot A channel 0
};

// The rolling-average window of one channel. It holds whole counts (0..4095), at most
// WINDOW_MAX of them, so every partial sum of its entries is exact in single precision: the
// running integer sum gives the same average, bit for bit, as the entries added in index
// order, at one addition per reading instead of one per entry.
class AverageWindow {
  public:
    // Empty over `length` entries (1..WINDOW_MAX): the fill phase starts again.
    void clear(int length);
    // Still taking the first `length` readings after a clear.
    bool filling() const { return contatore_ < length_; }
    // The reading x (0..4095) at the write position, which then advances.
    void store(int x);
    // Every entry x and the write position back to 0: the window restarts at x.
    void refill(int x);
    // The sum of the entries divided by their number.
    float average() const;
    std::span<const std::uint16_t> entries() const {
        return std::span<const std::uint16_t>(array_valori_)
            .first(static_cast<std::size_t>(length_));
    }

  private:
    std::array<std::uint16_t, local::WINDOW_MAX> array_valori_{};
    int length_ = 1;
    int pos_old_value_arr_valori_ = 0;
    int contatore_ = 0;
    std::int32_t sum_ = 0;
};

class Treatment {
  public:
    Treatment(const local::Settings& settings, const local::FilterSettings& filter,
              const local::Calibration& calibration, TreatmentOptions options);
    ~Treatment();
    Treatment(const Treatment&) = delete;
    Treatment& operator=(const Treatment&) = delete;

    // The filter state of all 24 channels back to zero, as at start.
    void clear();
    // Turns the raw readings in bytes 0..1 of each cell of a configured slot that `refreshed`
    // marks into its published value: 1 when every such channel was treated, 0 when a raw
    // reading was out of range. The other slots keep their cells and their filter state.
    int treath_data(std::span<std::uint8_t, LOCAL_AREA_SIZE> module_data,
                    const local::SlotFlags& refreshed = local::ALL_SLOTS);

  private:
    struct Channel;  // defined in the implementation
    // The value carried on to the conversion, in counts.
    float smoothed(Channel& ch, int x, bool debug) const;
    // y in the channel's unit (the out-of-window value of the chosen format included).
    float converted(std::size_t n, float v) const;

    local::Settings settings_;
    local::FilterSettings filter_;  // the window length kept within 1..WINDOW_MAX
    local::Calibration calibration_;
    TreatmentOptions options_;
    // 24 windows of WINDOW_MAX entries: on the heap, not in the daemon's stack frame.
    std::unique_ptr<std::array<Channel, local::CHANNELS>> channels_;
};

}  // namespace omu::adc8
