// The rescaling, the channels it applies to and the pass of the run loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "fakes.h"
#include "linear/run_loop.h"
#include "linear/scaling.h"

using namespace omu;
using namespace omu::linear;

namespace {

TEST(LinearScale, ThePartsCases) {
    struct Case {
        ChannelRange range;
        float x;
        float y;
    };
    const std::vector<Case> cases = {
        {{0, 10000, 0, 100}, 5000, 50},
        {{0, 10000, 0, 100}, 12000, 120},  // not clamped
        {{0, 10000, 0, 100}, -2000, -20},
        {{4, 20, 0, 100}, 12, 50},  // 4-20 mA to percent
        {{4, 20, 0, 100}, 0, -25},
        {{0, 10, 100, 0}, 2.5f, 75},  // a falling output range
        {{0, 10, 5, 5}, 3, 5},        // out_min = out_max: always out_min
        {{0, 10, 5, 5}, -1e6f, 5},
        {{0, 10, 5, 5}, 0, 5},
        {{7, 7, 0, 100}, 123.5f, 123.5f},  // in_min = in_max: passed through
        {{7, 7, 3, 3}, -4, -4},
        {{0, 0, 0, 0}, 42, 42},  // the zero configuration
    };
    for (const Case& c : cases) {
        const float y = scale(c.x, c.range);
        EXPECT_TRUE(std::isfinite(y)) << c.x;
        EXPECT_FLOAT_EQ(y, c.y) << c.range.in_min << ".." << c.range.in_max << " -> "
                                << c.range.out_min << ".." << c.range.out_max << " x " << c.x;
    }
    // Single precision in the plug-in's order: the unit first, then the division by it.
    const ChannelRange r{0.1f, 0.7f, 0, 3};
    const float unit = (0.7f - 0.1f) / 3.0f;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(scale(0.3f, r)),
              std::bit_cast<std::uint32_t>((0.3f - 0.1f) / unit + 0.0f));
}

// adc8.omu with the hardware ids and modes given; sat.omu records by satellite.
local::Adc8OmuBytes adc8(std::array<std::uint8_t, 3> ids, std::array<std::uint8_t, 24> modes) {
    local::Adc8OmuBytes f{};
    const local::Adc8Record r{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(f)};
    for (int s = 0; s < 3; ++s) r.set_hardware_id(s, ids[static_cast<std::size_t>(s)]);
    for (int n = 0; n < 24; ++n) r.set_channel_mode(n, modes[static_cast<std::size_t>(n)]);
    return f;
}

struct Sat {
    std::size_t s;
    std::uint8_t id;
    std::uint8_t type;
    std::uint8_t float_flag;
    std::uint8_t mode = 1;  // of every channel
};
sat::SatOmuBytes sat_omu(const std::vector<Sat>& sats) {
    sat::SatOmuBytes f{};
    for (const Sat& s : sats) {
        const sat::SatRecord r = sat::sat_record(f, s.s);
        r.set_sat_id(s.id);
        r.set_sat_type(s.type);
        r.set_sat_float_array(s.float_flag);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, s.mode);
    }
    return f;
}

Image pattern() {
    Image img;
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return img;
}

void put_float(Image& img, std::size_t offset, float v) {
    const Slot s = float_slot(v);
    std::copy(s.begin(), s.end(), img.begin() + static_cast<long>(offset));
}
void put_int(Image& img, std::size_t offset, int v) {
    img[offset] = signed_integer_to_byte_h(v);
    img[offset + 1] = signed_integer_to_byte_l(v);
}

constexpr ChannelRange PERCENT{0, 10000, 0, 100};

