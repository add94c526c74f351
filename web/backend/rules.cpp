#include "backend/rules.h"

#include <cmath>
#include <limits>

#include "calibration/calibrate.h"
#include "device/input_modes.h"
#include "os/byte_functions.h"
#include "os/file_lock.h"
#include "os/files.h"

namespace omu::web {
namespace {

constexpr int INT16_LOW = std::numeric_limits<std::int16_t>::min();
constexpr int INT16_HIGH = std::numeric_limits<std::int16_t>::max();

int get16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes_to_signed_integer(bytes[at], bytes[at + 1]);
}
void set16(std::span<std::uint8_t> bytes, std::size_t at, int v) {
    bytes[at] = signed_integer_to_byte_h(v);
    bytes[at + 1] = signed_integer_to_byte_l(v);
}

void clear_record(RuleFiles& files, std::size_t n) {
    for (RuleFile& f : files) std::fill_n(f.begin() + 4 * n, 4, std::uint8_t{0});
}

// Modes whose value is the corrected one as adc8 publishes it (the digital and the divided
// modes take no New Rule).
bool takes_new_rule(int mode) {
    return mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 6;
}

bool new_rule(RuleFiles& files, const RuleInput& in, int slot, int channel, int value) {
    const std::size_t n =
        static_cast<std::size_t>(slot) * local::SLOT_CHANNELS + static_cast<std::size_t>(channel);
    const int mode = in.settings[local::ADC8_CHANNEL_MODES + n];
    if (!in.image || !takes_new_rule(mode)) return false;
    const int code = calibration::mapped_code(mode);
    const auto reading =
        calibration::channel_reading(*in.image, slot, channel, code, in.float_format);
    if (!reading ||
        !calibration::reading_in_window(*in.image, slot, channel, mode, in.float_format))
        return false;
    const int user = get16(in.user, local::adc8_offset_pos(mode_group(mode), static_cast<int>(n)));
    RuleFile& table = files[static_cast<std::size_t>(*rule_table(mode))];
    const int r0 = get16(table, 4 * n);
    const int d0 = get16(table, 4 * n + 2);
    // The value before the correction: the present rule multiplied it by R/(R - D).
    double y = static_cast<double>(*reading) - user;
    if (r0 != d0) {
        if (r0 == 0) return false;
        y = y * (r0 - d0) / r0;
    }
    const long long base = std::llround(y);
    const long long rif = static_cast<long long>(value) - user;
    const long long dev = rif - base;
    if (base == 0 || rif < INT16_LOW || rif > INT16_HIGH || dev < INT16_LOW || dev > INT16_HIGH)
        return false;
    set16(table, 4 * n, static_cast<int>(rif));
    set16(table, 4 * n + 2, static_cast<int>(dev));
    return true;
}

}  // namespace

std::optional<RuleTable> rule_table(int mode) {
    switch (mode) {
        case 1:
        case 4:
        case 5:
            return RuleTable::vg;
        case 2:
        case 6:
            return RuleTable::cc;
        case 3:
        case 7:
        case 8:
        case 9:
        case 10:
            return RuleTable::vp;
        default:
            return std::nullopt;
    }
}

std::optional<RuleRequest> parse_rule_request(const Fields& fields) {
    const auto op = field(fields, "op");
    if (!op) return std::nullopt;
    RuleRequest r;
    static constexpr std::array<std::pair<std::string_view, RuleTable>, 3> TABLES = {
        {{"reset_vg", RuleTable::vg}, {"reset_vp", RuleTable::vp}, {"reset_cc", RuleTable::cc}}};
    for (const auto& [name, table] : TABLES) {
        if (*op != name) continue;
        if (fields.size() != 1) return std::nullopt;
        r.op = RuleRequest::Op::reset_table;
        r.table = table;
        return r;
    }
    if (*op != "reset" && *op != "new") return std::nullopt;
    r.op = *op == "new" ? RuleRequest::Op::new_rule : RuleRequest::Op::reset;
    const auto slot = field_number(fields, "slot", 0, static_cast<int>(local::SLOTS) - 1);
    if (!slot) return std::nullopt;
    r.slot = *slot;
    if (field(fields, "channel")) {
        r.channel = field_number(fields, "channel", 0, static_cast<int>(local::SLOT_CHANNELS) - 1);
        if (!r.channel) return std::nullopt;
    }
    std::size_t expected = 2 + (r.channel ? 1 : 0);
    if (r.op == RuleRequest::Op::new_rule) {
        const auto value = field_number(fields, "value", INT16_LOW, INT16_HIGH);
        if (!value) return std::nullopt;
        r.value = *value;
        ++expected;
    } else if (field(fields, "value")) {
        // The Slot Reset Rule button sends the multimeter's field as well; it is not used.
        ++expected;
    }
    if (fields.size() != expected) return std::nullopt;
    return r;
}

std::optional<RuleFiles> apply_rule(const RuleRequest& request, const RuleInput& in) {
    RuleFiles out = in.tables;
    if (request.op == RuleRequest::Op::reset_table) {
        out[static_cast<std::size_t>(request.table)].fill(0);
        return out;
    }
    const int first = request.channel.value_or(0);
    const int last = request.channel.value_or(static_cast<int>(local::SLOT_CHANNELS) - 1);
    bool changed = false;
    for (int c = first; c <= last; ++c) {
        const std::size_t n = static_cast<std::size_t>(request.slot) * local::SLOT_CHANNELS +
                              static_cast<std::size_t>(c);
        if (request.op == RuleRequest::Op::reset) {
            clear_record(out, n);
            changed = true;
            continue;
        }
        const int mode = in.settings[local::ADC8_CHANNEL_MODES + n];
        // A slot's New Rule passes over the channels that take none; a failing one refuses all.
        if (!request.channel && !takes_new_rule(mode)) continue;
        if (!new_rule(out, in, request.slot, c, request.value)) return std::nullopt;
        changed = true;
    }
    if (!changed) return std::nullopt;
    return out;
}

RuleFile read_rule_file(const std::string& path) {
    RuleFile file{};
    const auto bytes = read_file_prefix(path, file.size());
    if (bytes && bytes->size() == file.size())
        std::copy(bytes->begin(), bytes->end(), file.begin());
    return file;
}

bool serve_rule(const RuleRequest& request) {
    // Always in the same order, so that two requests cannot each wait for the other's lock.
    std::array<os::Fd, 3> locks;
    for (std::size_t t = 0; t < locks.size(); ++t) {
        locks[t] = os::lock_settings_file(RULE_PATHS[t]);
        if (!locks[t]) return false;
    }
    RuleInput in;
    for (std::size_t t = 0; t < in.tables.size(); ++t) in.tables[t] = read_rule_file(RULE_PATHS[t]);
    if (request.op == RuleRequest::Op::new_rule) {
        const auto settings = local::load_adc8_omu(local::SizeRule::exact);
        if (!settings) return false;
        in.settings = *settings;
        // A missing user file means no user offsets, as adc8 takes it.
        if (const auto user = read_file_prefix(local::ADC8_USER_PATH, in.user.size()))
            std::copy(user->begin(), user->end(), in.user.begin());
        in.float_format = is_float_enabled() != 0;
        calibration::BoardDevice board;
        in.image = board.acquisition_image();
    }
    const auto out = apply_rule(request, in);
    if (!out) return false;
    for (std::size_t t = 0; t < out->size(); ++t)
        if ((*out)[t] != in.tables[t] && !write_file_atomic(RULE_PATHS[t], (*out)[t])) return false;
    return true;
}

}  // namespace omu::web
