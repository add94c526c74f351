// linear.cfg in both forms and the values of a save.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "linear/linear_cfg.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::linear;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores v with its most significant byte first, whatever the byte order of the host. The caller
// must leave room for four bytes at pos, as the vector's index is not checked.
void put_be(Bytes& b, std::size_t pos, std::uint32_t v) {
    b[pos] = static_cast<std::uint8_t>(v >> 24);
    b[pos + 1] = static_cast<std::uint8_t>(v >> 16);
    b[pos + 2] = static_cast<std::uint8_t>(v >> 8);
    b[pos + 3] = static_cast<std::uint8_t>(v);
}

// A file whose channel i has the range (i, 10 i + 1, -i, 0.5 i) and enable i % 3.
Bytes sample_file() {
    Bytes b(CFG_SIZE);
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        const float f = static_cast<float>(i);
        // bit_cast hands over the bit pattern of the float; a plain conversion would store 1.0 as
        // the integer 1 instead of 0x3F800000.
        put_be(b, 16 * i, std::bit_cast<std::uint32_t>(f));
        put_be(b, 16 * i + 4, std::bit_cast<std::uint32_t>(10 * f + 1));
        // For channel 0 this is -0.0, stored as 80 00 00 00. It compares equal to 0, but the byte
        // comparison after re-encoding passes only if its sign is kept.
        put_be(b, 16 * i + 8, std::bit_cast<std::uint32_t>(-f));
        put_be(b, 16 * i + 12, std::bit_cast<std::uint32_t>(0.5f * f));
        // The enables follow the 152 ranges of 16 bytes, at byte 2432. The remainder also gives 2,
        // which shows that a byte is kept as read and not reduced to 0 or 1.
        b[2432 + i] = static_cast<std::uint8_t>(i % 3);
    }
    return b;
}

// Must stay in step with the formulas in sample_file. The values are whole numbers or halves below
// 2000, exact in a float, so the tests can compare them with ==.
ChannelRange sample_range(std::size_t i) {
    const float f = static_cast<float>(i);
    return {f, 10 * f + 1, -f, 0.5f * f};
}

}  // namespace

TEST(LinearCfg, TheFileHoldsBigEndianFloatsThenOneEnableBytePerChannel) {
    const Bytes file = sample_file();
    // Channel 1: in_max 11.0 is 0x41300000, most significant byte first, at byte 20.
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), (Bytes{0x41, 0x30, 0x00, 0x00}));
    const LinearConfig c = decode_linear_cfg(file);
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        EXPECT_EQ(c.range[i], sample_range(i)) << i;
        EXPECT_EQ(c.ch_en[i], static_cast<int>(i % 3)) << i;
    }
    const CfgBytes again = encode_linear_cfg(c);
    EXPECT_EQ(Bytes(again.begin(), again.end()), file);

    // An enable is stored as its low byte.
    LinearConfig e;
    // 257 is 0x101, so its low byte is 1. The -1 becomes 0xFF, which decoding returns as 255: only
    // 0 to 255 survive a round trip.
    e.ch_en[5] = 257;
    e.ch_en[6] = -1;
    EXPECT_EQ(encode_linear_cfg(e)[2432 + 5], 1);
    EXPECT_EQ(encode_linear_cfg(e)[2432 + 6], 0xFF);
}

TEST(LinearCfg, NonFiniteValuesCountAsZero) {
    Bytes file(CFG_SIZE, 0xFF);    // NaN everywhere, enables 255
    put_be(file, 0, 0x7F800000);   // +inf
    put_be(file, 4, 0xFF800000);   // -inf
    put_be(file, 8, 0x7FC00000);   // quiet NaN
    put_be(file, 12, 0x3F800000);  // 1.0 stays
    const LinearConfig c = decode_linear_cfg(file);
    // Each value is replaced on its own, so the 1.0 survives beside three zeros. A NaN left in
    // place would fail here, since it equals nothing, not even itself.
    EXPECT_EQ(c.range[0], (ChannelRange{0, 0, 0, 1}));
    for (std::size_t i = 1; i < CHANNELS; ++i) EXPECT_EQ(c.range[i], ChannelRange{}) << i;
    EXPECT_EQ(c.ch_en[0], 255);  // not 1: not scaled
}

