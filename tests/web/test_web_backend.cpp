// The web backends' request handling: form fields, the plug-in runner's command line, the panel
// bridge's refusals, the local save's files and the reload's choice of daemons.
#include <gtest/gtest.h>

#include "backend/local_save.h"
#include "backend/reload.h"
#include "backend/request.h"
#include "backend/sat_offset.h"
#include "sat_cfg_files.h"
#include "temp_dir.h"

namespace omu::web {
namespace {

TEST(WebRequest, FormFieldsAndJavaScriptEscapes) {
    // A repeated name keeps its values in order, a plus sign decodes to a space, and the empty
    // pair between the two ampersands does not fail the parse. A name with nothing after its
    // equals sign is a field with an empty value.
    const auto f = parse_form("w=0&w=new_1&cmd=%20-s%20%22a%20b%22&x=1+2&&empty=");
    ASSERT_TRUE(f);
    EXPECT_EQ(fields_named(*f, "w"), (std::vector<std::string>{"0", "new_1"}));
    EXPECT_EQ(field(*f, "cmd"), " -s \"a b\"");
    EXPECT_EQ(field(*f, "x"), "1 2");
    EXPECT_EQ(field(*f, "empty"), "");
    // A cut escape, a non-hex one and an encoded NUL each make the parser return no fields at all,
    // not a shortened list.
    for (const char* bad : {"a=%2", "a=%zz", "a=%00"}) EXPECT_FALSE(parse_form(bad)) << bad;

    // escape() of the pages' command: %XX and %uXXXX, a lone surrogate or a NUL refused.
    EXPECT_EQ(js_unescape("%20-s%20%22%u00e9%22"), " -s \"\xc3\xa9\"");
    // The two halves of a surrogate pair join into one code point: 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, which is four bytes in UTF-8.
    EXPECT_EQ(js_unescape("%ud83d%ude00"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(js_unescape("100%"), "100%");
    // Unlike the form decoder, js_unescape keeps an incomplete escape as text: %u12 lacks four hex
    // digits and %4 lacks one, while the %41 between them still becomes A.
    EXPECT_EQ(js_unescape("%u12%41%4"), "%u12A%4");
    for (const char* bad : {"%ud83d", "%ude00", "%00", "%u0000"}) EXPECT_FALSE(js_unescape(bad));
}

// The relay page has no field for the outputs' status type and sends zeros: a save keeps what the
// satellite's file holds, read through the real configuration reader.
TEST(WebRequest, RelaySavesKeepTheStoredStatusType) {
    const test::TempDir dir;
    ASSERT_TRUE(test::write_relay_cfg(dir.path(), 4, test::disabled_relay_channels()));
    const std::string file = "sat_4_3.cfg";
    std::string text = dir.read(file);
    const std::size_t at = text.find("RELE_STATUS_TYPE");
    ASSERT_NE(at, std::string::npos);
    // The first 0 after the key is the first output's status type, so the stored list becomes a 1
    // followed by seven zeros, which differs from what the page sends.
    const std::size_t zero = text.find('0', at);
    text[zero] = '1';
    dir.write(file, text);

    const std::string zeros = "0?0?0?0?0?0?0?0?";
    // Each head has five words and the loop adds five more, so the status types land at index 10,
    // the word the function may replace. The vector is taken by value, so no call sees another's
    // change.
    const auto relay_save = [&](std::vector<std::string> head) {
        for (const char* w : {"ev?", "ev?", "1?", "0?", "0?"}) head.emplace_back(w);
        head.push_back(zeros);
        head.emplace_back("10?");
        keep_stored_status_type(head, dir.path());
        return head.at(10);
    };
    EXPECT_EQ(relay_save({"4", "save_conf_sat", "3", "s", "d"}), "1?0?0?0?0?0?0?0?");
    // When a new satellite is saved, the third word is a list and the type is its ninth value,
    // here 3; with 1 in that place, as further down, the word must stay as sent.
    EXPECT_EQ(relay_save({"4", "save_conf_new_sat", "0?0?0?0?0?0?0?0?3?0?", "s", "d"}),
              "1?0?0?0?0?0?0?0?");
    // Other types' words at that place, another satellite without a file: unchanged.
    EXPECT_EQ(relay_save({"4", "save_conf_sat", "1", "s", "d"}), zeros);
    EXPECT_EQ(relay_save({"4", "save_conf_new_sat", "0?0?0?0?0?0?0?0?1?0?", "s", "d"}), zeros);
    // Satellite 5 has no file to read from, new_0 is not a save, and 4x is not a plain number:
    // each leaves the zeros as they were sent.
    EXPECT_EQ(relay_save({"5", "save_conf_sat", "3", "s", "d"}), zeros);
    EXPECT_EQ(relay_save({"4", "new_0", "3", "s", "d"}), zeros);
    EXPECT_EQ(relay_save({"4x", "save_conf_sat", "3", "s", "d"}), zeros);
}

// Every number the backends take is plain decimal digits, within the field's range.
TEST(WebRequest, NumbersArePlainDecimalDigits) {
    struct Case {
        std::string_view text;
        std::size_t max_digits;
        std::optional<int> value;
    };
    // Leading zeros count towards the digit limit. 2147483648 has the ten digits allowed but is
    // one more than an int holds, so the length check alone would not refuse it.
    const std::vector<Case> cases = {
        {"0", 1, 0},   {"007", 3, 7},   {"2147483647", 10, 2147483647},
        {"", 3, {}},   {"1234", 3, {}}, {"-1", 3, {}},
        {"+1", 3, {}}, {" 1", 3, {}},   {"1 ", 3, {}},
        {"1x", 3, {}}, {"0x1", 3, {}},  {"2147483648", 10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_number(c.text, c.max_digits), c.value) << c.text;

    // field_number accepts one leading minus sign, which plain_number refuses, and both ends of
    // the range are included: 32767 would pass where 32768 does not.
    const auto number = [](std::string value, int lo, int hi) {
        return field_number({{"n", std::move(value)}}, "n", lo, hi);
    };
    EXPECT_EQ(number("-32768", -32768, 32767), -32768);
    EXPECT_EQ(number("999999", 0, 1000000), 999999);
    for (const char* bad : {"-", "--1", "-+1", "1000000", "32768", "-32769", "1.5", ""})
        EXPECT_FALSE(number(bad, -32768, 32767)) << bad;
    EXPECT_FALSE(field_number({{"m", "1"}}, "n", 0, 1));
}

TEST(WebRequest, CommandWordsSplitOutsideQuotes) {
    // Quotes group characters and are dropped: an empty pair still gives an empty word, text
    // touching a closing quote joins the same word, and a run of spaces adds no words.
    EXPECT_EQ(split_command(" -s \"1.5\" \"\"  \"a b\"x"),
              (std::vector<std::string>{"-s", "1.5", "", "a bx"}));
    EXPECT_EQ(split_command(""), std::vector<std::string>{});
    EXPECT_FALSE(split_command("-s \"open"));
}

TEST(WebRequest, OnlyPlainPluginNamesAndKnownPanelRequests) {
    EXPECT_TRUE(is_plugin_name("ai/linear.cgi"));
    for (const char* bad : {"", "/ai/linear.cgi", "ai/../x", "ai//x", "ai/", "a b", ".."})
        EXPECT_FALSE(is_plugin_name(bad)) << bad;

    // 15 is the highest satellite index the panel takes; 16 is refused below.
    EXPECT_TRUE(panel_arguments({"15", "renew_status"}));
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"0"},
        {"16", "new_1"},
        {"-1", "new_1"},
        {"1x", "new_0"},
        {"0", "-g"},
        {"0", "--version"},
        {"", "new_1"},
        std::vector<std::string>(MAX_PANEL_WORDS + 1, "0")};
    for (const auto& words : refused) EXPECT_FALSE(panel_arguments(words));
}

std::string numbers(std::size_t n, int v) {
    // Joins n copies of v with dashes, the form of the page's list fields: numbers(3, 7) gives
    // 7-7-7.
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "-" : "") + std::to_string(v);
    return s;
}

TEST(WebLocalSave, PageFieldsBecomeThePendingHeaderAndLabels) {
    local::Adc8OmuBytes current{};
    current[local::ADC8_CHANNEL_MODES + 1] = 12;  // a code without select keeps its code
    Fields f = {{"s_cfg", "0-100-7-255-0"}, {"f_cfg", numbers(192, 3)}, {"float_enabled", "0"}};
    for (int a = 1; a <= 3; ++a)
        for (int j = 0; j < 8; ++j) {
            // Channel 1 of the first converter sends neither type nor label. Its code must then
            // come from current, and its label stays unset so that merge_labels keeps the old
            // line.
            if (a == 1 && j == 1) continue;
            const std::string s = "_" + std::to_string(a) + "_" + std::to_string(j);
            f.push_back({"type" + s, a == 1 && j == 0 ? "6" : "1"});
            f.push_back({"label" + s, "L" + s});
        }
    const auto save = parse_local_save(f, current);
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->float_layout);
    EXPECT_EQ(save->header_file[1], 100);
    EXPECT_EQ(save->header_file[2], 7);
    EXPECT_EQ(save->header_file[local::ADC8_CHANNEL_MODES], 6);
    EXPECT_EQ(save->header_file[local::ADC8_CHANNEL_MODES + 1], 12);
    // The last byte of the header comes from the f_cfg list, whose 192 values are all 3, so this
    // shows that the list reaches the end of the file.
    EXPECT_EQ(save->header_file[local::SETTINGS_FILE_SIZE - 1], 3);
    EXPECT_FALSE(save->labels[1]);

