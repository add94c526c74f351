/*
 * Converts the configuration between file bytes, page values and LinearConfig. The decoders take
 * each byte through byte_at, so a short file needs no length check of its own. A save goes the
 * other way: parse_save_values fills a LinearConfig and encode_linear_cfg lays it out at the
 * offsets that decode_linear_cfg reads, so the two must change together.
 */
#include "linear/linear_cfg.h"

#include <bit>
#include <cmath>

#include "os/byte_functions.h"
#include "os/files.h"
#include "web/text.h"

namespace omu::linear {

namespace {

std::uint8_t byte_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return pos < bytes.size() ? bytes[pos] : std::uint8_t{0};
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

float float_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return finite_or_zero(bytes_to_float(byte_at(bytes, pos), byte_at(bytes, pos + 1),
                                         byte_at(bytes, pos + 2), byte_at(bytes, pos + 3)));
}

float legacy_at(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return static_cast<float>(
        bytes_to_signed_integer(byte_at(bytes, pos), byte_at(bytes, pos + 1)));
}

void put_float(CfgBytes& out, std::size_t pos, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    out[pos] = unsigned_32integer_to_byte_0(bits);
    out[pos + 1] = unsigned_32integer_to_byte_1(bits);
    out[pos + 2] = unsigned_32integer_to_byte_2(bits);
    out[pos + 3] = unsigned_32integer_to_byte_3(bits);
}

}  // namespace

// Channel 2, for example, has its range in bytes 32..47 and its enable in byte 2434.
LinearConfig decode_linear_cfg(std::span<const std::uint8_t> bytes) {
    LinearConfig c;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        c.range[i] = {float_at(bytes, 16 * i), float_at(bytes, 16 * i + 4),
                      float_at(bytes, 16 * i + 8), float_at(bytes, 16 * i + 12)};
        c.ch_en[i] = byte_at(bytes, CFG_ENABLES + i);
    }
    return c;
}

// Channel 2 has its range in bytes 16..23 and its enable in byte 130; channels 16..151 keep zero
// ranges and stay disabled.
LinearConfig decode_legacy_cfg(std::span<const std::uint8_t> bytes) {
    LinearConfig c;
    for (std::size_t i = 0; i < LEGACY_CHANNELS; ++i) {
        c.range[i] = {legacy_at(bytes, 8 * i), legacy_at(bytes, 8 * i + 2),
                      legacy_at(bytes, 8 * i + 4), legacy_at(bytes, 8 * i + 6)};
        c.ch_en[i] = byte_at(bytes, LEGACY_ENABLES + i);
    }
    return c;
}

// A file of 144 bytes is still the older form; one of 145 is the newer, its missing bytes read as
// 0.
LinearConfig decode_page_cfg(std::span<const std::uint8_t> bytes) {
    return bytes.size() > LEGACY_SIZE ? decode_linear_cfg(bytes) : decode_legacy_cfg(bytes);
}

CfgBytes encode_linear_cfg(const LinearConfig& config) {
    CfgBytes out{};
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        const ChannelRange& r = config.range[i];
        put_float(out, 16 * i, r.in_min);
        put_float(out, 16 * i + 4, r.in_max);
        put_float(out, 16 * i + 8, r.out_min);
        put_float(out, 16 * i + 12, r.out_max);
        // An enable of -1 is stored as 255, which is not 1, so the channel stays unscaled when
        // read back.
        out[CFG_ENABLES + i] = static_cast<std::uint8_t>(config.ch_en[i] & 0xFF);
    }
    return out;
}

LinearConfig read_linear_cfg(const std::string& path) {
    const auto bytes = read_file_prefix(path, CFG_SIZE);
    return bytes ? decode_linear_cfg(*bytes) : LinearConfig{};
}

LinearConfig read_page_cfg(const std::string& path) {
    const auto bytes = read_file_prefix(path, CFG_SIZE);
    return bytes ? decode_page_cfg(*bytes) : LinearConfig{};
}

LinearConfig parse_save_values(std::span<const std::string_view> values) {
    // A missing value gives an empty view instead of an access beyond the span.
    const auto value = [values](std::size_t n) {
        return n < values.size() ? unquoted(values[n]) : std::string_view{};
    };
    LinearConfig c;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        c.range[i] = {leading_float(value(4 * i)), leading_float(value(4 * i + 1)),
                      leading_float(value(4 * i + 2)), leading_float(value(4 * i + 3))};
        // The enables follow all 608 range values: channel 3 has its range in values 12..15 and
        // its enable in value 611.
        c.ch_en[i] = leading_int(std::string(value(4 * CHANNELS + i)));
    }
    return c;
}

}  // namespace omu::linear