TEST(LinearScalePlan, ScalesEnabledChannelsOnlyAndLeavesEveryOtherByte) {
    std::array<std::uint8_t, 24> modes{};
    modes.fill(1);
    modes[2] = 0;                                  // slot A channel 2 off
    const auto settings = adc8({7, 0, 0}, modes);  // slot B has no card, but modes set
    const auto sats = sat_omu({{0, 1, 1, 1},       // AI, float layout
                               {1, 2, 2, 0},       // PT100, integer layout
                               {2, 3, 3, 0},       // relay
                               {3, 0, 1, 1},       // no satellite
                               {4, 5, 1, 2},       // float flag 2: float, as the server reads it
                               {5, 6, 1, 1, 0}});  // every channel off
    const Modules modules = modules_of(settings, sats, 1);

    LinearConfig config;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        config.range[i] = PERCENT;
        config.ch_en[i] = 1;
    }
    config.ch_en[1] = 0;  // slot A channel 1 disabled
    config.ch_en[3] = 2;  // only exactly 1 enables
    const ScalePlan plan(config, modules);

    // Inputs in every channel: 5000 in the float layout, 12000 in the integer layout of
    // satellites 2 and 3 (the relay's state bytes are whatever they are).
    const auto integer_block = [](std::size_t i) { return i >= 32 && i < 48; };
    Image in = pattern();
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        if (integer_block(i))
            put_int(in, image_offset(i), 12000);
        else
            put_float(in, image_offset(i), 5000);
    }
    put_float(in, sat_block_offset(0), 1.0f);  // status: communication error

    Image out = in;
    plan.apply(out);

    // Scaled: slot A but channels 1 (disabled), 2 (mode 0) and 3 (enable 2), slots B and C, the
    // AI and PT100 satellites 1 and 2 and satellite 5. Not: the relay (40..47), the satellites
    // that are not there (48..55, 72..) and the one whose channels are off (64..71).
    const auto scaled = [](std::size_t i) {
        return (i < 24 && i != 1 && i != 2 && i != 3) || (i >= 24 && i < 40) || (i >= 56 && i < 64);
    };
    Image want = in;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        if (!scaled(i)) continue;
        if (integer_block(i))
            put_int(want, image_offset(i), 120);  // bytes 2 and 3 of the slot stay
        else
            put_float(want, image_offset(i), 50);
    }
    // So do the status words and the bytes outside both areas.
    for (std::size_t b = 0; b < IMAGE_SIZE; ++b) EXPECT_EQ(out[b], want[b]) << "byte " << b;
    // Every enabled channel of slots A..C with its mode set, AI 1, PT100 2 and satellite 5.
    EXPECT_EQ(plan.size(), 21u + 3 * 8);

    for (std::size_t i = 0; i < CHANNELS; ++i)
        EXPECT_EQ(is_scaled(config, modules, i), scaled(i)) << i;
}

TEST(LinearScalePlan, IntegerLayoutRoundsHalfAwayFromZeroAndWraps) {
    std::array<std::uint8_t, 24> modes{};
    modes.fill(1);
    const Modules modules = modules_of(adc8({7, 7, 7}, modes), std::nullopt, 0);
    LinearConfig config;
    config.range[0] = {0, 2, 0, 1};  // x / 2
    config.range[1] = {0, 2, 0, 1};
    config.range[2] = {0, 1, 0, 10000};  // x * 10000
    config.range[3] = {0, 1, 0, 10000};
    config.range[4] = {0, 3, 0, 1};  // x / 3
    for (std::size_t i = 0; i < 5; ++i) config.ch_en[i] = 1;
    Image img = pattern();
    put_int(img, image_offset(0), 5);   // 2.5
    put_int(img, image_offset(1), -5);  // -2.5
    put_int(img, image_offset(2), 4);   // 40000
    put_int(img, image_offset(3), -4);  // -40000
    put_int(img, image_offset(4), 1);   // 0.333
    const Image before = img;
    ScalePlan(config, modules).apply(img);
    const auto bytes = [&img](std::size_t i) {
        return std::array<std::uint8_t, 4>{img[image_offset(i)], img[image_offset(i) + 1],
                                           img[image_offset(i) + 2], img[image_offset(i) + 3]};
    };
    const auto tail = [&before](std::size_t i, std::uint8_t h, std::uint8_t l) {
        return std::array<std::uint8_t, 4>{h, l, before[image_offset(i) + 2],
                                           before[image_offset(i) + 3]};
    };
    EXPECT_EQ(bytes(0), tail(0, 0x00, 0x03));
    EXPECT_EQ(bytes(1), tail(1, 0xFF, 0xFD));
    EXPECT_EQ(bytes(2), tail(2, 0x9C, 0x40));  // -25536
    EXPECT_EQ(bytes(3), tail(3, 0x63, 0xC0));  // 25536
    EXPECT_EQ(bytes(4), tail(4, 0x00, 0x00));
}