    // Lines 0..23 rewritten (channel 1 kept), every further line kept as it was.
    std::string old;
    // The old lines end in CR LF; the merged text ends them in LF alone, kept lines included.
    // Label 3_7 belongs to line (3 - 1) * 8 + 7 = 23, so old24 must follow it.
    for (int i = 0; i < 30; ++i) old += "old" + std::to_string(i) + "\r\n";
    const std::string merged = merge_labels(old, save->labels);
    EXPECT_TRUE(merged.starts_with("L_1_0\nold1\nL_1_2\n")) << merged;
    EXPECT_NE(merged.find("L_3_7\nold24\n"), std::string::npos);
    EXPECT_TRUE(merged.ends_with("old29\n"));

    // Any bad field refuses the whole save.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"s_cfg", "0-100-7-255"},
        {"s_cfg", "0-100-7-255-256"},
        {"f_cfg", numbers(191, 0)},
        {"float_enabled", "2"},
        {"type_2_3", "x"},
        {"label_2_3", "a\nb"},
        {"label_3_0", std::string(300, 'a')}};
    // Each case spoils one field in a fresh copy of the accepted form, so a refusal can come from
    // that field alone.
    for (const auto& [name, value] : bad) {
        Fields g = f;
        for (auto& [n, v] : g)
            if (n == name) v = value;
        EXPECT_FALSE(parse_local_save(g, current)) << name << "=" << value;
    }
}