TEST(LinearCfg, TheOlderFormHoldsSixteenChannelsOfWholeNumbers) {
    // The 144 bytes are 16 channels of four 16-bit numbers, 8 bytes each, then 16 enable bytes
    // from 128. Channel 15 therefore starts at byte 120 and has its enable at 143.
    Bytes file(LEGACY_SIZE);
    // Channel 0: -100, 1000, 0, 100, enabled; channel 15: 4, 20, 0, 100.
    const std::vector<std::pair<std::size_t, std::uint16_t>> values = {
        {0, 0xFF9C}, {2, 1000}, {4, 0}, {6, 100}, {120, 4}, {122, 20}, {124, 0}, {126, 100}};
    // High byte first, as signed 16-bit numbers: 0xFF9C is 65436 - 65536 = -100.
    for (const auto& [pos, v] : values) {
        file[pos] = static_cast<std::uint8_t>(v >> 8);
        file[pos + 1] = static_cast<std::uint8_t>(v);
    }
    file[128] = 1;
    file[143] = 1;
    // The page's decoder chooses the form by length. In the larger form the first four bytes, FF
    // 9C 03 E8, would be a NaN and thus 0, not -100.
    const LinearConfig c = decode_page_cfg(file);
    EXPECT_EQ(c.range[0], (ChannelRange{-100, 1000, 0, 100}));
    EXPECT_EQ(c.range[15], (ChannelRange{4, 20, 0, 100}));
    EXPECT_EQ(c.ch_en[0], 1);
    EXPECT_EQ(c.ch_en[15], 1);
    for (std::size_t i = 16; i < CHANNELS; ++i) {
        EXPECT_EQ(c.range[i], ChannelRange{}) << i;
        EXPECT_EQ(c.ch_en[i], 0) << i;
    }
    // The run loop knows only the 2584-byte form: the same bytes mean something else there.
    EXPECT_NE(decode_linear_cfg(file).range[0], c.range[0]);

    // 145 bytes are the 2584-byte form for the page too.
    file.push_back(0);
    EXPECT_EQ(decode_page_cfg(file), decode_linear_cfg(file));
}

TEST(LinearCfg, EveryLengthFrom0To3000Bytes) {
    const Bytes full = sample_file();
    const test::TempDir dir;
    const std::string path = dir.file("linear.cfg");
    for (std::size_t n = 0; n <= 3000; ++n) {
        // Without the min, lengths beyond 2584 would move the iterator past the end of full.
        Bytes file(full.begin(), full.begin() + static_cast<long>(std::min(n, full.size())));
        file.resize(n, 0x7F);  // beyond 2584: ignored
        dir.write("linear.cfg", file);
        const LinearConfig run = read_linear_cfg(path);
        // ASSERT stops at the first bad length; with EXPECT one mistake could be reported for
        // thousands of lengths.
        ASSERT_EQ(run, decode_linear_cfg(file)) << n;
        for (std::size_t i = 0; i < CHANNELS; ++i) {
            const ChannelRange want = sample_range(i);
            const std::array<float, 4> got = {run.range[i].in_min, run.range[i].in_max,
                                              run.range[i].out_min, run.range[i].out_max};
            const std::array<float, 4> whole = {want.in_min, want.in_max, want.out_min,
                                                want.out_max};
            for (std::size_t k = 0; k < 4; ++k) {
                // The first byte after value k of channel i. For in_max of channel 1 it is 24: a
                // file of 24 bytes holds the value whole, one of 20 or fewer lacks it. Lengths 21
                // to 23 cut it, and then it only has to be finite.
                const std::size_t end = 16 * i + 4 * k + 4;
                ASSERT_TRUE(std::isfinite(got[k])) << n << " " << i;
                if (end <= n) {
                    ASSERT_EQ(got[k], whole[k]) << n << " " << i;
                } else if (end - 4 >= n) {
                    ASSERT_EQ(got[k], 0.0f) << n << " " << i;  // missing: 0
                }
            }
            // An enable is a single byte, so it is either present or missing, and a missing one
            // reads as 0.
            ASSERT_EQ(run.ch_en[i], 2432 + i < n ? static_cast<int>(i % 3) : 0) << n << " " << i;
        }
        const LinearConfig page = read_page_cfg(path);
        // Up to and including 144 bytes the page reads the older form, even when the file is cut
        // short; from 145 on it agrees with the run loop.
        ASSERT_EQ(page, n > LEGACY_SIZE ? run : decode_legacy_cfg(file)) << n;
        for (const auto& r : page.range)
            ASSERT_TRUE(std::isfinite(r.in_min) && std::isfinite(r.in_max) &&
                        std::isfinite(r.out_min) && std::isfinite(r.out_max))
                << n;
    }
    // No file: all ranges 0, every channel disabled.
    EXPECT_EQ(read_linear_cfg(dir.file("missing")), LinearConfig{});
    EXPECT_EQ(read_page_cfg(dir.file("missing")), LinearConfig{});
}

