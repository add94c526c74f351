// Treatment of the analog and PT100 satellites' raw values (sample average, rope filter,
// rolling average, conversion by operating mode, encoding into the image's value slots) and the
// pass-through of the relay satellites' states. The bus daemon's own: the local ADC daemon
// treats its inputs differently in several details.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "sat/settings.h"
#include "shared_memory.h"

namespace omu::sat {

inline constexpr std::size_t WINDOW_MAX = 1024;  // longest rolling-average window

// Raw channel values of each satellite: channel c at bytes 2c (high) and 2c + 1 (low).
using SatData = PerSat<std::array<std::uint8_t, 2 * CHANNELS>>;
// Each satellite's eight value slots in their final layout, as they go into the image.
using ModuleData = PerSat<std::array<std::uint8_t, SAT_CHANNEL_BYTES>>;
// The satellites whose raw values are what they answered to their last request.
using Measured = PerSat<bool>;

struct TreatmentOptions {
    bool debug = false;          // the relay satellites' pass-through lines
    bool pt100_sattool = false;  // PT100_SATTOOL_MODE: PT100 channels publish their resistance
};

// Temperature in °C of a PT100 resistance in ohms, from the 31-point table.
float T_rtd(float resistance);

// The rolling average of one channel over the rope filter's readings (whole ADC counts,
// 0..4095). The window is kept as a running integer sum: the counts add exactly in single
// precision (the sums stay below 2^24), so the average equals the sum of the window taken in
// index order, at one addition per reading instead of L.
class RollingAverage {
  public:
    // Back to the state at start, over `length` readings (1..WINDOW_MAX): empty, filling anew.
    void restart(int length);
    // Takes one reading; gives the value used further: the reading itself while the window
    // fills, then the average. A reading further than gap (>= 1) from the last average refills
    // the whole window with itself.
    float add(int reading, int gap);

    int length() const { return length_; }
    // The window's entries in index order.
    std::span<const std::uint16_t> window() const {
        return std::span<const std::uint16_t>(window_).first(static_cast<std::size_t>(length_));
    }

  private:
    std::array<std::uint16_t, WINDOW_MAX> window_{};
    int length_ = 1;
    int pos_ = 0;    // pos_old_value_arr_valori
    int count_ = 0;  // contatore
    std::int32_t sum_ = 0;
    float media_ = 0.0F;
};

// The filter state of every channel (zero at start, kept for the daemon's life) and the pass.
class Treatment {
  public:
    explicit Treatment(TreatmentOptions options);
    ~Treatment();
    Treatment(const Treatment&) = delete;
    Treatment& operator=(const Treatment&) = delete;

    // Takes samples per value and window lengths from the settings, guarded: 0 samples count as
    // 1, a length of 0 means no averaging, a length above 1024 is cut to 1024 (with a line on
    // standard output). A slot whose length changed restarts its window. Called once the
    // settings are loaded, and again after a recall rewrote them.
    void settings_changed(const Settings& st);

    // treath_data: one pass over slots 0..15 into module_data; always 1. Only measured slots
    // are treated: the others keep their value slots and their filter state. temp gives the
    // device temperature (image bytes 8..9), read only for the thermocouple modes 7..10.
    int treath_data(const Settings& st, const SatData& sat_data, const Measured& measured,
                    const std::function<int()>& temp, ModuleData& module_data);

  private:
    struct Channel;  // defined in the implementation
    struct State;
    TreatmentOptions options_;
    // The windows take 16 x 8 x 1024 values: on the heap, not in the daemon's stack frame.
    std::unique_ptr<State> state_;
};

}  // namespace omu::sat
