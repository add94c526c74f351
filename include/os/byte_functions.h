// Byte codecs and bit flags shared by every program of the device.
//
// Multi-byte integers are split and joined most significant byte first. float_to_bytes is the
// one exception: it writes the processor's native order and each caller places the four bytes
// as its format requires.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace omu {

constexpr int GetBitFlag(unsigned char byte, int position) {
    if (position < 0 || position > 7) return 0;
    return static_cast<unsigned char>(byte << (7 - position)) >> 7;
}

constexpr unsigned char SetBitFlag(unsigned char byte, int position, unsigned char value) {
    constexpr unsigned char masks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    if (position < 0 || position > 7) return byte;
    if (GetBitFlag(byte, position) == value) return byte;
    return static_cast<unsigned char>(byte ^ masks[position]);
}

constexpr unsigned char unsigned_32integer_to_byte_0(unsigned int v) {
    return static_cast<unsigned char>(v >> 24);
}
constexpr unsigned char unsigned_32integer_to_byte_1(unsigned int v) {
    return static_cast<unsigned char>(v >> 16);
}
constexpr unsigned char unsigned_32integer_to_byte_2(unsigned int v) {
    return static_cast<unsigned char>(v >> 8);
}
constexpr unsigned char unsigned_32integer_to_byte_3(unsigned int v) {
    return static_cast<unsigned char>(v);
}

// Values outside -32768..32767 keep the device's arithmetic: negative values are lifted by 65536
// once, then divided (truncating) and cut to 8 bits.
constexpr unsigned char signed_integer_to_byte_h(int value) {
    long long v = value;
    if (v < 0) v += 65536;
    return static_cast<unsigned char>((v / 256) & 0xFF);
}

constexpr unsigned char signed_integer_to_byte_l(int value) {
    long long v = value;
    if (v < 0) v += 65536;
    return static_cast<unsigned char>((v % 256) & 0xFF);
}

constexpr int bytes_to_unsigned_integer(unsigned char H, unsigned char L) {
    return H * 256 + L;
}

constexpr int bytes_to_signed_integer(unsigned char H, unsigned char L) {
    const int v = H * 256 + L;
    return v > 32767 ? v - 65536 : v;
}

constexpr std::uint32_t bytes_to_unsigned_long_integer(unsigned char HH, unsigned char HL,
                                                       unsigned char LH, unsigned char LL) {
    return (std::uint32_t{HH} << 24) | (std::uint32_t{HL} << 16) | (std::uint32_t{LH} << 8) |
           std::uint32_t{LL};
}

constexpr std::int32_t bytes_to_signed_long_integer(unsigned char HH, unsigned char HL,
                                                    unsigned char LH, unsigned char LL) {
    return std::bit_cast<std::int32_t>(bytes_to_unsigned_long_integer(HH, HL, LH, LL));
}

constexpr float bytes_to_float(unsigned char HH, unsigned char HL, unsigned char LH,
                               unsigned char LL) {
    return std::bit_cast<float>(bytes_to_unsigned_long_integer(HH, HL, LH, LL));
}

inline unsigned char* float_to_bytes(unsigned char* float_conv, float value) {
    std::memcpy(float_conv, &value, sizeof value);
    return float_conv;
}

constexpr int char_to_hex_l(char H) {
    if (H >= '0' && H <= '9') return H - '0';
    if (H >= 'A' && H <= 'F') return H - 'A' + 10;
    return 0;
}

constexpr int char_to_hex_h(char H) {
    return char_to_hex_l(H) << 4;
}

}  // namespace omu