TEST(WebReload, OnlyDaemonsStartedBeforeTheirFilesChangedRestart) {
    const std::vector<Daemon> daemons = {
        {"adc8.out", {"a"}}, {"sat.out", {"s"}}, {"linear.cgi", {"l"}}, {"gone", {"g"}}};
    // The time the daemon's files last changed; no value means there is nothing to compare, and
    // the daemon is left alone.
    const auto changed = [](const Daemon& d) -> std::optional<double> {
        if (d.name == "adc8.out") return 100.0;
        if (d.name == "sat.out") return 50.0;
        return std::nullopt;
    };
    const auto started = [](const std::string& name) -> std::vector<double> {
        if (name == "adc8.out") return {120.0, 90.0};  // an older instance still runs
        if (name == "sat.out" || name == "linear.cgi") return {60.0};
        return {};
    };
    // adc8.out changed at 100 and has an instance from 90, so it is stale despite the newer one
    // from 120. sat.out started at 60, after its change at 50, and stays.
    EXPECT_EQ(stale_daemons(daemons, changed, started), std::vector<std::string>{"adc8.out"});
    for (const Daemon& d : device_daemons()) EXPECT_NE(d.name, "server.out");
}

// Satellite 4 (index 3) installed with channel 2 in mode, its value and status in the image.
SatOffsetInput sat_fixture(int type, int mode, bool float_layout, double value, int status = 0) {
    SatOffsetInput in;
    const sat::SatRecord rec = sat::sat_record(in.sat_omu, 3);
    rec.set_sat_id(4);
    rec.set_sat_type(static_cast<std::uint8_t>(type));
    rec.set_sat_float_array(float_layout ? 1 : 0);
    rec.set_sat_ch_mode(2, static_cast<std::uint8_t>(mode));
    in.image.emplace();
    put_value_slot(
        std::span<std::uint8_t, SLOT_SIZE>(in.image->data() + sat_channel_offset(3, 2), SLOT_SIZE),
        value, float_layout);
    // The satellite's status sits in the first slot of its block, in the same layout as the
    // values. 0 lets a set go through; the refusals below use 1 for a satellite not in RUN.
    put_value_slot(
        std::span<std::uint8_t, SLOT_SIZE>(in.image->data() + sat_block_offset(3), SLOT_SIZE),
        status, float_layout);
    return in;
}

SatOffsetRequest sat_set(int mode, int value) {
    // The two mode words are equal, as from a page whose select still shows the saved mode. The
    // refusal cases build requests by hand to make them differ.
    return {true, 3, 2, mode, mode, value};
}

