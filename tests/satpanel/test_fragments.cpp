// The panel's own fragments through a real HTML parser: well formed, the fields and values the
// device's pages read back, texts from files shown as written; the status texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device/shared_memory.h"
#include "os/byte_functions.h"
#include "page_parser.h"
#include "satpanel/fragments.h"
#include "satpanel/request.h"
#include "satpanel/status.h"

namespace omu::satpanel {
namespace {

using test::items;
using test::parse_page;

// name=value of every input of a parsed fragment, in order.
std::vector<std::string> fields(const std::vector<std::string>& lines, const std::string& prefix) {
    // Turns each parsed input whose name starts with the prefix into "name=value"; the others are
    // skipped. The 6 and 7 below are the lengths of " name=" and " value=". When the value is the
    // last word, find gives npos and substr simply takes the rest of the line.
    std::vector<std::string> out;
    for (const auto& l : items(lines, "input ")) {
        const auto name = l.find(" name=" + prefix);
        if (name == std::string::npos) continue;
        const auto end = l.find(' ', name + 6);
        const auto value = l.find(" value=");
        out.push_back(l.substr(name + 6, end - name - 6) + "=" +
                      l.substr(value + 7, l.find(' ', value + 7) - value - 7));
    }
    return out;
}

void expect_well_formed(const std::vector<std::string>& lines) {
    // back() needs at least one line, hence ASSERT. It leaves this helper only; the calling test
    // goes on.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ok");
    // The message is built only when the check fails, so there is an error to index at that point.
    EXPECT_TRUE(items(lines, "error").empty()) << items(lines, "error")[0];
}

// The two numberings side by side: index 4 is shown to the user as ID 5, while the button's script
// gets the index.
TEST(Fragments, CheckListNamesTheIdAndConnectPassesTheIndex) {
    const std::string page = new_1_page(4);
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    EXPECT_NE(page.find("New Satellite ID:5 Configuration"), std::string::npos);
    EXPECT_NE(page.find("must be number:5</span>"), std::string::npos);
    const auto inputs = items(lines, "input ");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_NE(inputs[0].find("onclick=connect_to_new_sat('conn_wait_div',4)"), std::string::npos);
}

TEST(Fragments, ConnectionFormCarriesWhatWasRead) {
    SatData out;
    // Bytes 6 and 7 make 0x80 * 256 + 0x01 = 32769, one of the values that a signed 16-bit number
    // would turn negative. Byte 8 is the type, here 3.
    out.info = {1, 2, 3, 4, 5, 6, 0x80, 0x01, 3, 16};
    out.db_fw = {7, 8, 9};
    out.db_hw = {10, 11, 12};
    const std::string page = connection_page(2, out, {});
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    // The fields run by position, firmware before hardware at each one, and not as two separate
    // blocks.
    EXPECT_EQ(
        fields(lines, "sat_db_"),
        (std::vector<std::string>{"sat_db_fw_2_0=7", "sat_db_hw_2_0=10", "sat_db_fw_2_1=8",
                                  "sat_db_hw_2_1=11", "sat_db_fw_2_2=9", "sat_db_hw_2_2=12"}));
    EXPECT_EQ(fields(lines, "sat_detail_2_").size(), 17u);
    EXPECT_EQ(fields(lines, "sat_detail_2_")[8], "sat_detail_2_8=3");
    EXPECT_NE(page.find("S/N:</b>  QM-DEV32769"), std::string::npos);  // not negative
    EXPECT_NE(page.find("DB HW ver:</b> 10.11.12"), std::string::npos);
    EXPECT_EQ(page.find("save_new_sat_conf"), std::string::npos) << "no events, no Save";

    // An analog satellite carries calibration fields in place of the daughter board's, and its
    // page offers Save although the event list is empty.
    SatData ai;
    ai.info[8] = 1;
    ai.offset[1][15] = 200;
    ai.fune[7] = 9;
    const auto ai_lines = parse_page(connection_page(0, ai, {}));
    expect_well_formed(ai_lines);
    const auto offsets = fields(ai_lines, "sat_offset_0_");
    ASSERT_EQ(offsets.size(), 48u);
    // The offsets are three rows of 16, written row by row, so row 1, column 15 is field 1 * 16 +
    // 15 = 31.
    EXPECT_EQ(offsets[31], "sat_offset_0_1_15=200");
    EXPECT_EQ(fields(ai_lines, "sat_cal_0_").size(), 48u);
    EXPECT_EQ(fields(ai_lines, "sat_cal_ref_0_").size(), 6u);
    EXPECT_EQ(fields(ai_lines, "sat_rotomedia_0_").size(), 4u);
    EXPECT_EQ(fields(ai_lines, "sat_fune_0_").back(), "sat_fune_0_7=9");
    EXPECT_TRUE(fields(ai_lines, "sat_db_").empty());
    bool save = false;
    for (const auto& i : items(ai_lines, "input "))
        save = save || i.find("save_new_sat_conf('conn_wait_div',0)") != std::string::npos;
    EXPECT_TRUE(save);
}

TEST(Fragments, InstalledPageShowsFileTextsAsWritten) {
    auto v = std::make_unique<InstalledView>();
    v->type = 1;
    v->status = sat_status_to_string(0);
    // These characters would end an attribute or start a tag if they were written as they are. The
    // parser decodes the page, so the check below expects the original text back.
    sat::put_cell_text(v->short_descr, "<\"&'");
    sat::put_cell_text(v->descr, "a </textarea> b");
    // The stored serial number is two texts that are joined, not two bytes: "001" and "23" give
    // 00123, where 1 * 256 + 23 would give 279.
    sat::put_cell_text(v->details[6], "001");
    sat::put_cell_text(v->details[7], "23");
    sat::put_cell_text(v->labels[0], "L<\"&'");
    const std::string page = installed_page(3, *v, {});
    const auto lines = parse_page(page);
    expect_well_formed(lines);
    EXPECT_EQ(fields(lines, "sat_type_3"), (std::vector<std::string>{"sat_type_3=1"}));
    bool shown = false;
    for (const auto& i : items(lines, "input "))
        shown = shown || i.find("id=sat_s_description_3 value=<\"&'") != std::string::npos;
    EXPECT_TRUE(shown);
    // Looked for in the raw page, since the closing tag inside the description must be escaped or
    // it would end the text area early.
    EXPECT_NE(page.find(">a &lt;/textarea&gt; b</textarea>"), std::string::npos);
    EXPECT_NE(page.find("QM-DEV00123"), std::string::npos);
    EXPECT_NE(page.find("UNINSTALL Satellite 4\" class"), std::string::npos);
    EXPECT_NE(page.find("sat_uninstall('conn_wait_div',3,1)"), std::string::npos);
    EXPECT_NE(page.find("save_sat_conf('conn_wait_div',3)"), std::string::npos);
}

TEST(Fragments, ResultAndProblemPagesAreWellFormed) {
    // The short pages for results and problems all go through the parser. The refusal text is
    // turned into a string so that the list has one element type.
    for (const std::string& page :
         {saved_page(true), saved_page(false), uninstalled_page(true), uninstalled_page(false),
          problem_page(0, Problem::gpio), problem_page(0, Problem::communication),
          config_files_problem_page(0), std::string(refusal_text())})
        expect_well_formed(parse_page(page));
    // The script for the network check belongs to a successful save; the page of a failed save
    // must not start it.
    EXPECT_NE(saved_page(true).find("sat_net_check('id_load')"), std::string::npos);
    EXPECT_EQ(saved_page(false).find("sat_net_check"), std::string::npos);
}

TEST(Status, ValuesAndTexts) {
    // Gives the four bytes in which float_slot stores a float, so the cases don't have to spell
    // out a byte order themselves.
    const auto slot = [](float v) {
        const Slot s = float_slot(v);
        return std::array<std::uint8_t, 4>{s[0], s[1], s[2], s[3]};
    };
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        std::uint8_t float_flag;
        std::optional<int> value;
    };
    // An integer is in the first two bytes, high byte first: 1, 0 gives 256. A float is cut, not
    // rounded, so 2.9 gives 2. NaN, infinity and 3e9, which is above the largest int of
    // 2147483647, have no int value and must come back empty instead of being converted.
    const std::vector<Case> cases = {
        {{0, 3, 0, 0}, 0, 3},
        {{1, 0, 0, 0}, 0, 256},
        {slot(2.9f), 1, 2},
        {slot(1.0f), 7, 1},  // any non-zero flag: float
        {slot(std::numeric_limits<float>::quiet_NaN()), 1, std::nullopt},
        {slot(std::numeric_limits<float>::infinity()), 1, std::nullopt},
        {slot(3e9f), 1, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(status_value(c.bytes, c.float_flag), c.value);

    EXPECT_NE(sat_status_to_string(0).find(">RUN</span>"), std::string::npos);
    EXPECT_NE(sat_status_to_string(3).find("Satellite replaced with a different type"),
              std::string::npos);
    // The numbers just outside the known range and a missing value share one text.
    for (const std::optional<int> unknown :
         {std::optional<int>(4), std::optional<int>(-1), std::optional<int>()})
        EXPECT_EQ(sat_status_to_string(unknown),
                  "<span style=\"font-weight: bold;font-size:14px;color:#E00000;\">ERROR&nbsp;-"
                  "&nbsp;</span><span>Unknown status</span>");

    std::array<std::uint8_t, IMAGE_SIZE> image{};
    // Sets the second byte of the block of index 15 and expects it at the same place in the table,
    // which ties the table's rows to the block offsets.
    image[sat_block_offset(15) + 1] = 2;
    EXPECT_EQ(status_table_of(image)[15][1], 2);
    EXPECT_EQ(sat_type_conversion(9), "da definire");
    EXPECT_EQ(sat_type_conv_short_descr(2), "PT100");
}

}  // namespace
}  // namespace omu::satpanel