TEST(LinearScalePlan, NothingIsScaledWithoutTheSettingsFiles) {
    LinearConfig config;
    for (std::size_t i = 0; i < CHANNELS; ++i) {
        config.range[i] = PERCENT;
        config.ch_en[i] = 1;
    }
    const ScalePlan plan(config, modules_of(std::nullopt, std::nullopt, 1));
    EXPECT_EQ(plan.size(), 0u);
    Image img = pattern();
    const Image before = img;
    plan.apply(img);
    EXPECT_EQ(img, before);
}

// The images of a pass: what the loop reads and what it writes, in order.
class FakeImages final : public Images {
  public:
    void memory_refreshT(std::span<std::uint8_t, IMAGE_SIZE> data_array) override {
        calls.emplace_back("refresh");
        std::copy(acquisition.begin(), acquisition.end(), data_array.begin());
    }
    void update_shared_memory(std::span<const std::uint8_t, IMAGE_SIZE> data_array) override {
        calls.emplace_back("update");
        std::copy(data_array.begin(), data_array.end(), server.begin());
    }
    Image acquisition = pattern();
    Image server{};
    std::vector<std::string> calls;
};

TEST(LinearLoop, EachPassCopiesScalesPublishesAndPauses) {
    std::array<std::uint8_t, 24> modes{};
    modes[0] = 1;
    LinearConfig config;
    config.range[0] = PERCENT;
    config.ch_en[0] = 1;
    FakeImages images;
    test::FakeClock clock;
    Loop loop(images, clock, ScalePlan(config, modules_of(adc8({7, 0, 0}, modes), {}, 1)));

    put_float(images.acquisition, image_offset(0), 5000);
    loop.run_once();
    Image want = images.acquisition;
    put_float(want, image_offset(0), 50);
    EXPECT_EQ(images.server, want);
    EXPECT_EQ(images.calls, (std::vector<std::string>{"refresh", "update"}));
    EXPECT_EQ(clock.slept_us, 2000u);

    // The next pass takes the image anew: nothing is kept from the one before.
    put_float(images.acquisition, image_offset(0), 12000);
    images.acquisition[1999] ^= 0xFF;
    loop.run_once();
    put_float(want, image_offset(0), 120);
    want[1999] = images.acquisition[1999];
    EXPECT_EQ(images.server, want);
    EXPECT_EQ(clock.slept_us, 4000u);
}

TEST(LinearLoop, TheStartPrintsTheConfigurationWithoutLineFeeds) {
    LinearConfig config;
    config.range[0] = {0, 10000, -1.5f, 100};
    config.ch_en[0] = 1;
    config.ch_en[151] = 255;
    const std::string report = configuration_report(config);
    EXPECT_TRUE(
        report.starts_with("InMin 0.000000 InMax 10000.000000 OutMin -1.500000 OutMax "
                           "100.000000 InMin 0.000000 InMax 0.000000 "))
        << report.substr(0, 200);
    EXPECT_NE(report.find("OutMax 0.000000 Ch_en0 1 Ch_en1 0 "), std::string::npos);
    EXPECT_TRUE(report.ends_with("Ch_en150 0 Ch_en151 255 "));
    EXPECT_EQ(report.find('\n'), std::string::npos);
}

}  // namespace
