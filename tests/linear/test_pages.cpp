// The configuration page, its script and the values viewer, read back through an HTML parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "page_parser.h"
#include "page_script.h"
#include "pages.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::linear;
using omu::test::evaluate_cmd;
using omu::test::items;
using omu::test::parse_page;
using omu::test::Script;
using omu::test::shell_words;
using omu::test::split_script;

namespace {

// Slot A with a card and the modes 1 1 0 2 0 0 0 6, slot B without a card, slot C with id 0xFF
// and every channel off; satellite 1 an AI in the float layout (channels 0..3 on), 2 a relay,
// 6 a PT100 in the integer layout (every channel on).
local::Adc8OmuBytes adc8_fixture() {
    // Value-initialised to zero, so slot B keeps hardware id 0, which is what makes it count as
    // having no card.
    local::Adc8OmuBytes f{};
    // The record is a span over f, so the setters below write straight into the bytes that are
    // returned.
    const local::Adc8Record r{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(f)};
    r.set_hardware_id(0, 7);
    r.set_hardware_id(2, 0xFF);
    const std::array<std::uint8_t, 8> modes = {1, 1, 0, 2, 0, 0, 0, 6};
    for (int c = 0; c < 8; ++c) {
        r.set_channel_mode(c, modes[static_cast<std::size_t>(c)]);
        // Channels are numbered through all slots, slot * 8 + channel. Slot B gets modes although
        // it has no card, so the tests show that the card decides whether a module appears, not
        // its modes.
        r.set_channel_mode(8 + c, 1);
    }
    return f;
}

sat::SatOmuBytes sat_fixture() {
    sat::SatOmuBytes f{};
    // s counts from 0 while the stored id is s + 1, since an id of 0 means no satellite. The first
    // `on` channels get mode 1 and the rest stay at 0.
    const auto install = [&f](std::size_t s, std::uint8_t type, std::uint8_t flag, int on) {
        const sat::SatRecord r = sat::sat_record(f, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_type(type);
        r.set_sat_float_array(flag);
        for (int c = 0; c < on; ++c) r.set_sat_ch_mode(c, 1);
    };
    install(0, 1, 1, 4);
    // The relay has all its channels on, so its type alone must keep it off the page.
    install(1, 3, 0, 8);
    install(5, 2, 0, 8);
    return f;
}

Modules modules_fixture() {
    // The last argument chooses the layout of the local slots: 1 gives floats here, while the
    // integer test further down passes 0.
    return modules_of(adc8_fixture(), sat_fixture(), 1);
}

LinearConfig config_fixture() {
    LinearConfig c;
    // The order is in_min, in_max, out_min, out_max, the same as in the form fields and the save
    // arguments.
    c.range[0] = {0, 10000, 0, 100};
    c.ch_en[0] = 1;
    c.range[1] = {4, 20, 0, 100};
    c.range[2] = {1, 2, 3, 4};
    c.ch_en[2] = 1;  // mode 0: read-only, never checked
    c.ch_en[3] = 5;  // non-zero: checked
    c.range[9] = {1.5f, 2.25f, -3, 1e6f};
    c.ch_en[9] = 1;
    // Values that three decimals would spoil, in a channel whose module is not shown. They must
    // survive in the hidden fields or a Save would change them.
    c.range[151] = {0.0005f, -0.0004f, 32767, -32768};
    c.ch_en[8] = 5;  // slot B, not shown: stored, but not scaled
    return c;
}

// The Save button's test and call, exactly as the device's page has always had them.
std::string save_onclick() {
    std::string s =
        "if ( check_float('in_min_0') == true && check_float('in_max_0')  == true && "
        "check_float('out_min_0')  == true && check_float('out_max_0')";
    // Each round first completes the comparison left open by the channel before it, then leaves
    // its own out_max check open. The double space after in_min is part of the expected text.
    for (int i = 1; i < 152; ++i) {
        const std::string n = std::to_string(i);
        s += " == true && check_float('in_min_" + n + "')  == true && check_float('in_max_" + n +
             "') == true && check_float('out_min_" + n + "') == true && check_float('out_max_" + n +
             "')";
    }
    // The closing bracket ends the condition, so the check of out_max_151 is the one that has no
    // "== true" after it.
    s += ") save_linear(get_value('in_min_0'), get_value('in_max_0'), get_value('out_min_0'), "
         "get_value('out_max_0')";
    for (int i = 1; i < 152; ++i) {
        const std::string n = std::to_string(i);
        s += ", get_value('in_min_" + n + "'), get_value('in_max_" + n + "'), get_value('out_min_" +
             n + "'), get_value('out_max_" + n + "')";
    }
    // The enables follow all the ranges: 152 * 4 = 608 range values, then 152 enables, 760
    // arguments in the order of save_linear's parameters.
    for (int i = 0; i < 152; ++i) s += ", is_checked('ch_en_" + std::to_string(i) + "')";
    return s + ");";
}

// The parser's input lines by id: "<legend> <attributes>".
std::map<std::string, std::vector<std::string>> inputs_by_id(
    const std::vector<std::string>& lines) {
    // A vector for each id, so that a duplicate id shows up as a second entry instead of
    // overwriting the first. Inputs without an id gather under the empty key.
    std::map<std::string, std::vector<std::string>> by_id;
    for (const auto& in : items(lines, "input ")) {
        // The value runs from after " id=" to the next space. This works because the parser writes
        // spaces inside values as \s. With no further space the length is huge and substr stops at
        // the end of the line.
        const auto at = in.find(" id=");
        const std::string id =
            at == std::string::npos ? "" : in.substr(at + 4, in.find(' ', at + 4) - (at + 4));
        by_id[id].push_back(in);
    }
    return by_id;
}

// Compares whole words, so "value=0" does not match "value=0.000" and "checked" does not match
// "type=checkbox".
bool has_field(const std::string& input, const std::string& field) {
    std::istringstream words(input);
    for (std::string w; words >> w;)
        if (w == field) return true;
    return false;
}

void expect_well_formed(const std::vector<std::string>& lines) {
    // Guards the call of back() below. A failed ASSERT leaves this helper but not the test that
    // called it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ok");
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(items(lines, "error ").empty()) << items(lines, "error ").front();
}

TEST(LinearConfigPage, EveryChannelHasItsFiveFieldsAndTheShownModulesTheirRows) {
    const std::string page = config_page(config_fixture(), modules_fixture());
    EXPECT_TRUE(page.starts_with(
        "<br /><center><b>Linear Plug-In v1.7</b><form "
        "id=\"linear_cfg\"><br><fieldset><legend>SLOT "
        "A</legend><table><tr><td><center><b>Enable</b></center></td> <td><center><b>In "
        "Min</b></center></td>"));
    EXPECT_TRUE(page.ends_with(");\"><br /><br /></center>"));
    // Shown channels print their ranges with three decimals. An enabled channel with a mode gets
    // editable fields, one with mode 0 a grey label and read-only ones.
    EXPECT_NE(page.find("<tr><td><b>Ch1</b><input type=\"checkbox\" id=\"ch_en_0\" checked> </td>"
                        "<td> <input type=\"text\" id=\"in_min_0\" value=\"0.000\" "
                        "class=\"text_yellow\""),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td><font color=\"grey\"> <b>Ch3</b></font><input type=\"checkbox\" "
                        "id=\"ch_en_2\" readonly=\"true\">  </td><td> <input type=\"text\" "
                        "id=\"in_min_2\" value=\"1.000\" style=\"width: 90px;\" "
                        "readonly=\"true\">  </td>"),
              std::string::npos);
    // A module not shown: its stored values, exactly.
    EXPECT_NE(page.find("<input type=\"hidden\" id=\"ch_en_9\" value=\"1\" checked><input "
                        "type=\"hidden\" id=\"in_min_9\" value=\"1.5\"> <input type=\"hidden\" "
                        "id=\"in_max_9\" value=\"2.25\"> <input type=\"hidden\" id=\"out_min_9\" "
                        "value=\"-3\">  <input type=\"hidden\" id=\"out_max_9\" "
                        "value=\"1000000\">"),
              std::string::npos);

    const auto lines = parse_page(page);
    expect_well_formed(lines);
    EXPECT_EQ(items(lines, "legend "),
              (std::vector<std::string>{"SLOT A", "SLOT C", "SAT 1", "SAT 6"}));

    const auto by_id = inputs_by_id(lines);
    // Hidden modules need their fields too: the Save button reads all 760 values by id, whatever
    // is on view.
    for (int i = 0; i < 152; ++i) {
        for (const char* field : {"ch_en_", "in_min_", "in_max_", "out_min_", "out_max_"}) {
            const std::string id = field + std::to_string(i);
            // Fatal, because at() on the next line would throw for a missing id.
            ASSERT_EQ(by_id.count(id), 1u) << id;
            EXPECT_EQ(by_id.at(id).size(), 1u) << id;
        }
    }
    EXPECT_EQ(by_id.size(), 152u * 5 + 1);  // and the two buttons, which have no id

    const auto input = [&by_id](const std::string& id) { return by_id.at(id).front(); };
    // Shown modules: their rows inside their fieldsets.
    EXPECT_TRUE(input("ch_en_0").starts_with("SLOT\\sA type=checkbox"));
    EXPECT_TRUE(has_field(input("ch_en_0"), "checked"));
    // Channel 1 has a range and a mode but its enable is 0.
    EXPECT_FALSE(has_field(input("ch_en_1"), "checked"));
    EXPECT_TRUE(has_field(input("ch_en_2"), "readonly=true"));
    EXPECT_FALSE(has_field(input("ch_en_2"), "checked"));
    // The enable is 5 here: in a shown module any non-zero value ticks the box, unlike the hidden
    // fields, where only 1 does.
    EXPECT_TRUE(has_field(input("ch_en_3"), "checked"));
    EXPECT_TRUE(has_field(input("in_max_0"), "value=10000.000"));
    EXPECT_TRUE(has_field(input("in_max_0"), "class=text_yellow"));
    EXPECT_TRUE(has_field(input("out_max_7"), "class=text_yellow"));  // mode 6
    EXPECT_TRUE(has_field(input("out_max_16"), "readonly=true"));     // slot C, mode 0
    // Satellite channels start at 24, after three slots of eight: satellite n begins at 24 + (n -
    // 1) * 8, so satellite 6 begins at 64.
    EXPECT_TRUE(input("in_min_24").starts_with("SAT\\s1 type=text"));
    EXPECT_TRUE(has_field(input("in_min_27"), "class=text_yellow"));
    // Satellite 1 has channels 0..3 on, indices 24..27, so 28 is its first one that is off.
    EXPECT_TRUE(has_field(input("in_min_28"), "readonly=true"));
    EXPECT_TRUE(input("in_min_64").starts_with("SAT\\s6 type=text"));
    // Modules not shown: slot B, the relay satellite, the empty ones.
    for (const int i : {8, 15, 32, 39, 40, 151}) {
        // 8 and 15 are the ends of slot B, 32 and 39 those of the relay, 40 the start of satellite
        // 3 and 151 the last channel of all.
        EXPECT_TRUE(has_field(input("in_min_" + std::to_string(i)), "type=hidden")) << i;
        EXPECT_TRUE(has_field(input("ch_en_" + std::to_string(i)), "type=hidden")) << i;
    }
    EXPECT_TRUE(has_field(input("ch_en_8"), "value=5"));
    EXPECT_FALSE(has_field(input("ch_en_8"), "checked"));
    // Nine significant digits are enough to read back the same single-precision value; 0.0005
    // itself has no exact float.
    EXPECT_TRUE(has_field(input("in_min_151"), "value=0.000500000024"));
    EXPECT_TRUE(has_field(input("in_max_151"), "value=-0.00039999999"));
    EXPECT_TRUE(has_field(input("out_min_151"), "value=32767"));
    // The enable as stored; checked only where the channel is scaled (exactly 1).
    EXPECT_TRUE(has_field(input("ch_en_151"), "value=0"));
    EXPECT_FALSE(has_field(input("ch_en_151"), "checked"));
    EXPECT_TRUE(has_field(input("ch_en_9"), "checked"));

    // The buttons; the Save chain exactly, with its different spacing for channel 0.
    const auto buttons = by_id.at("");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(has_field(buttons[0], "value=Back"));
    EXPECT_TRUE(has_field(buttons[1], "value=Save"));
    // Skips the nine characters of " onclick=" and takes the rest of the line, so the comparison
    // relies on onclick being the last attribute.
    std::string onclick = buttons[1].substr(buttons[1].find(" onclick=") + 9);
    // Turns each \s back into one space, which keeps the double spaces that save_onclick()
    // expects.
    for (std::size_t p = 0; (p = onclick.find("\\s", p)) != std::string::npos;)
        onclick.replace(p, 2, " ");
    EXPECT_EQ(onclick, save_onclick());
}

TEST(LinearConfigPage, TheOlderFileShowsItsSixteenChannelsWithThreeDecimals) {
    const test::TempDir dir;
    // 16 channels of four two-byte values make 128 bytes, and 16 enable bytes follow.
    std::vector<std::uint8_t> file(144);
    // Channel 2 starts at byte 16 and its in_max takes bytes 18 and 19, high byte first, so 100
    // goes into byte 19.
    file[2 * 8 + 3] = 100;  // channel 2: in_max 100
    file[128 + 2] = 1;
    dir.write("linear.cfg", file);
    local::Adc8OmuBytes adc8{};
    // Raw bytes instead of the record's setters: this one gives slot A a card, and byte 5 + 2 sets
    // the mode of channel 2.
    adc8[2] = 7;
    adc8[5 + 2] = 1;
    dir.write("adc8.omu", std::vector<std::uint8_t>(adc8.begin(), adc8.end()));
    Files files;
    files.linear_cfg = dir.file("linear.cfg");
    files.adc8_omu = dir.file("adc8.omu");
    files.sat_omu = dir.file("missing");
    const std::string page = config_page_request(files);
    EXPECT_NE(page.find("id=\"ch_en_2\" checked> </td><td> <input type=\"text\" id=\"in_min_2\" "
                        "value=\"0.000\""),
              std::string::npos);
    EXPECT_NE(page.find("<input type=\"text\" id=\"in_max_2\" value=\"100.000\""),
              std::string::npos);

    // No configuration and no settings files: every channel hidden with zero ranges.
    files.linear_cfg = dir.file("missing");
    files.adc8_omu = dir.file("missing");
    const auto lines = parse_page(config_page_request(files));
    expect_well_formed(lines);
    EXPECT_TRUE(items(lines, "legend ").empty());
    const auto inputs = items(lines, "input ");
    // The two extra inputs are the Back and Save buttons, which the count below leaves out because
    // they are not hidden.
    EXPECT_EQ(inputs.size(), 152u * 5 + 2);
    EXPECT_EQ(std::count_if(inputs.begin(), inputs.end(),
                            [](const std::string& s) {
                                return has_field(s, "type=hidden") && has_field(s, "value=0") &&
                                       !has_field(s, "checked");
                            }),
              152 * 5);
}

TEST(LinearPageScript, OneFunctionOf760ParametersThatPostsTheSave) {
    const std::string s = page_script();
    // Every line ends with a carriage return and a line feed.
    for (std::size_t p = 0; (p = s.find('\n', p)) != std::string::npos; ++p)
        ASSERT_TRUE(p > 0 && s[p - 1] == '\r') << p;
    // One function; the only other one is the answer's callback.
    EXPECT_EQ(s.find("function"), s.find("function save_linear("));
    // The second match is the callback and the last match is the same one, so there are exactly
    // two.
    EXPECT_EQ(s.find("function", s.find("function") + 1), s.find("function(data)"));
    EXPECT_EQ(s.rfind("function"), s.find("function(data)"));
    EXPECT_TRUE(s.ends_with(
        ";\r\n$.post('command-to-plugin.php',{ cmd: escape(cmd), plugin_name:'ai/linear.cgi' }, "
        "function(data){  set_text('id_load', data); });\r\n}</script>"));

    const Script script = split_script(s);
    // Must hold before the loop below indexes params up to 759.
    ASSERT_EQ(script.params.size(), 760u);
    std::vector<std::string> want;
    for (int i = 0; i < 152; ++i)
        for (const char* f : {"in_min_", "in_max_", "out_min_", "out_max_"})
            want.push_back(f + std::to_string(i));
    for (int i = 0; i < 152; ++i) want.push_back("ch_en_" + std::to_string(i));
    EXPECT_EQ(script.params, want);

    // Called with the page's values, it posts the argument string of a save, which the plug-in
    // reads back as the same configuration.
    LinearConfig c;
    std::map<std::string, std::string> values;
    for (std::size_t k = 0; k < 760; ++k) {
        // Below 608, k / 4 is the channel and k % 4 the field: k = 5 is in_max of channel 1, with
        // 5.25. The fraction .25 is exact in a float, so the configurations can be compared for
        // equality.
        const bool enable = k >= 608;
        values[script.params[k]] = enable ? std::to_string(k % 2) : std::to_string(k) + ".25";
        if (enable)
            c.ch_en[k - 608] = static_cast<int>(k % 2);
        else
            (&c.range[k / 4].in_min)[k % 4] = static_cast<float>(k) + 0.25f;
    }
    const std::string cmd = evaluate_cmd(script.body, values);
    ASSERT_TRUE(cmd.starts_with(" -s \"0.25\" \"1.25\" \"2.25\" ")) << cmd.substr(0, 80);
    // The last three enables come from k = 757, 758 and 759, whose remainders by 2 are 1, 0 and 1.
    EXPECT_TRUE(cmd.ends_with(" \"1\" \"0\" \"1\""));
    const std::vector<std::string> args = shell_words(cmd);
    ASSERT_EQ(args.size(), 761u);
    EXPECT_EQ(args[0], "-s");
    // Leaves out "-s". The views point into args, which has to outlive them.
    const std::vector<std::string_view> posted(args.begin() + 1, args.end());
    EXPECT_EQ(parse_save_values(posted), c);
}

// Slot A ch 0 50.0 and ch 1 -12.5; slot C ch 7 10^6; satellite 1 status 0 and ch 0 120.0;
// satellite 6 status 1 and ch 0 -25536 in the integer layout.
Image server_fixture() {
    Image img{};
    const auto put = [&img](std::size_t offset, const Slot& s) {
        std::copy(s.begin(), s.end(), img.begin() + static_cast<long>(offset));
    };
    put(image_offset(0), float_slot(50));
    put(image_offset(1), float_slot(-12.5f));
    // Index 23 is slot C channel 7, 2 * 8 + 7.
    put(image_offset(23), float_slot(1e6f));
    put(image_offset(24), float_slot(120));
    // The status word has its own place in the satellite's block, apart from the channels. In the
    // integer layout the high byte comes first, so 0, 1 reads as 1.
    put(sat_block_offset(5), Slot{0, 1, 0, 0});
    // 0x9C40 is 40000 unsigned, and 40000 - 65536 = -25536 as a signed 16-bit value.
    put(image_offset(64), Slot{0x9C, 0x40, 0, 0});
    return img;
}

TEST(LinearValuesPage, ShowsTheServerImageWithEscapedLabels) {
    local::Labels labels;
    labels[0][0] = "Flow <A> & \"B\"";
    labels[0][1] = "Level";
    labels[2][7] = "x'y";
    SatLabels sat_labels;
    // The entry has to be filled before the loop dereferences it. Entries left empty stand for
    // label files that could not be read.
    sat_labels[0] = sat::LabelCells{};
    for (std::size_t c = 0; c < 8; ++c)
        sat::put_cell_text((*sat_labels[0])[c], "T" + std::to_string(c + 1));
    // Satellite 6's file could not be read.

    const std::string page = values_page(server_fixture(), modules_fixture(), labels, sat_labels);
    EXPECT_TRUE(
        page.starts_with("<br /><br /><center><table border=\"0\" width=\"460\"><tr><td "
                         "colspan=\"3\">&nbsp;</td></tr><tr><td colspan=\"3\"> "
                         "<center><span class=\"standard_blue\"><b>Slot A</b></span>"));
    EXPECT_NE(page.find("<tr><td><center><b>CH1</b></center></td><td><center>Flow &lt;A&gt; "
                        "&amp; &quot;B&quot;</center></td><td><center><span "
                        "class=\"standard_red\">50.000000</span></center></td><tr>"),
              std::string::npos);
    EXPECT_NE(page.find("x&#39;y"), std::string::npos);
    // The error text comes just before the satellite's heading and outside the table cells, so the
    // parser reports it as loose text and not as part of a row.
    EXPECT_NE(page.find("CFG ERROR<tr><td colspan=\"3\">&nbsp;</td></tr><tr><td colspan=\"3\"> "
                        "<center><span class=\"standard_blue\"><b>SAT 6</b></span></center> "
                        "</td></tr><tr><td>&nbsp;</td><td><center>STATUS</center></td><td><center>"
                        "<span class=\"standard_red\">1</span></center></td>"),
              std::string::npos);
    EXPECT_TRUE(
        page.ends_with("value=\"Back\" onclick=\"window.location.href = "
                       "'values-viewer.php';\" /></center></td></tr></table></center><br "
                       "/><br />"));

    // The parser decodes the entities, so the rows below hold the labels as they were before
    // escaping.
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    const auto rows = items(lines, "row ");
    std::vector<std::string> want = {"", "Slot A", "CH1|Flow <A> & \"B\"|50.000000",
                                     "CH2|Level|-12.500000"};
    for (int c = 3; c <= 8; ++c) want.push_back("CH" + std::to_string(c) + "||0.000000");
    want.insert(want.end(), {"", "Slot C"});
    // All of slot C's channels have mode 0 and still show their numbers, while satellite 1's
    // channels that are off show "Disabled".
    for (int c = 1; c <= 7; ++c) want.push_back("CH" + std::to_string(c) + "||0.000000");
    want.insert(want.end(),
                {"CH8|x'y|1000000.000000", "", "SAT 1", "|STATUS|0.000000", "CH1|T1|120.000000"});
    for (int c = 2; c <= 4; ++c)
        want.push_back("CH" + std::to_string(c) + "|T" + std::to_string(c) + "|0.000000");
    for (int c = 5; c <= 8; ++c)
        want.push_back("CH" + std::to_string(c) + "|T" + std::to_string(c) + "|Disabled");
    want.insert(want.end(), {"", "SAT 6", "|STATUS|1", "CH1||-25536"});
    for (int c = 2; c <= 8; ++c) want.push_back("CH" + std::to_string(c) + "||0");
    want.push_back("");  // the Back button's row
    EXPECT_EQ(rows, want);
    // One error in all: the relay has no labels either, but it is not shown and so reports
    // nothing.
    EXPECT_EQ(items(lines, "text "), (std::vector<std::string>{"CFG ERROR"}));
}

TEST(LinearValuesPage, IntegerSlotsAndNoSatellites) {
    const Modules modules = modules_of(adc8_fixture(), std::nullopt, 0);
    Image img{};
    // 0xFFF3 is 65523 unsigned, and 65523 - 65536 = -13.
    img[image_offset(0)] = 0xFF;
    img[image_offset(0) + 1] = 0xF3;
    const auto lines = parse_page(values_page(img, modules, local::Labels{}, SatLabels{}));
    expect_well_formed(lines);
    const auto rows = items(lines, "row ");
    // Rows 0 and 1 are the blank spacer and the "Slot A" heading, so the first channel is row 2.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[2], "CH1||-13");
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& r) { return r.starts_with("CH"); }),
              16);  // slots A and C, no satellite
}

}  // namespace