namespace {

// The values of a save as the page posts them: each between double quotes.
std::vector<std::string> quoted_save(const LinearConfig& c) {
    std::vector<std::string> v;
    char buf[64];
    for (const ChannelRange& r : c.range) {
        for (const float f : {r.in_min, r.in_max, r.out_min, r.out_max}) {
            // %g prints six significant digits, enough for the values used here, such as 10000 and
            // 100.25. A value needing more digits would not come back equal.
            std::snprintf(buf, sizeof buf, "\"%g\"", static_cast<double>(f));
            v.emplace_back(buf);
        }
    }
    // The enables come after all the ranges, so channel i's enable is value 608 + i.
    for (const int e : c.ch_en) v.push_back("\"" + std::to_string(e) + "\"");
    return v;
}

// The views point into the strings of values, which must stay alive until parsing is done; the
// returned config holds only numbers.
LinearConfig parse(const std::vector<std::string>& values) {
    const std::vector<std::string_view> views(values.begin(), values.end());
    return parse_save_values(views);
}

}  // namespace

TEST(LinearSaveValues, CountsOf0_5_760And2000Values) {
    EXPECT_EQ(parse({}), LinearConfig{});

    // Five values: channel 0's range and channel 1's in_min; no enable (value 608) yet.
    const LinearConfig five = parse({"1", "2", "3", "4", "5"});
    EXPECT_EQ(five.range[0], (ChannelRange{1, 2, 3, 4}));
    EXPECT_EQ(five.range[1], (ChannelRange{5, 0, 0, 0}));
    EXPECT_EQ(five.ch_en, (std::array<int, CHANNELS>{}));

    LinearConfig want;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        want.range[i] = {static_cast<float>(i), 10000, -0.5f, 100.25f};
        want.ch_en[i] = i % 2 == 0 ? 1 : 0;
    }
    std::vector<std::string> values = quoted_save(want);
    ASSERT_EQ(values.size(), SAVE_VALUES);
    EXPECT_EQ(parse(values), want);
    // Without their double quotes too, and 2000 values: those after the 760th are ignored.
    for (auto& v : values) v = v.substr(1, v.size() - 2);
    // Adds 1240 values of 7, which no channel expects, so one that overwrote a range or an enable
    // would be noticed.
    values.resize(2000, "7");
    EXPECT_EQ(parse(values), want);
}

TEST(LinearSaveValues, EachValueByTheLeadingNumberRule) {
    // One text with its two readings: as a float in a range and as an integer in an enable.
    struct Case {
        std::string text;
        float range;
        int enable;
    };
    // The integer reading stops at the first character that is not a digit, so 1e-3 gives 0.001 as
    // a range but 1 as an enable, and 1e39 gives 0 and 1. Leading spaces, a plus sign and trailing
    // letters do no harm.
    const std::vector<Case> cases = {
        {"", 0, 0},          {"\"\"", 0, 0},          {"1e39", 0, 1},  // beyond a float: 0
        {"-1e39", 0, -1},    {"-0", -0.0f, 0},        {"0x10", 0, 0},  // hexadecimal: 0
        {"nan", 0, 0},       {"inf", 0, 0},           {"-inf", 0, 0},  // not numbers
        {"12.5", 12.5f, 12}, {"\"12.5\"", 12.5f, 12}, {" 7abc", 7, 7},
        {"1e-3", 0.001f, 1}, {"+4.", 4, 4},           {"\"1", 1, 1},  // half-quoted
        {"257", 257, 257},   {"true", 0, 0},          {"-2.5", -2.5f, -2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> values(SAVE_VALUES, "0");
        // Value 30 of the list; the enable below is value 608 + 9 = 617. Both are set in one save,
        // so each case checks the two readings together.
        values[4 * 7 + 2] = c.text;         // out_min of channel 7
        values[4 * CHANNELS + 9] = c.text;  // enable of channel 9
        const LinearConfig got = parse(values);
        EXPECT_EQ(got.range[7].out_min, c.range) << c.text;
        // 0.0 and -0.0 compare equal, so only the sign bit shows that -0 keeps its sign and that
        // the overflowing -1e39 becomes a plain 0.
        EXPECT_EQ(std::signbit(got.range[7].out_min), std::signbit(c.range)) << c.text;
        EXPECT_EQ(got.ch_en[9], c.enable) << c.text;
    }
}
