#include "satd/treatment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "device/analog_gains.h"

namespace omu::sat {

namespace {

constexpr int ADC_CENTRE = 2048;
constexpr int ADC_FULL_SCALE = 4095;
constexpr float ERROR_VALUE = 65535.0F;

constexpr float D = DIVIDER_GAIN;
constexpr float K = COUNT_GAIN;

// Hundredths of ohm per unit of (reading + 2048) * K.
constexpr double PT100_DIVISOR = 1.06 * 24.78686965;

// PT100 table: the temperature at 76.3278 + 5.65766 k ohm, k = 0..30.
constexpr double RTD_R0 = 76.3278;
constexpr double RTD_STEP = 5.65766;
constexpr std::array<float, 31> C_rtd = {
    -60.0045F, -45.7730F, -31.4705F, -17.1012F, -2.66779F, 11.8279F, 26.3860F, 41.0076F,
    55.6934F,  70.4443F,  85.2612F,  100.145F,  115.096F,  130.117F, 145.206F, 160.367F,
    175.599F,  190.904F,  206.282F,  221.736F,  237.265F,  252.871F, 268.556F, 284.319F,
    300.164F,  316.090F,  332.099F,  348.193F,  364.372F,  380.639F, 396.994F};

// The running sum is exact in single precision: a full window of full-scale counts.
static_assert(WINDOW_MAX * ADC_FULL_SCALE < (1 << 24));

int window_length(int length) {
    return std::clamp(length, 1, static_cast<int>(WINDOW_MAX));
}

// Slots whose address byte is 1..15; a slot with address 16 is polled but never treated.
bool treated(const Settings& st, std::size_t s) {
    return st.modules_slaves[s] >= 1 && st.modules_slaves[s] <= 15;
}

// The non-linearity correction of a group with reference R and calibration value N.
float corrected(float y, int R, int N) {
    return R != N ? y + y * static_cast<float>(N) / static_cast<float>(R - N) : y;
}

float group_corrected(const Settings& st, int group, std::size_t s, std::size_t c, float y) {
    switch (group) {
        case 1:
            return corrected(y, st.adc_nlv_rif_vg[s][c], st.adc_nlv_vg[s][c]);
        case 2:
            return corrected(y, st.adc_nlv_rif_cc[s][c], st.adc_nlv_cc[s][c]);
        default:
            return corrected(y, st.adc_nlv_rif_vp[s][c], st.adc_nlv_vp[s][c]);
    }
}

// The float layout's unit: volts, mA, °C (or tenths of ohm); the integer layout keeps the
// treatment's own unit.
double float_scaled(int mode, int type, float y) {
    switch (mode) {
        case 1:
        case 5:
            return y / 1000.0F;
        case 3:
            return type == TYPE_PT100 ? round_half_away(y) / 10.0 : y / 1000.0F;
        case 2:
        case 6:
            return y / 100.0F;
        default:
            return y;
    }
}

// The averaged reading a in the unit of the channel's operating mode.
float converted(const Settings& st, std::size_t s, std::size_t c, float a, bool pt100_sattool,
                const std::function<int()>& temp) {
    const int mode = st.channels_sl_operating_mode[s][c];
    const float offset = static_cast<float>(st.channels_sl_offset[s][c]);
    const float user = static_cast<float>(st.channels_sl_offset_user[s][c]);
    const float d = a - static_cast<float>(ADC_CENTRE);
    switch (mode) {
        case 1:
        case 4:
        case 5: {
            const float y = group_corrected(st, 1, s, c, d * K * D + offset) + user;
            if (mode == 4) return y >= 4500.0F ? 1.0F : 0.0F;
            return mode == 5 && (y < 950.0F || y > 5050.0F) ? ERROR_VALUE : y;
        }
        case 2:
        case 6: {
            const float y = group_corrected(st, 2, s, c, d * K + offset) + user;
            return mode == 6 && (y < 350.0F || y > 2050.0F) ? ERROR_VALUE : y;
        }
        case 3: {
            if (st.sat_type[s] != TYPE_PT100)
                return group_corrected(st, 3, s, c, d * K + offset) + user;
            // The offset and the group's data hold the calibration points, which the
            // calibration line already carries.
            const float r0 = (a + static_cast<float>(ADC_CENTRE)) * K;
            const auto r_raw = static_cast<float>(static_cast<double>(r0) * 100.0 / PT100_DIVISOR);
            const float r = st.m_rc_pt100[s][c] * r_raw + st.q_rc_pt100[s][c];
            return (pt100_sattool ? r : T_rtd(r / 100.0F) * 10.0F) + user;
        }
        case 7:
        case 8:
        case 9:
        case 10: {
            // Cold-junction compensation by the device temperature.
            const int t = temp();
            float y = group_corrected(st, 3, s, c, d * K + offset);
            y = static_cast<float>(static_cast<double>(y) /
                                   SCALED_MODE_DIVISORS[static_cast<std::size_t>(mode - 7)]);
            if (t > 999)
                y *= 100.0F;
            else if (t > 99)
                y *= 10.0F;
            return y + static_cast<float>(t);
        }
        default:
            return 0.0F;  // mode 0, and the undefined modes above 10
    }
}

// A relay satellite's two state bytes per channel, as it reported them.
void pass_through(std::size_t s, std::span<const std::uint8_t, 2 * CHANNELS> raw,
                  std::span<std::uint8_t, SAT_CHANNEL_BYTES> slots, bool debug) {
    if (debug) std::printf("sat num:%zu\n", s);
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        slots[SLOT_SIZE * c] = raw[2 * c];
        slots[SLOT_SIZE * c + 1] = raw[2 * c + 1];
        if (debug) std::printf("CH %zu --> [H] [L] = [%d] [%d]\n", c, raw[2 * c], raw[2 * c + 1]);
    }
    if (debug) std::printf("\n");
}

}  // namespace

