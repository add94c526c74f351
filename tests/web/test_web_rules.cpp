// The calibration page's non-linearity rules: a New Rule read back through adc8's own loader and
// treatment publishes the multimeter's value; refusals change nothing.
#include <gtest/gtest.h>

#include "adc8/treatment.h"
#include "backend/rules.h"
#include "device/input_modes.h"
#include "os/byte_functions.h"
#include "temp_dir.h"

namespace omu::web {
namespace {

constexpr int SLOT = 0;
constexpr int CH = 2;
constexpr std::size_t N = SLOT * local::SLOT_CHANNELS + CH;

struct Channel {
    int mode = 1;
    int raw = 3000;  // the converter's count
    bool float_format = false;
    int user = 0;  // user offset of the channel's group
    int r0 = 0;    // present rule
    int d0 = 0;
};

RuleInput input_for(const Channel& ch) {
    RuleInput in;
    in.settings[local::ADC8_MODULES_SLAVES] = 0x42;
    in.settings[local::ADC8_CHANNEL_MODES + N] = static_cast<std::uint8_t>(ch.mode);
    in.float_format = ch.float_format;
    if (const auto t = rule_table(ch.mode)) {
        RuleFile& f = in.tables[static_cast<std::size_t>(*t)];
        f[4 * N] = signed_integer_to_byte_h(ch.r0);
        f[4 * N + 1] = signed_integer_to_byte_l(ch.r0);
        f[4 * N + 2] = signed_integer_to_byte_h(ch.d0);
        f[4 * N + 3] = signed_integer_to_byte_l(ch.d0);
    }
    if (const int g = mode_group(ch.mode); g != 0) {
        const std::size_t at = local::adc8_offset_pos(g, static_cast<int>(N));
        in.user[at] = signed_integer_to_byte_h(ch.user);
        in.user[at + 1] = signed_integer_to_byte_l(ch.user);
    }
    return in;
}

// What adc8 publishes for the channel with these tables, read from files as adc8 reads them.
Slot published(const RuleInput& in, const RuleFiles& tables, int raw) {
    test::TempDir dir;
    local::LocalFiles files;
    files.adc8cvg = dir.file("adc8cvg.omu");
    files.adc8cvp = dir.file("adc8cvp.omu");
    files.adc8ccc = dir.file("adc8ccc.omu");
    const std::array<std::string, 3> names = {"adc8cvg.omu", "adc8cvp.omu", "adc8ccc.omu"};
    for (std::size_t t = 0; t < 3; ++t)
        dir.write(names[t], std::vector<std::uint8_t>(tables[t].begin(), tables[t].end()));
    local::Calibration cal;
    EXPECT_EQ(local::read_calibration_vg(cal.vg, files), 1);
    EXPECT_EQ(local::read_calibration_vp(cal.vp, files), 1);
    EXPECT_EQ(local::read_calibration_cc(cal.cc, files), 1);
    local::Settings settings;
    settings.modules_slaves[0] = in.settings[local::ADC8_MODULES_SLAVES];
    const int mode = in.settings[local::ADC8_CHANNEL_MODES + N];
    settings.channels_sl_operating_mode[N] = static_cast<std::uint8_t>(mode);
    if (const int g = mode_group(mode); g != 0) {
        const std::size_t at = local::adc8_offset_pos(g, static_cast<int>(N));
        settings.channels_user_offset[N] = bytes_to_signed_integer(in.user[at], in.user[at + 1]);
    }
    local::FilterSettings filter;
    filter.lungh_array_media = 1;
    adc8::Treatment treatment(settings, filter, cal, {in.float_format, false});
    std::array<std::uint8_t, LOCAL_AREA_SIZE> cells{};
    cells[4 * N] = static_cast<std::uint8_t>(raw >> 8);
    cells[4 * N + 1] = static_cast<std::uint8_t>(raw & 0xFF);
    EXPECT_EQ(treatment.treath_data(cells), 1);
    Slot out{};
    std::copy_n(cells.begin() + 4 * N, SLOT_SIZE, out.begin());
    return out;
}

// The published value in the multimeter's unit (mV, hundredths of mA).
double in_unit(const Slot& cell, int mode, bool float_format) {
    if (!float_format) return slot_integer(cell);
    return slot_float(cell) * (mode == 2 || mode == 6 ? 100.0 : 1000.0);
}

RuleInput with_reading(const Channel& ch) {
    RuleInput in = input_for(ch);
    in.image.emplace();
    const Slot now = published(in, in.tables, ch.raw);
    std::copy(now.begin(), now.end(), in.image->begin() + local_slot_offset(SLOT, CH));
    return in;
}

RuleRequest new_rule_request(int value, std::optional<int> channel = CH) {
    RuleRequest r;
    r.op = RuleRequest::Op::new_rule;
    r.slot = SLOT;
    r.channel = channel;
    r.value = value;
    return r;
}

TEST(WebRules, NewRuleMakesTheChannelReadTheMultimetersValue) {
    struct Case {
        Channel ch;
        int multimeter;
    };
    const std::vector<Case> cases = {
        {{1, 3000, false, 0, 0, 0}, 4700},       // ±10 V, integer format
        {{1, 3500, true, 25, 0, 0}, 7000},       // a user offset stays added after the rule
        {{2, 2900, true, 0, 0, 0}, 800},         // ±20 mA, hundredths of mA
        {{3, 1500, false, -4, 1000, 10}, -600},  // a present rule is replaced, not stacked
        {{5, 3000, false, 0, 0, 0}, 4800},       // 1-5 V in its window
        {{6, 2700, true, 0, 0, 0}, 1200},        // 4-20 mA in its window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ch.mode);
        const RuleInput in = with_reading(c.ch);
        const auto after = apply_rule(new_rule_request(c.multimeter), in);
        ASSERT_TRUE(after);
        const Slot cell = published(in, *after, c.ch.raw);
        EXPECT_NEAR(in_unit(cell, c.ch.mode, c.ch.float_format), c.multimeter, 1.0);
        // Only the channel's table changed.
        for (std::size_t t = 0; t < 3; ++t) {
            if (t != static_cast<std::size_t>(*rule_table(c.ch.mode))) {
                EXPECT_EQ((*after)[t], in.tables[t]);
            }
        }
    }
}

TEST(WebRules, ChannelsWithoutAReadingToCorrectAreRefused) {
    const std::vector<Channel> refused = {
        {0, 3000, false, 0, 0, 0},  // disabled
        {4, 3000, false, 0, 0, 0},  // digital
        {7, 3000, false, 0, 0, 0},  // a divided mode
        {5, 2100, false, 0, 0, 0},  // 1-5 V below its window
        {3, 2048, true, 0, 0, 0},   // nothing to multiply
        {1, 3000, false, 0, 0, 5},  // a present rule with R = 0 cannot be undone
    };
    for (const Channel& ch : refused) {
        SCOPED_TRACE(ch.mode);
        EXPECT_FALSE(apply_rule(new_rule_request(1000), with_reading(ch)));
    }
    EXPECT_FALSE(apply_rule(new_rule_request(1000), input_for({})));  // no acquisition
    // A rule beyond 16 bits: a tiny reading asked to read far away.
    EXPECT_FALSE(apply_rule(new_rule_request(-32768), with_reading({1, 3000, false, 30000, 0, 0})));
}

TEST(WebRules, SlotRulesAndResets) {
    RuleInput in = with_reading({1, 3000, false, 0, 0, 0});
    // Slot A: channel 2 in ±10 V, channel 5 disabled (skipped by the slot's New Rule).
    const auto slot = apply_rule(new_rule_request(5000, std::nullopt), in);
    ASSERT_TRUE(slot);
    EXPECT_NE((*slot)[0], in.tables[0]);

    // A reset clears the channel's record in every table; a table reset only that table.
    RuleInput marked = in;
    for (RuleFile& f : marked.tables) f.fill(7);
    RuleRequest reset;
    reset.slot = SLOT;
    reset.channel = CH;
    const auto cleared = apply_rule(reset, marked);
    ASSERT_TRUE(cleared);
    for (const RuleFile& f : *cleared)
        for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], i / 4 == N ? 0 : 7) << i;
    RuleRequest table;
    table.op = RuleRequest::Op::reset_table;
    table.table = RuleTable::cc;
    const auto only_cc = apply_rule(table, marked);
    ASSERT_TRUE(only_cc);
    EXPECT_EQ((*only_cc)[2], RuleFile{});
    EXPECT_EQ((*only_cc)[0], marked.tables[0]);
}

TEST(WebRules, RequestFields) {
    const auto parse = [](const char* body) { return parse_rule_request(*parse_form(body)); };
    EXPECT_EQ(parse("op=reset_vp")->table, RuleTable::vp);
    const auto n = parse("op=new&slot=2&channel=7&value=-2000");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->op, RuleRequest::Op::new_rule);
    EXPECT_EQ(n->slot, 2);
    EXPECT_EQ(n->channel, 7);
    EXPECT_EQ(n->value, -2000);
    EXPECT_FALSE(parse("op=reset&slot=1")->channel);
    EXPECT_TRUE(parse("op=reset&slot=1&value=10000"));
    for (const char* bad :
         {"", "op=reset_vg&slot=0", "op=reset", "op=reset&slot=3", "op=reset&slot=0&channel=8",
          "op=new&slot=0&channel=1", "op=new&slot=0&value=40000", "op=new&slot=0&value=1e3",
          "op=new&slot=0&value=", "op=reset&slot=-0x1", "op=reset&slot=0&x=1", "op=drop&slot=0"})
        EXPECT_FALSE(parse(bad)) << bad;
}

}  // namespace
}  // namespace omu::web