TEST(WebSatOffset, ZeroingAndSetMakeTheChannelReadTheValue) {
    struct Case {
        int type, mode;
        bool float_layout;
        double reading;
        int present, wanted, group, stored;
    };
    // The reading already contains the present offset, so the stored one is wanted - (reading -
    // present). First row: 0 - (37 - 5) = -32. Third: 2.0 V is 2000, and 2000 - (2000 - 10) = 10.
    // In the second, 400 - 456.7 = -56.7 is stored as -56: the fraction is dropped, not rounded.
    const std::vector<Case> cases = {
        {1, 1, false, 37, 5, 0, 1, -32},      // AI Zeroing, integer layout
        {1, 2, true, 4.567, 0, 400, 2, -56},  // mA in hundredths
        {1, 5, true, 2.0, 10, 2000, 1, 10},   // 1-5 V in its window
        {2, 3, true, 21.5, 0, 200, 3, -15},   // PT100 in tenths of °C
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SatOffsetInput in = sat_fixture(c.type, c.mode, c.float_layout, c.reading);
        sat::sat_record(in.sat_user, 3).set_sat_ch_offset(c.group, 2, c.present);
        in.sat_user[0] = 0xAB;  // other bytes stay
        const auto out = apply_sat_offset(sat_set(c.mode, c.wanted), in);
        ASSERT_TRUE(out);
        EXPECT_EQ(sat::sat_record(*out, 3).sat_ch_offset(c.group, 2), c.stored);
        // The expected bytes are the input with this one offset replaced, so comparing whole
        // arrays also catches a write to another channel, group or satellite.
        sat::SatOmuBytes expected = in.sat_user;
        sat::sat_record(expected, 3).set_sat_ch_offset(c.group, 2, c.stored);
        EXPECT_EQ(*out, expected);
    }
    // Reset clears the offset also with the satellite silent and no image.
    SatOffsetInput in = sat_fixture(1, 6, false, 0, 1);
    in.image.reset();
    sat::sat_record(in.sat_user, 3).set_sat_ch_offset(2, 2, 77);
    const auto reset = apply_sat_offset({false, 3, 2, 6, 6, 0}, in);
    ASSERT_TRUE(reset);
    // The 77 was the only byte set in the user file, so a correct reset leaves it all zero.
    EXPECT_EQ(*reset, sat::SatOmuBytes{});
}

TEST(WebSatOffset, RefusedRequestsChangeNothing) {
    // This input is valid for a set in mode 1; the cases built on it differ from an accepted
    // request in one respect each.
    const SatOffsetInput ai = sat_fixture(1, 1, false, 100);
    SatOffsetInput no_image = ai;
    no_image.image.reset();
    SatOffsetInput empty = ai;
    // 255 in the first byte of the record marks the place as having no satellite.
    empty.sat_omu[3 * sat::SAT_RECORD_SIZE] = 255;
    // In the last case the offset would be 32767 - (-100) = 32867, more than a signed 16-bit field
    // holds; it is refused, not clamped.
    const std::vector<std::pair<SatOffsetRequest, SatOffsetInput>> refused = {
        {sat_set(1, 0), empty},
        {sat_set(3, 0), sat_fixture(3, 3, false, 0)},       // a relay satellite
        {{true, 3, 2, 2, 1, 0}, ai},                        // printed with another mode
        {{true, 3, 2, 1, 2, 0}, ai},                        // the select changed, not saved
        {sat_set(0, 0), sat_fixture(1, 0, false, 0)},       // no group
        {sat_set(4, 0), sat_fixture(1, 4, false, 1)},       // digital
        {sat_set(1, 0), sat_fixture(1, 1, false, 100, 1)},  // not in RUN
        {sat_set(1, 0), no_image},
        {sat_set(5, 3000), sat_fixture(1, 5, false, 65535)},  // out of its window
        {sat_set(1, 32767), sat_fixture(1, 1, false, -100)},  // beyond 16 bits
    };
    for (const auto& [request, in] : refused) EXPECT_FALSE(apply_sat_offset(request, in));

    // The result of parse_form is dereferenced unchecked, so the bodies given here must be
    // well-formed forms; what is tested is the meaning of their fields.
    const auto parse = [](const char* body) { return parse_sat_offset_request(*parse_form(body)); };
    EXPECT_TRUE(parse("op=set&index=15&channel=7&code=3&mode=3&value=-20"));
    EXPECT_TRUE(parse("op=reset&index=0&channel=0&code=6&mode=6"));
    // A set needs a whole-number value, a reset must not carry one, and index 16 and channel 8 are
    // one past the last.
    for (const char* bad :
         {"op=set&index=0&channel=0&code=1&mode=1", "op=reset&index=16&channel=0&code=1&mode=1",
          "op=reset&index=0&channel=8&code=1&mode=1",
          "op=reset&index=0&channel=0&code=1&mode=1&value=0",
          "op=set&index=0&channel=0&code=1&mode=1&value=1.5",
          "op=zero&index=0&channel=0&code=1&mode=1"})
        EXPECT_FALSE(parse(bad)) << bad;
}

}  // namespace
}  // namespace omu::web