float T_rtd(float resistance) {
    const double r = resistance;
    const double k = std::trunc((r - RTD_R0) / RTD_STEP);
    // Outside the table the first or last segment is extrapolated (NaN takes the first).
    const std::size_t i = k >= 29.0 ? 29 : k > 0.0 ? static_cast<std::size_t>(k) : 0;
    const float rise = C_rtd[i + 1] - C_rtd[i];
    return static_cast<float>(C_rtd[i] +
                              (r - (static_cast<double>(i) * RTD_STEP + RTD_R0)) * rise / RTD_STEP);
}

void RollingAverage::restart(int length) {
    window_.fill(0);
    length_ = window_length(length);
    pos_ = 0;
    count_ = 0;
    sum_ = 0;
    media_ = 0.0F;
}

float RollingAverage::add(int reading, int gap) {
    const auto x = static_cast<std::uint16_t>(reading);
    const auto store = [&] {
        auto& entry = window_[static_cast<std::size_t>(pos_)];
        sum_ += x - entry;
        entry = x;
        if (++pos_ == length_) pos_ = 0;  // incrementa_pos_arr_valori
    };
    if (count_ < length_) {
        store();
        ++count_;
        return static_cast<float>(reading);
    }
    const float jump = static_cast<float>(reading) - media_;
    if (gap >= 1 && (jump > static_cast<float>(gap) || jump < static_cast<float>(-gap))) {
        std::fill_n(window_.begin(), length_, x);
        sum_ = reading * length_;
        pos_ = 0;
    } else {
        store();
    }
    media_ = static_cast<float>(sum_) / static_cast<float>(length_);
    return media_;
}

struct Treatment::Channel {
    int old_adc_value = 0;      // the rope filter's last accepted reading
    std::array<int, 4> fune{};  // [k - 1] for steps of +-k (k = 1..3), [3] for unchanged readings
    RollingAverage average;

