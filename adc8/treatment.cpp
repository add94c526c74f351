#include "adc8/treatment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include "device/analog_gains.h"
#include "os/byte_functions.h"

namespace omu::adc8 {

namespace {

constexpr int RAW_LIMIT = 4095;
constexpr float CENTRE = 2048.0F;

constexpr float K1 = COUNT_GAIN;
constexpr float K2 = DIVIDER_GAIN;

constexpr float DIGITAL_THRESHOLD = 4500.0F;
// Out of window: -1000 mV and -100 hundredths of mA read -1.0 V and -1.0 mA once scaled; the
// integer format shows 0xFF 0xFF.
constexpr float OUT_OF_WINDOW_1_5V = -1000.0F;
constexpr float OUT_OF_WINDOW_4_20MA = -100.0F;
constexpr float OUT_OF_WINDOW_INTEGER = 65535.0F;

// The scaled ±2 V modes 7..10 divide in double precision.

// Only slots A and B have a converter. Slot C's cells are never refreshed, so treating them
// would reject (or re-treat) the previous cycle's published bytes and could hold back the
// values of the other slots.
constexpr std::size_t CONVERTER_SLOTS = 2;

// Every partial sum of a full window of full-scale counts is exact in single precision.
static_assert(local::WINDOW_MAX * RAW_LIMIT < (1U << 24));

// Half away from zero, in single precision: add or subtract 0.5, then truncate.
float rounded(float y) {
    return std::trunc(y >= 0.0F ? y + 0.5F : y - 0.5F);
}

// incrementa_pos_arr_valori
int next_position(int pos, int length) {
    return pos < length - 1 ? pos + 1 : 0;
}

// Correction by a non-linearity record: R - D is taken as an integer before it becomes a float.
float corrected(float y, const local::NonLinearity& table, std::size_t n) {
    const int r = table.rif[n];
    const int d = table.dev[n];
    if (r == d) return y;
    return y + static_cast<float>(d) * y / static_cast<float>(r - d);
}

// The first rope limit passed decides the move (0 for the steady counter f0); none passed, the
// counters keep counting. Comparisons are strict.
std::optional<int> rope_move(const std::array<int, 4>& f, const std::array<int, 4>& len) {
    if (f[0] > len[0]) return 0;
    for (std::size_t k = 1; k <= 3; ++k) {
        const int step = static_cast<int>(k);
        if (f[k] > len[k]) return step;
        if (f[k] < -len[k]) return -step;
    }
    return std::nullopt;
}

// The unit of the float format: volts for the voltage modes, mA for the current modes.
float float_scaled(int mode, float y) {
    switch (mode) {
        case 1:
        case 3:
        case 5:
            return y / 1000.0F;
        case 2:
        case 6:
            return y / 100.0F;
        default:
            return y;
    }
}

}  // namespace

void AverageWindow::clear(int length) {
    std::fill_n(array_valori_.begin(), length_, std::uint16_t{0});
    length_ = std::clamp(length, 1, static_cast<int>(local::WINDOW_MAX));
    pos_old_value_arr_valori_ = 0;
    contatore_ = 0;
    sum_ = 0;
}

void AverageWindow::store(int x) {
    auto& entry = array_valori_[static_cast<std::size_t>(pos_old_value_arr_valori_)];
    sum_ += x - entry;
    entry = static_cast<std::uint16_t>(x);
    pos_old_value_arr_valori_ = next_position(pos_old_value_arr_valori_, length_);
    if (contatore_ < length_) ++contatore_;
}

void AverageWindow::refill(int x) {
    std::fill_n(array_valori_.begin(), length_, static_cast<std::uint16_t>(x));
    sum_ = x * length_;
    pos_old_value_arr_valori_ = 0;
}

float AverageWindow::average() const {
    return static_cast<float>(sum_) / static_cast<float>(length_);
}

struct Treatment::Channel {
    AverageWindow window;
    int old_adc_value = 0;      // the rope's position, in counts
    std::array<int, 4> fune{};  // f0 (steady), f1, f2, f3 (moves of 1, 2, 3 counts)
};

Treatment::Treatment(const local::Settings& settings, const local::FilterSettings& filter,
                     const local::Calibration& calibration, TreatmentOptions options)
    : settings_(settings),
      filter_(filter),
      calibration_(calibration),
      options_(options),
      channels_(std::make_unique<std::array<Channel, local::CHANNELS>>()) {
    // read_settings_fune_rotom refuses other lengths; this only keeps the window in bounds.
    filter_.lungh_array_media =
        std::clamp(filter_.lungh_array_media, 1, static_cast<int>(local::WINDOW_MAX));
    clear();
}

Treatment::~Treatment() = default;

void Treatment::clear() {
    for (Channel& ch : *channels_) {
        ch.window.clear(filter_.lungh_array_media);
        ch.old_adc_value = 0;
        ch.fune = {};
    }
}

float Treatment::smoothed(Channel& ch, int x, bool debug) const {
    if (ch.window.filling()) {
        ch.window.store(x);
        return static_cast<float>(x);
    }
    // The jump is measured from the rope's position, not from the average.
    const int gap = filter_.gap_salta_rotomedia;
    const int jump = x - ch.old_adc_value;
    if (gap >= 1 && (jump > gap || jump < -gap)) {
        if (debug) std::printf("    gap; val;%f ", static_cast<double>(x));
        ch.window.refill(x);
        ch.fune = {};
        ch.old_adc_value = x;
        return static_cast<float>(x);
    }

    ch.window.store(x);
    if (debug) std::printf("med;");
    const float media = ch.window.average();
    if (debug) std::printf("%f; ", static_cast<double>(media));
    const int u = static_cast<int>(rounded(media));
    if (debug) {
        std::printf("round;%.1f; ", static_cast<double>(u));
        std::printf("oav;%.1f; ", static_cast<double>(ch.old_adc_value));
    }

    auto& f = ch.fune;
    const int d = u - ch.old_adc_value;
    const bool near = d >= -3 && d <= 3;
    if (near) {
        // f0 counts steady averages; f1..f|d| move by the sign of d.
        const int step = d > 0 ? 1 : -1;
        if (d == 0) ++f[0];
        for (int k = 1; k <= std::abs(d); ++k) f[static_cast<std::size_t>(k)] += step;
    } else {
        ch.old_adc_value = u;
        f = {};
    }
    if (debug) std::printf(" f0;%3d; f1;%3d; f2;%3d; f3;%3d; ", f[0], f[1], f[2], f[3]);
    if (near) {
        if (const auto move = rope_move(f, filter_.length_half_rope)) {
            ch.old_adc_value += *move;
            f = {};
        }
    }
    return static_cast<float>(ch.old_adc_value);
}

float Treatment::converted(std::size_t n, float v) const {
    const int mode = settings_.channels_sl_operating_mode[n];
    const float factory = static_cast<float>(settings_.channels_sl_offset[n]);
    const float user = static_cast<float>(settings_.channels_user_offset[n]);
    const float counts = (v - CENTRE) * K1;
    switch (mode) {
        case 1:
        case 4:
        case 5: {
            const float y = corrected(counts * K2 + factory, calibration_.vg, n) + user;
            if (mode == 4) return y >= DIGITAL_THRESHOLD ? 1.0F : 0.0F;
            if (mode == 5 && !WINDOW_1_5V.holds(y))
                return options_.float_enabled ? OUT_OF_WINDOW_1_5V : OUT_OF_WINDOW_INTEGER;
            return y;
        }
        case 2:
        case 6: {
            const float y = corrected(counts + factory, calibration_.cc, n) + user;
            if (mode == 6 && !WINDOW_4_20MA.holds(y))
                return options_.float_enabled ? OUT_OF_WINDOW_4_20MA : OUT_OF_WINDOW_INTEGER;
            return y;
        }
        case 3:
            return corrected(counts + factory, calibration_.vp, n) + user;
        case 7:
        case 8:
        case 9:
        case 10: {
            // No offset group: only the ±2 V range's correction.
            const float y = corrected(counts, calibration_.vp, n);
            const double divisor = SCALED_MODE_DIVISORS[static_cast<std::size_t>(mode - 7)];
            return static_cast<float>(static_cast<double>(y) / divisor);
        }
        default:
            return 0.0F;  // mode 0, and the undefined modes above 10
    }
}

int Treatment::treath_data(std::span<std::uint8_t, LOCAL_AREA_SIZE> module_data,
                           const local::SlotFlags& refreshed) {
    for (std::size_t s = 0; s < CONVERTER_SLOTS; ++s) {
        if (settings_.modules_slaves[s] == 0 || !refreshed[s]) continue;
        for (std::size_t c = 0; c < local::SLOT_CHANNELS; ++c) {
            const std::size_t n = local::SLOT_CHANNELS * s + c;
            const auto cell =
                module_data.subspan(local_slot_offset(s, c) - LOCAL_AREA_OFFSET).first<SLOT_SIZE>();
            const bool debug = options_.debug && n == 0;

            const int x = bytes_to_unsigned_integer(cell[0], cell[1]);
            if (debug) std::printf(" %zu %zu raw:%0.1f ", s, c, static_cast<double>(x));
            if (x > RAW_LIMIT) {
                std::printf(" fuori range; ");
                return 0;
            }

            const float v = smoothed((*channels_)[n], x, debug);
            if (debug) std::printf("fune;%.1f;\n", static_cast<double>(v));

            const float y = converted(n, v);
            const int mode = settings_.channels_sl_operating_mode[n];
            if (options_.float_enabled) {
                const Slot slot = float_slot(float_scaled(mode, y));
                std::ranges::copy(slot, cell.begin());
            } else {
                put_integer_slot(cell, rounded(y));  // bytes 2..3 stay as they were
            }
        }
    }
    return 1;
}

}  // namespace omu::adc8
