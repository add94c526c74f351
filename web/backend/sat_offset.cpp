#include "backend/sat_offset.h"

#include <cmath>
#include <limits>

#include "calibration/calibrate.h"
#include "device/analog_gains.h"
#include "device/input_modes.h"
#include "os/file_lock.h"
#include "os/files.h"

namespace omu::web {
namespace {

constexpr int INT16_LOW = std::numeric_limits<std::int16_t>::min();
constexpr int INT16_HIGH = std::numeric_limits<std::int16_t>::max();

using Image = std::array<std::uint8_t, IMAGE_SIZE>;

std::span<const std::uint8_t, SLOT_SIZE> cell(const Image& image, std::size_t at) {
    return std::span<const std::uint8_t, SLOT_SIZE>(image.data() + at, SLOT_SIZE);
}

// The reading in the unit of the treatment before its float scaling: the daemon divides PT100
// values by 10, voltages by 1000 and currents by 100.
std::optional<int> reading(const Image& image, const sat::ConstSatRecord& rec, int index,
                           int channel, int mode) {
    const auto c = cell(image, sat_channel_offset(static_cast<std::size_t>(index),
                                                  static_cast<std::size_t>(channel)));
    if (!sat::sat_float_layout(rec.sat_float_array())) return slot_integer(c);
    const float scale = rec.sat_type() == 2 ? 10.0f : mode == 2 || mode == 6 ? 100.0f : 1000.0f;
    const float v = std::trunc(slot_float(c) * scale);
    if (!std::isfinite(v) || v < -2147483648.0f || v >= 2147483648.0f) return std::nullopt;
    return static_cast<int>(v);
}

int status(const Image& image, const sat::ConstSatRecord& rec, int index) {
    const auto c = cell(image, sat_block_offset(static_cast<std::size_t>(index)));
    if (!sat::sat_float_layout(rec.sat_float_array())) return slot_integer(c);
    const float v = slot_float(c);
    return std::isfinite(v) && std::fabs(v) < 1e6f ? static_cast<int>(v) : -1;
}

}  // namespace

std::optional<SatOffsetRequest> parse_sat_offset_request(const Fields& fields) {
    const auto op = field(fields, "op");
    if (!op || (*op != "set" && *op != "reset")) return std::nullopt;
    SatOffsetRequest r;
    r.set = *op == "set";
    const auto index = field_number(fields, "index", 0, static_cast<int>(sat::SATS) - 1);
    const auto channel = field_number(fields, "channel", 0, static_cast<int>(sat::CHANNELS) - 1);
    const auto code = field_number(fields, "code", 0, 255);
    const auto mode = field_number(fields, "mode", 0, 255);
    if (!index || !channel || !code || !mode) return std::nullopt;
    r.index = *index;
    r.channel = *channel;
    r.code = *code;
    r.mode = *mode;
    std::size_t expected = 5;
    if (r.set) {
        const auto value = field_number(fields, "value", INT16_LOW, INT16_HIGH);
        if (!value) return std::nullopt;
        r.value = *value;
        ++expected;
    }
    if (fields.size() != expected) return std::nullopt;
    return r;
}

std::optional<sat::SatOmuBytes> apply_sat_offset(const SatOffsetRequest& q,
                                                 const SatOffsetInput& in) {
    const sat::ConstSatRecord rec = sat::sat_record(in.sat_omu, static_cast<std::size_t>(q.index));
    if (!rec.installed() || (rec.sat_type() != 1 && rec.sat_type() != 2)) return std::nullopt;
    // The offset belongs to the group of the mode the daemon runs with: a select changed on the
    // page and not yet saved would put it in another group.
    const int mode = rec.sat_ch_mode(q.channel);
    const int group = mode_group(mode);
    if (q.code != mode || q.mode != mode || group == 0) return std::nullopt;
    sat::SatOmuBytes out = in.sat_user;
    const sat::SatRecord user = sat::sat_record(out, static_cast<std::size_t>(q.index));
    int v = 0;
    if (q.set) {
        if (mode == 4 || !in.image || status(*in.image, rec, q.index) != 0) return std::nullopt;
        const auto r = reading(*in.image, rec, q.index, q.channel, mode);
        if (!r) return std::nullopt;
        const InputWindow* window = mode == 5 ? &WINDOW_1_5V : mode == 6 ? &WINDOW_4_20MA : nullptr;
        if (window != nullptr && !window->holds(static_cast<float>(*r))) return std::nullopt;
        const long long next =
            static_cast<long long>(q.value) + user.sat_ch_offset(group, q.channel) - *r;
        if (next < INT16_LOW || next > INT16_HIGH) return std::nullopt;
        v = static_cast<int>(next);
    }
    user.set_sat_ch_offset(group, q.channel, v);
    return out;
}

bool serve_sat_offset(const SatOffsetRequest& request) {
    const os::Fd lock = os::lock_settings_file(sat::SAT_USER_OMU_PATH);
    if (!lock) return false;
    SatOffsetInput in;
    const auto sat_omu = sat::load_sat_omu();
    if (!sat_omu) return false;
    in.sat_omu = *sat_omu;
    switch (sat::load_settings_file(sat::SAT_USER_OMU_PATH, in.sat_user)) {
        case sat::Load::ok:
        case sat::Load::missing:
            break;
        default:
            return false;  // not its size: no partly empty file replaces it
    }
    if (request.set) {
        calibration::BoardDevice board;
        in.image = board.acquisition_image();
    }
    const auto out = apply_sat_offset(request, in);
    return out && write_file_atomic(sat::SAT_USER_OMU_PATH, *out);
}

}  // namespace omu::web
