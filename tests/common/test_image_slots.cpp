/*
 * Pins the byte offsets of the shared memory image, the layout of a four-byte value slot and the
 * reading of the float_enabled file. Expected bytes and offsets are mostly written as literals, so
 * a changed layout cannot pass by changing both sides.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>

#include "device/shared_memory.h"
#include "temp_dir.h"

using namespace omu;

TEST(ImageLayout, Offsets) {
    EXPECT_EQ(local_slot_offset(0, 0), 12u);
    // 12 + 2 * 32 + 7 * 4 = 104; with its four bytes this slot ends at 108, where the first
    // satellite block starts.
    EXPECT_EQ(local_slot_offset(2, 7), 12u + 64 + 28);
    EXPECT_EQ(sat_block_offset(0), 108u);
    EXPECT_EQ(sat_block_offset(15), 108u + 36 * 15);
    // Block 1 starts at 108 + 36 = 144, so its channel 0 lies four bytes into the block.
    EXPECT_EQ(sat_channel_offset(1, 0), 148u);
    EXPECT_LE(sat_block_offset(15) + SAT_BLOCK_SIZE, 684u);
}

TEST(ValueSlots, FloatLayout) {
    // 12.5f is 0x41480000: the low 16-bit word comes first, and each word has its high byte first.
    EXPECT_EQ(float_slot(12.5f), (Slot{0x00, 0x00, 0x41, 0x48}));
    EXPECT_EQ(float_slot(1.0f), (Slot{0x00, 0x00, 0x3F, 0x80}));
    const Slot s = float_slot(-3.25f);
    EXPECT_EQ(slot_float(s), -3.25f);
    // Status 1 as a native float and as a native integer.
    EXPECT_EQ(slot_from_native(std::bit_cast<std::uint32_t>(1.0f)), (Slot{0x00, 0x00, 0x3F, 0x80}));
    EXPECT_EQ(slot_from_native(1), (Slot{0x00, 0x01, 0x00, 0x00}));
}

TEST(ValueSlots, IntegerLayoutRoundsHalfAwayFromZero) {
    struct Case {
        double value;
        std::uint8_t h, l;
    };
    // Halves move away from zero: 12.5 becomes 13 (0x000D) and -12.5 becomes -13 (0xFFF3).
    for (const Case& c : {Case{12.5, 0x00, 0x0D}, Case{-12.5, 0xFF, 0xF3}, Case{0.49, 0, 0},
                          Case{-0.5, 0xFF, 0xFF}, Case{32767.4, 0x7F, 0xFF}}) {
        Slot s{0, 0, 0xAA, 0xBB};
        put_integer_slot(s, c.value);
        EXPECT_EQ(s, (Slot{c.h, c.l, 0xAA, 0xBB})) << c.value;  // bytes 2, 3 untouched
    }
    Slot s{0xFF, 0xF3, 0, 0};
    EXPECT_EQ(slot_integer(s), -13);
    // No undefined conversion for values no slot can hold.
    EXPECT_EQ(round_half_away(1e30), std::numeric_limits<int>::max());
    EXPECT_EQ(round_half_away(-1e30), std::numeric_limits<int>::min());
}

TEST(FloatEnabled, FileRules) {
    test::TempDir dir;
    const auto path = dir.file("float_enabled");
    EXPECT_EQ(is_float_enabled(path.c_str()), 1);  // missing
    // A leading number counts and the text after it is ignored. Twelve digits ending in 1 give 0,
    // so the digits are not all taken as one number.
    for (const auto& [text, expect] : {std::pair{"0", 0},
                                       {"1\n", 1},
                                       {"  7x", 7},
                                       {"abc", 0},
                                       {"000000000001", 0},
                                       {"-2", -2}}) {
        dir.write("float_enabled", std::string(text));
        EXPECT_EQ(is_float_enabled(path.c_str()), expect) << text;
    }
}
