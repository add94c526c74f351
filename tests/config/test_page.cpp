// The local inputs page read back through an HTML parser: the fields it sends back, the rows of
// each code, the slots it hides and the files it reads.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/inputs.h"
#include "config/page.h"
#include "page_parser.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::config;
using omu::test::items;
using omu::test::parse_page;

namespace {

using Attrs = std::map<std::string, std::string>;

// The parser's view of a page: inputs by id (radio pairs share one), the inputs without an id
// (the buttons), legends, rows and errors.
struct Parsed {
    std::vector<std::string> lines;
    std::map<std::string, std::vector<Attrs>> by_id;
    // Kept in page order, which the tests rely on: 16 for each shown slot, Zeroing and Reset by
    // turns, then Save.
    std::vector<Attrs> buttons;

    const Attrs& input(const std::string& id) const {
        const auto it = by_id.find(id);
        // Throws on a missing and also on a doubled id, so a repeated field fails the test instead
        // of being read by its first copy. The radio pair float_enabled therefore has to be read
        // through by_id.
        if (it == by_id.end() || it->second.size() != 1)
            throw std::runtime_error("no single input " + id);
        return it->second.front();
    }
    std::string value(const std::string& id, const std::string& attr = "value") const {
        const Attrs& a = input(id);
        const auto it = a.find(attr);
        // Keeps an absent attribute apart from an empty one.
        return it == a.end() ? "<none>" : it->second;
    }
};

Parsed parse(const std::string& page) {
    Parsed p;
    p.lines = parse_page(page);
    for (const auto& in : items(p.lines, "input ")) {
        std::istringstream words(in);
        std::string legend, word;
        words >> legend;
        Attrs attrs;
        while (words >> word) {
            // The parser writes a blank inside a value as backslash s, which lets the entry be
            // split at white space; here the blanks come back.
            for (std::size_t at = 0; (at = word.find("\\s", at)) != std::string::npos;)
                word.replace(at, 2, " ");
            // Splits at the first '=', so a value may hold more of them. An attribute without one,
            // such as checked, is stored with an empty value, and tests ask for it with count.
            const auto eq = word.find('=');
            attrs[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
        }
        if (attrs.count("id"))
            p.by_id[attrs.at("id")].push_back(attrs);
        else
            p.buttons.push_back(attrs);
    }
    return p;
}

// The option selected in the select named name ("" when there is no such select).
std::string selected_option(const std::string& page, const std::string& name) {
    // The lazy match stops at the first closing tag, which keeps the search inside one select. A
    // dot does not match a line break, so the select has to stand on one line. The name goes in as
    // pattern text; letters, digits and underscores need no escaping.
    const std::regex select("<select name=\"" + name + "\"[^>]*>(.*?)</select>");
    std::smatch m;
    if (!std::regex_search(page, m, select)) return "";
    const std::string options = m[1];
    const std::regex chosen("<option value=\"(\\d+)\"[^>]*selected");
    return std::regex_search(options, m, chosen) ? std::string(m[1]) : "none";
}

// The record writes through to the given bytes and keeps no copy of them, so they must outlive it.
local::Adc8Record record_of(local::Adc8OmuBytes& bytes) {
    return local::Adc8Record{std::span<std::uint8_t, local::SETTINGS_FILE_SIZE>(bytes)};
}

const std::string TANK = "Tank <\"&'> level";

// Slot A id 7 with codes 1 5 12 2 3 4 0 21, slot B id 255, slot C id 0; offsets in the tables of
// other codes than a channel's own, to show which table the page takes.
PageData fixture() {
    PageData d;
    d.settings.size = local::SETTINGS_FILE_SIZE;
    const local::Adc8Record r = record_of(d.settings.bytes);
    r.set_sample_delay(100);
    // Ids 255 and 0 both hide a slot, so only slot A is shown.
    r.set_hardware_id(0, 7);
    r.set_hardware_id(1, 255);
    r.set_hardware_id(2, 0);
    const std::array<std::uint8_t, 8> codes = {1, 5, 12, 2, 3, 4, 0, 21};
    for (int j = 0; j < 8; ++j) r.set_channel_mode(j, codes[static_cast<std::size_t>(j)]);
    // Channels are numbered through all slots, eight a slot: 8 + 3 is channel 3 of slot B, 16 + 0
    // is channel 0 of slot C.
    r.set_channel_mode(8 + 3, 2);
    r.set_channel_mode(16 + 0, 6);
    // The table comes first, then the channel. Channel 3 has code 2, so the page must show 456
    // from table 2 and not the 9 in table 1; channel 5 has code 4 and shows 32767, not 11.
    // Channels 1, 2 and 7 have the codes 5, 12 and 21, for which the page shows 0 and not the 77,
    // 55 and 3 stored here.
    r.set_offset(1, 0, -123);
    r.set_offset(1, 1, 77);
    r.set_offset(1, 2, 55);
    r.set_offset(1, 3, 9);
    r.set_offset(2, 3, 456);
    r.set_offset(3, 4, -32768);
    r.set_offset(1, 5, 11);
    r.set_offset(4, 5, 32767);
    r.set_offset(1, 7, 3);
    d.labels[0][0] = TANK;
    d.labels[0][2] = "hidden by code";
    d.labels[1][3] = "B&3";
    d.labels[2][7] = "C\"7";
    return d;
}

// The fragment's end tags that close what the device's host page opened around it.
std::vector<std::string> host_tags(int present_slots) {
    // The expected errors stand in page order: one stray center tag for each shown slot, then the
    // three at the end.
    std::vector<std::string> e(static_cast<std::size_t>(present_slots), "</center> closes form");
    for (const char* t : {"</td> closes form", "</tr> closes form", "</center> closes nothing"})
        e.push_back(t);
    return e;
}

TEST(ConfigPage, FixtureSendsBackEveryFieldOfTheShownAndHiddenSlots) {
    const std::string page = settings_page(fixture());
    const Parsed p = parse(page);
    ASSERT_EQ(p.lines.back(), "ok");
    EXPECT_EQ(items(p.lines, "error "), host_tags(1));
    EXPECT_EQ(items(p.lines, "legend "),
              (std::vector<std::string>{"Data Format", "Slot A - Hardware id 7"}));

    // Data format.
    ASSERT_EQ(p.by_id.at("float_enabled").size(), 2u);
    EXPECT_EQ(p.by_id.at("float_enabled")[0].count("checked"), 1u);
    EXPECT_EQ(p.by_id.at("float_enabled")[1].count("checked"), 0u);
    EXPECT_EQ(p.value("old_float_enabled"), "1");

    // Slot A: offsets of the table of each code (4 is its own table, 5 and 21 show 0).
    const std::vector<std::string> offsets = {"-123", "0", "0", "456", "-32768", "32767", "0", "0"};
    // Codes 0 and 21 both end up at option 0; the empty entry is code 12, which has no select.
    const std::vector<std::string> chosen = {"1", "5", "", "2", "3", "4", "0", "0"};
    for (int j = 0; j < 8; ++j) {
        // Field names count slots from 1, while the record and the calibrate call count from 0.
        const std::string aj = "1_" + std::to_string(j);
        EXPECT_EQ(p.value("offset_" + aj), offsets[static_cast<std::size_t>(j)]) << aj;
        EXPECT_EQ(p.value("offset_" + aj, "type"), "hidden") << aj;
        EXPECT_EQ(p.value("label_" + aj, "type"), "text") << aj;
        EXPECT_EQ(p.value("label_" + aj, "maxlength"), "32") << aj;
        EXPECT_EQ(selected_option(page, "type_" + aj), chosen[static_cast<std::size_t>(j)]) << aj;
    }
    EXPECT_EQ(p.value("label_1_0"), TANK);
    EXPECT_NE(page.find("value=\"Tank &lt;&quot;&amp;&#39;&gt; level\""), std::string::npos)
        << page.substr(page.find("label_1_0"), 200);
    // Code 12: no label text and no select, and the label field still ends where it should.
    EXPECT_EQ(p.value("label_1_2"), "");
    EXPECT_EQ(p.value("label_1_2", "size"), "30");
    EXPECT_EQ(page.find("hidden by code"), std::string::npos);
    EXPECT_EQ(page.find("name=\"type_1_2\""), std::string::npos);

    // Rows: the header and eight channels; code 12's row has no measurement-type cell.
    const auto rows = items(p.lines, "row ");
    const auto slot_rows = std::vector<std::string>(rows.begin() + 2, rows.end());
    ASSERT_EQ(slot_rows.size(), 9u);
    for (int j = 0; j < 8; ++j) {
        const std::string& row = slot_rows[static_cast<std::size_t>(j) + 1];
        const auto cells = std::count(row.begin(), row.end(), '|') + 1;
        EXPECT_EQ(cells, j == 2 ? 3 : 4) << row;
        EXPECT_TRUE(row.starts_with("CH" + std::to_string(j + 1) + "|")) << row;
    }

    // Zeroing and Reset per channel, then Save.
    ASSERT_EQ(p.buttons.size(), 17u);
    // Button 2j is Zeroing of channel j and 2j + 1 its Reset: 6 is channel 3, 5 is channel 2. The
    // last argument tells them apart, 1 against 0.
    EXPECT_EQ(p.buttons[6].at("onclick"),
              "calibrate(0, 3, 2, type_1_3.value, offset_1_3.value, 0, 1)");
    EXPECT_EQ(p.buttons[5].at("onclick"),
              "calibrate(0, 2, 12, type_1_2.value, offset_1_2.value, 0, 0)");
    EXPECT_EQ(p.buttons[16].at("value"), "Save");
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(p.buttons[static_cast<std::size_t>(2 * j)].at("value"), "Zeroing");

    // Slots B and C: 16 hidden fields each, with their labels and codes; no offsets.
    for (int a = 2; a <= 3; ++a) {
        for (int j = 0; j < 8; ++j) {
            const std::string aj = std::to_string(a) + "_" + std::to_string(j);
            EXPECT_EQ(p.value("label_" + aj, "type"), "hidden") << aj;
            EXPECT_EQ(p.value("type_" + aj, "type"), "hidden") << aj;
            EXPECT_EQ(p.by_id.count("offset_" + aj), 0u) << aj;
        }
    }
    EXPECT_EQ(p.value("label_2_3"), "B&3");
    EXPECT_EQ(p.value("type_2_3"), "2");
    EXPECT_EQ(p.value("type_3_0"), "6");
    EXPECT_EQ(p.value("label_3_7"), "C\"7");

    // The settings bytes.
    EXPECT_EQ(p.value("s_cfg"), "0-100-7-255-0");
    std::vector<std::string> f;
    std::istringstream fs(p.value("f_cfg"));
    for (std::string n; std::getline(fs, n, '-');) f.push_back(n);
    // Four tables of 24 channels with two bytes an offset make 192.
    ASSERT_EQ(f.size(), 192u);
    // High byte first in two's complement: -123 is 0xFF85, hence 255 and 133. Table 4 begins at 3
    // * 48 = 144, and channel 5 lies 10 bytes further.
    EXPECT_EQ(f[0] + " " + f[1], "255 133");                // -123, group 1, channel 0
    EXPECT_EQ(f[144 + 10] + " " + f[145 + 10], "127 255");  // 32767, group 4, channel 5
}

// The page's edge cases and the format values, each a change of the fixture and fields it must
// show.
TEST(ConfigPage, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(PageData&)> change;
        std::vector<std::tuple<std::string, std::string, std::string>> fields;  // id, attr, value
        std::vector<std::string> legends;
    };
    const std::vector<std::string> only_a = {"Data Format", "Slot A - Hardware id 7"};
    const std::vector<Case> cases = {
        {"slot B present: its Zeroing call",
         [](PageData& d) { record_of(d.settings.bytes).set_hardware_id(1, 0x42); },
         {{"offset_2_3", "value", "0"}, {"label_2_3", "type", "text"}},
         {"Data Format", "Slot A - Hardware id 7", "Slot B - Hardware id 66"}},
        {"code 5 shows offset 0 whatever table 1 holds",
         [](PageData&) {},
         {{"offset_1_1", "value", "0"}},
         only_a},
        {"30 label lines: module 3 not shown",
         [](PageData& d) {
             d.labels = {};
             // Index 23 goes to [2][7], the last channel shown; 24 to 29 go to a fourth row the
             // page must leave out.
             for (int i = 0; i < 30; ++i)
                 d.labels[static_cast<std::size_t>(i / 8)][static_cast<std::size_t>(i % 8)] =
                     "L" + std::to_string(i);
         },
         {{"label_1_0", "value", "L0"},
          {"label_2_0", "value", "L8"},
          {"label_3_7", "value", "L23"}},
         only_a},
        {"integer format",
         [](PageData& d) { d.float_format = 0; },
         {{"old_float_enabled", "value", "0"}},
         only_a},
        {"format 2 is not float here",
         [](PageData& d) { d.float_format = 2; },
         {{"old_float_enabled", "value", "2"}},
         only_a},
        {"id 255 in slot A hides it",
         [](PageData& d) { record_of(d.settings.bytes).set_hardware_id(0, 255); },
         {{"label_1_0", "type", "hidden"}, {"type_1_0", "value", "1"}, {"type_1_2", "value", "12"}},
         {"Data Format"}},
    };
    for (const auto& c : cases) {
        PageData d = fixture();
        c.change(d);
        const std::string page = settings_page(d);
        const Parsed p = parse(page);
        EXPECT_EQ(items(p.lines, "legend "), c.legends) << c.name;
        for (const auto& [id, attr, value] : c.fields)
            EXPECT_EQ(p.value(id, attr), value) << c.name << ": " << id;
        // Only the case with slot B present has three legends; its buttons follow the 16 of slot
        // A.
        if (c.legends.size() == 3) {
            const auto& b = p.buttons[16 + 6];  // slot B, channel 3, Zeroing
            EXPECT_EQ(b.at("onclick"),
                      "calibrate(1, 3, 2, type_2_3.value, offset_2_3.value, 0, 1)");
        }
        // Chosen by the start of the case name: renaming that case would switch this check off.
        if (std::string(c.name).starts_with("30")) {
            for (int i = 24; i < 30; ++i)
                EXPECT_EQ(page.find("L" + std::to_string(i)), std::string::npos) << i;
        }
        // Float is checked for the value 1 alone: with 2 the integer button is checked, though
        // old_float_enabled still carries 2.
        const bool float_checked = p.by_id.at("float_enabled")[0].count("checked") == 1;
        EXPECT_EQ(float_checked, d.float_format == 1) << c.name;
        EXPECT_NE(float_checked, p.by_id.at("float_enabled")[1].count("checked") == 1) << c.name;
    }
}

// ---- The files

struct DeviceFiles {
    test::TempDir dir;
    // Built from dir, so dir must be declared first: members are initialized in order of
    // declaration.
    Files paths{dir.file("float_enabled"), dir.file("adc8.omu"), dir.file("labels.lbl")};
};

TEST(ConfigInputs, FilesMissingShortOrLong) {
    local::Adc8OmuBytes full = fixture().settings.bytes;
    std::vector<std::uint8_t> content(full.begin(), full.end());
    // Extends the 221 bytes to 301, enough for size 300; the added bytes are nonzero, so one that
    // reached a field would show.
    for (std::size_t k = 0; k < 80; ++k) content.push_back(static_cast<std::uint8_t>(k + 1));

    // size -1: no file.
    for (const int size : {-1, 0, 3, 100, 220, 221, 222, 300}) {
        DeviceFiles f;
        if (size >= 0)
            f.dir.write("adc8.omu",
                        std::vector<std::uint8_t>(content.begin(), content.begin() + size));
        const PageData d = read_page_data(f.paths);
        // No format file is written in this test, and a missing one reads as 1.
        EXPECT_EQ(d.float_format, 1) << size;
        const Parsed p = parse(settings_page(d));
        // Of these sizes only the exact 221 brings up a slot; a file that is too long shows as
        // little as a short one.
        EXPECT_EQ(items(p.lines, "error "), host_tags(size == 221 ? 1 : 0)) << size;

        std::string s_cfg, f_cfg;
        for (std::size_t k = 0; k < 221; ++k) {
            // Bytes beyond the file's end are expected as 0, and bytes 5 to 28, the 24 channel
            // codes, appear in neither field. With 222 or 300 bytes the first 221 are still sent,
            // although no slot is shown and the code fields hold 0.
            const std::uint8_t b = static_cast<int>(k) < size ? content[k] : 0;
            std::string& out = k < 5 ? s_cfg : f_cfg;
            if (k >= 29 || k < 5) out += (out.empty() ? "" : "-") + std::to_string(b);
        }
        EXPECT_EQ(p.value("s_cfg"), s_cfg) << size;
        EXPECT_EQ(p.value("f_cfg"), f_cfg) << size;
        if (size == 221) continue;
        // No slot: 48 hidden fields, codes 0, empty labels.
        EXPECT_EQ(items(p.lines, "legend "), std::vector<std::string>{"Data Format"}) << size;
        for (int a = 1; a <= 3; ++a) {
            for (int j = 0; j < 8; ++j) {
                const std::string aj = std::to_string(a) + "_" + std::to_string(j);
                EXPECT_EQ(p.value("type_" + aj), "0") << size << " " << aj;
                EXPECT_EQ(p.value("label_" + aj), "") << size << " " << aj;
                EXPECT_EQ(p.value("label_" + aj, "type"), "hidden") << size << " " << aj;
            }
        }
    }
}

TEST(ConfigInputs, FormatAndLabelFiles) {
    DeviceFiles f;
    const local::Adc8OmuBytes bytes = fixture().settings.bytes;
    const std::vector<std::uint8_t> settings(bytes.begin(), bytes.end());
    f.dir.write("adc8.omu", settings);
    f.dir.write("float_enabled", "0\n");
    f.dir.write("labels.lbl", TANK + "\r\nsecond\n\n\n\n\n\n\n\n\n\nB&3\n" + std::string(300, 'x'));
    const PageData d = read_page_data(f.paths);
    EXPECT_EQ(d.float_format, 0);
    const Parsed p = parse(settings_page(d));
    EXPECT_EQ(p.value("old_float_enabled"), "0");
    EXPECT_EQ(p.value("label_1_0"), TANK);
    EXPECT_EQ(p.value("label_1_1"), "second");
    EXPECT_EQ(p.value("label_2_3"), "B&3");
    EXPECT_EQ(p.value("label_2_4"), std::string(255, 'x'));
    EXPECT_EQ(p.value("label_2_5"), "");
}

}  // namespace