    // A move of more than 3 counts is accepted at once; a smaller one, or a steady reading,
    // only once it persisted beyond its half-length h[k] (h[0] for the steady reading).
    void rope(int v, const std::array<int, 4>& h) {
        const int d = v - old_adc_value;
        bool accept = true;
        if (d == 0) {
            accept = --fune[3] < -h[0];
        } else if (d >= 1 && d <= 3) {
            accept = ++fune[static_cast<std::size_t>(d - 1)] > h[static_cast<std::size_t>(d)];
        } else if (d >= -3 && d <= -1) {
            accept = --fune[static_cast<std::size_t>(-d - 1)] < -h[static_cast<std::size_t>(-d)];
        }
        if (accept) {
            old_adc_value = v;
            fune = {};
        }
    }
};

struct Treatment::State {
    PerChannel<Channel> channels{};
    PerSat<float> samples = [] {
        PerSat<float> n{};
        n.fill(1.0F);
        return n;
    }();
};

Treatment::Treatment(TreatmentOptions options)
    : options_(options), state_(std::make_unique<State>()) {}

Treatment::~Treatment() = default;

void Treatment::settings_changed(const Settings& st) {
    for (std::size_t s = 0; s < SATS; ++s) {
        state_->samples[s] = std::max(1.0F, static_cast<float>(st.sat_num_cicli[s]));
        const int length = st.LUNGH_ARRAY_MEDIA[s];
        const bool averaged = calibrated_type(st.sat_type[s]);
        if (length > static_cast<int>(WINDOW_MAX) && treated(st, s) && averaged)
            std::printf("LUNGH_ARRAY_MEDIA[%zu]: %d cut to %zu\n", s, length, WINDOW_MAX);
        auto& channels = state_->channels[s];
        if (channels[0].average.length() == window_length(length)) continue;
        for (Channel& ch : channels) ch.average.restart(length);
    }
}

int Treatment::treath_data(const Settings& st, const SatData& sat_data, const Measured& measured,
                           const std::function<int()>& temp, ModuleData& module_data) {
    for (std::size_t s = 0; s < SATS; ++s) {
        if (!treated(st, s) || !measured[s]) continue;
        const int type = st.sat_type[s];
        const auto& raw = sat_data[s];
        const std::span<std::uint8_t, SAT_CHANNEL_BYTES> slots(module_data[s]);

        if (type == TYPE_OUT) {
            pass_through(s, raw, slots, options_.debug);
            continue;
        }
        if (type != TYPE_AI && type != TYPE_PT100) continue;

        const std::array<int, 4> half_rope = {st.LENGTH_HALF_ROPE_0[s], st.LENGTH_HALF_ROPE_1[s],
                                              st.LENGTH_HALF_ROPE_2[s], st.LENGTH_HALF_ROPE_3[s]};
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            // Raw values are unsigned sums of samples: the average is never negative.
            const int sum = bytes_to_unsigned_integer(raw[2 * c], raw[2 * c + 1]);
            // NOLINTNEXTLINE(bugprone-incorrect-roundings): the average is never negative
            const int v = static_cast<int>(static_cast<float>(sum) / state_->samples[s] + 0.5F);
            if (v > ADC_FULL_SCALE) continue;  // the slot keeps its previous value

            Channel& ch = state_->channels[s][c];
            ch.rope(v, half_rope);
            const float a = ch.average.add(ch.old_adc_value, st.GAP_SALTA_ROTOMEDIA[s]);

            const int mode = st.channels_sl_operating_mode[s][c];
            const float y = converted(st, s, c, a, options_.pt100_sattool, temp);
            const bool float_layout = st.sat_float_array[s] != 0;
            put_value_slot(slots.subspan(SLOT_SIZE * c).first<SLOT_SIZE>(),
                           float_layout ? float_scaled(mode, type, y) : y, float_layout);
        }
    }
    return 1;
}

}  // namespace omu::sat
