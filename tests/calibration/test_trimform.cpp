// trimform.cgi's page read back through the HTML parser.
#include <gtest/gtest.h>

#include <algorithm>

#include "page_parser.h"
#include "temp_dir.h"
#include "trimform/page.h"

namespace omu::trimform {
namespace {

using Lines = std::vector<std::string>;

// Slot A (id 1) with channel 1 at ±20 mA, slot B absent with channel 1 at ±2 V, slot C (id
// 0x44) with channel 1 at ±10 V. Slot A channel 0 is at ±10 V with offset -7 in table 1, channel
// 2 at 1-5 V with 5 in table 1 (shown as 0), channel 3 at ±2 V with 300 in table 3.
local::Adc8OmuPrefix fixture() {
    local::Adc8OmuPrefix s;
    s.size = local::SETTINGS_FILE_SIZE;
    // `r` is a view of `s.bytes`, so the setters below write straight into the result.
    const local::Adc8Record r(s.bytes);
    r.set_sample_delay(10);
    r.set_hardware_id(0, 1);
    r.set_hardware_id(2, 0x44);
    r.set_channel_mode(0, 1);
    r.set_channel_mode(1, 2);
    r.set_channel_mode(2, 5);
    r.set_channel_mode(3, 3);
    // Channels are numbered through the slots, eight to each: 9 is channel 1 of slot B and 17 is
    // channel 1 of slot C.
    r.set_channel_mode(9, 3);
    r.set_channel_mode(17, 1);
    r.set_offset(1, 0, -7);
    r.set_offset(1, 2, 5);
    r.set_offset(3, 3, 300);
    return s;
}

// Joins the bytes from `from` up to but not including `to`, each followed by a dash, the last one
// too: 0, 10, 1 give "0-10-1-".
std::string numbers(const local::Adc8OmuBytes& b, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += std::to_string(b[i]) + "-";
    return s;
}

// Matches the start of the name, so "offset_" collects the fields of every slot and channel, in
// page order.
Lines inputs_named(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const std::string& l : test::items(lines, "input - "))
        if (l.find("name=" + prefix) != std::string::npos) out.push_back(l);
    return out;
}

// Compares whole lines, so an additional or changed attribute makes the search fail.
bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(TrimformPage, ShowsTheSettingsOfThePresentSlots) {
    const local::Adc8OmuPrefix s = fixture();
    // The first two bytes are the integer temperature, 0x012C = 300.
    const std::string p = page(false, {0x01, 0x2C, 0, 0}, s);
    ASSERT_TRUE(
        p.starts_with("Content-type: text/html\n\n<br /><br /><center>OMU TEMP: "
                      "<b>300</b></center>"));
    // The parser gets the page without its header, from just after the blank line.
    const Lines lines = test::parse_page(p.substr(p.find("\n\n") + 2));
    ASSERT_EQ(lines.back(), "ok");

    const Lines offsets = inputs_named(lines, "offset_");
    // Two present slots of eight channels. Slot B has no fields, so index 8 is already slot C,
    // named offset_3_0 because the names count slots from 1.
    ASSERT_EQ(offsets.size(), 16u);
    EXPECT_EQ(offsets[0], "type=hidden name=offset_1_0 value=-7");
    EXPECT_EQ(offsets[1], "type=hidden name=offset_1_1 value=0");
    EXPECT_EQ(offsets[2], "type=hidden name=offset_1_2 value=0");
    EXPECT_EQ(offsets[3], "type=hidden name=offset_1_3 value=300");
    EXPECT_EQ(offsets[8], "type=hidden name=offset_3_0 value=0");
    EXPECT_EQ(offsets[15], "type=hidden name=offset_3_7 value=0");

    EXPECT_EQ(inputs_named(lines, "s_cfg"),
              Lines{"type=hidden name=s_cfg value=" + numbers(s.bytes, 0, 5)});
    // Checks the fixture against plain numbers, so that the comparison above cannot pass on a
    // wrong layout: 10 is the sample delay, 68 is 0x44.
    EXPECT_EQ(numbers(s.bytes, 0, 5), "0-10-1-0-68-");
    EXPECT_EQ(inputs_named(lines, "f_cfg"),
              Lines{"type=hidden name=f_cfg value=" + numbers(s.bytes, 29, 221)});

    // The type list follows slot A channel 1; each slot's reference follows its own channel 1.
    EXPECT_NE(p.find("<option value=\"2\" selected>&plusmn;20 mA (Unit mA * 100)</option> "),
              std::string::npos);
    EXPECT_NE(p.find("<option value=\"1\" >&plusmn;10 Volt"), std::string::npos);
    EXPECT_NE(p.find("<option value=\"3\">&plusmn;2 Volt"), std::string::npos);
    // The references are full scale in display units: 20 mA * 100 = 2000, 2 V * 1000 = 2000, 10 V
    // * 1000 = 10000. The absent slot B gets its field as well.
    EXPECT_EQ(inputs_named(lines, "multim"),
              (Lines{"type=text value=2000 name=multim0", "type=text value=2000 name=multim1",
                     "type=text value=10000 name=multim2"}));

    // Slot buttons for A and B only; the rule buttons of all three slots.
    const Lines all = test::items(lines, "input - ");
    // The script calls count slots from 0, unlike the offset fields: slot B is 1 here.
    EXPECT_TRUE(has(all,
                    "type=button value=Set\\sSLOT\\sB\\sall\\sCH\\soffsets\\sto\\sZero "
                    "onclick=calibrate_card_offset(1,\\s0,\\s0,\\s0,\\s0);"));
    EXPECT_EQ(p.find("SLOT C"), std::string::npos);
    // The last channel of the last slot, passing on the reference typed in that slot's own field.
    EXPECT_TRUE(has(all, "type=button value=New\\sRule onclick=new_rule(2,7,multim2.value);"));
    EXPECT_TRUE(has(all,
                    "type=button value=Slot\\sReset\\sRule "
                    "onclick=reset_slot_rule(1,multim1.value);"));
    const Lines rows = test::items(lines, "row ");
    // Row titles count channels from 1, so this is channel 7.
    EXPECT_TRUE(has(rows, "Ch8||")) << testing::PrintToString(rows);
}

TEST(TrimformPage, FloatTemperatureAndASettingsFileOfAnotherSize) {
    test::TempDir dir;
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end.
    const std::string first("\x00\x05\x01\x01\x01\x02\x02\x02", 8);
    // 8 + 92 = 100 bytes, short of the 221 of a full file.
    dir.write("adc8.omu", first + std::string(92, '\x03'));
    const local::Adc8OmuPrefix s = local::load_adc8_omu_prefix(dir.file("adc8.omu"));
    const std::string p = page(true, float_slot(21.5f), s);
    EXPECT_NE(p.find("OMU TEMP: <b>21.500000</b>"), std::string::npos);
    const Lines lines = test::parse_page(p.substr(p.find("\n\n") + 2));
    // The slot ids in the file are not 0, yet no slot is shown: the size decides first.
    EXPECT_TRUE(inputs_named(lines, "offset_").empty());
    EXPECT_EQ(inputs_named(lines, "s_cfg"), Lines{"type=hidden name=s_cfg value=0-5-1-1-1-"});
    std::string f;
    // Bytes 29 to 99 come from the file, those from 100 on were never there and read as 0.
    for (std::size_t i = 29; i < 221; ++i) f += i < 100 ? "3-" : "0-";
    EXPECT_EQ(inputs_named(lines, "f_cfg"), Lines{"type=hidden name=f_cfg value=" + f});
    // The mode byte of channel 1 holds 2, which selects the 20 mA entry in a file of the right
    // size; here it must not.
    EXPECT_EQ(p.find("selected"), std::string::npos);
    EXPECT_EQ(inputs_named(lines, "multim").front(), "type=text value=0 name=multim0");

    // No file: zeros everywhere, the same page.
    const local::Adc8OmuPrefix none = local::load_adc8_omu_prefix(dir.file("missing"));
    EXPECT_EQ(none.bytes, local::Adc8OmuBytes{});
    EXPECT_NE(page(false, {}, none).find("OMU TEMP: <b>0</b>"), std::string::npos);
    // A longer file shows no slots either.
    dir.write("adc8.omu", std::string(222, '\x01'));
    EXPECT_EQ(inputs_named(test::parse_page(
                               page(false, {}, local::load_adc8_omu_prefix(dir.file("adc8.omu")))),
                           "offset_"),
              Lines{});
}

}  // namespace
}  // namespace omu::trimform
