/*
 * Checks the byte helpers against fixed values for single bits, 16 and 32-bit integers, floats and
 * hex digits, and joins every signed 16-bit value back from its two halves.
 */
#include <gtest/gtest.h>

#include <array>

#include "os/byte_functions.h"

using namespace omu;

TEST(BitFlags, SetAndGet) {
    struct Case {
        unsigned char byte;
        int pos;
        unsigned char value;
        unsigned char expect;
    };
    // A position outside the byte changes nothing: 0x5A with position 9 stays 0x5A. Setting a bit
    // that is already set keeps it, as 0x08 with position 3 shows.
    for (const Case& c : {Case{0x00, 3, 1, 0x08}, Case{0x08, 3, 1, 0x08}, Case{0xFF, 7, 0, 0x7F},
                          Case{0x08, 3, 0, 0x00}, Case{0x00, 0, 1, 0x01}, Case{0x5A, 9, 1, 0x5A}}) {
        EXPECT_EQ(SetBitFlag(c.byte, c.pos, c.value), c.expect) << int(c.byte) << " " << c.pos;
    }
    EXPECT_EQ(GetBitFlag(0x80, 7), 1);
    EXPECT_EQ(GetBitFlag(0x80, 8), 0);
    EXPECT_EQ(GetBitFlag(0x80, -1), 0);
    EXPECT_EQ(GetBitFlag(0x01, 0), 1);
    EXPECT_EQ(GetBitFlag(0xFE, 0), 0);
}

TEST(Integers, SignedSixteenBitSplitAndJoin) {
    EXPECT_EQ(signed_integer_to_byte_h(-1), 0xFF);
    EXPECT_EQ(signed_integer_to_byte_l(-1), 0xFF);
    // In two's complement -300 is 0xFED4. Read as unsigned that is 254 * 256 + 212 = 65236, and
    // 65236 - 65536 gives -300 again.
    EXPECT_EQ(signed_integer_to_byte_h(-300), 0xFE);
    EXPECT_EQ(signed_integer_to_byte_l(-300), 0xD4);
    EXPECT_EQ(bytes_to_signed_integer(0xFE, 0xD4), -300);
    EXPECT_EQ(bytes_to_unsigned_integer(0xFE, 0xD4), 65236);
    EXPECT_EQ(bytes_to_signed_integer(0x7F, 0xFF), 32767);
    EXPECT_EQ(bytes_to_signed_integer(0x80, 0x00), -32768);
    for (int v = -32768; v <= 32767; ++v) {
        ASSERT_EQ(bytes_to_signed_integer(signed_integer_to_byte_h(v), signed_integer_to_byte_l(v)),
                  v);
    }
    // Out of range: the device's arithmetic, cut to 8 bits.
    EXPECT_EQ(signed_integer_to_byte_h(70000), (70000 / 256) & 0xFF);
    EXPECT_EQ(signed_integer_to_byte_l(70000), 70000 % 256);
}

TEST(Integers, ThirtyTwoBit) {
    const unsigned v = 0x12345678;
    EXPECT_EQ(unsigned_32integer_to_byte_0(v), 0x12);
    EXPECT_EQ(unsigned_32integer_to_byte_1(v), 0x34);
    EXPECT_EQ(unsigned_32integer_to_byte_2(v), 0x56);
    EXPECT_EQ(unsigned_32integer_to_byte_3(v), 0x78);
    EXPECT_EQ(bytes_to_unsigned_long_integer(0x12, 0x34, 0x56, 0x78), 0x12345678u);
    EXPECT_EQ(bytes_to_signed_long_integer(0xFF, 0xFF, 0xFF, 0xFE), -2);
}

TEST(Floats, BitPatterns) {
    EXPECT_EQ(bytes_to_float(0x3F, 0x80, 0x00, 0x00), 1.0f);
    EXPECT_EQ(bytes_to_float(0xC1, 0x48, 0x00, 0x00), -12.5f);
    std::array<unsigned char, 4> b{};
    EXPECT_EQ(float_to_bytes(b.data(), 1.0f), b.data());
    // The bytes come out lowest first, the reverse of the order bytes_to_float takes, so they
    // cannot be passed back to it in index order.
    EXPECT_EQ(b, (std::array<unsigned char, 4>{0x00, 0x00, 0x80, 0x3F}));
}

TEST(HexDigits, OnlyUpperCaseAndDigits) {
    EXPECT_EQ(char_to_hex_h('0'), 0x00);
    EXPECT_EQ(char_to_hex_h('9'), 0x90);
    EXPECT_EQ(char_to_hex_h('A'), 0xA0);
    EXPECT_EQ(char_to_hex_h('F'), 0xF0);
    // A character that is not accepted gives 0, just as '0' does, so the result alone cannot tell
    // the two apart.
    EXPECT_EQ(char_to_hex_h('a'), 0);
    EXPECT_EQ(char_to_hex_l('G'), 0);
    EXPECT_EQ(char_to_hex_l('f'), 0);
    EXPECT_EQ(char_to_hex_h('3') + char_to_hex_l('C'), 0x3C);
}
