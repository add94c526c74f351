/*
 * Compares the SIC text built by omu::sic with literals typed out in full, so a single changed
 * blank, tab or line end fails a test. Dictionary lists are joined from dd_open, the entries and
 * dd_close in that order. The Appender and the generating info functions work on files in a
 * TempDir local to the test, and what they wrote is read back as raw text. The read cases also fix
 * how odd or damaged number files are understood.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "export/sic.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sic;

namespace {

// The texts as the importers read them, written out in full.
const std::string ZONE5_INT_55_63 =
    "      <SI name = \"Zone5\" type = \"list\">\n"
    "         <SI name = \"Base\" type = \"int\">'0'</SI>\n"
    "         <SI name = \"Range_IDMin\" type = \"int\">'55'</SI>\n"
    "         <SI name = \"Range_IDMax\" type = \"int\">'63'</SI>\n"
    "         <SI name = \"Format\" type = \"string\">'INT'</SI>\n"
    "         <SI name = \"RegUsed\" type = \"int\">'1'</SI>\n"
    "         <SI name = \"Function\" type = \"string\">'ReadInputRegisters'</SI>\n"
    "         <SI name = \"SeveralDataByReg\" type = \"bool\">'false'</SI>\n"
    "         <SI name = \"Granularity\" type = \"int\">'0'</SI>\n"
    "         <SI name = \"RevertRegister\" type = \"bool\">'false'</SI>\n"
    "      </SI>\n";

// Apart from the zone number and the range, a REAL block differs from an INT block in two lines:
// Format and RegUsed, which is '2' because a float value fills two registers. Both range ends are
// inclusive.
const std::string ZONE0_REAL_1_14 =
    "      <SI name = \"Zone0\" type = \"list\">\n"
    "         <SI name = \"Base\" type = \"int\">'0'</SI>\n"
    "         <SI name = \"Range_IDMin\" type = \"int\">'1'</SI>\n"
    "         <SI name = \"Range_IDMax\" type = \"int\">'14'</SI>\n"
    "         <SI name = \"Format\" type = \"string\">'REAL'</SI>\n"
    "         <SI name = \"RegUsed\" type = \"int\">'2'</SI>\n"
    "         <SI name = \"Function\" type = \"string\">'ReadInputRegisters'</SI>\n"
    "         <SI name = \"SeveralDataByReg\" type = \"bool\">'false'</SI>\n"
    "         <SI name = \"Granularity\" type = \"int\">'0'</SI>\n"
    "         <SI name = \"RevertRegister\" type = \"bool\">'false'</SI>\n"
    "      </SI>\n";

// Holds one end tag more than it opens: the last one, at nine blanks, closes the DD list that
// dd_open began. It has to be defined before the constants that append it, because objects at
// namespace scope in one file are constructed in order of definition.
const std::string DVS =
    "            <SI name = \"DVs\" type = \"list\">\n"
    "               <SI name = \"DV\" type = \"list\">\n"
    "                  <SI name = \"Description\" type = \"string\"/>\n"
    "                  <SI name = \"Paths\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"list\">\n"
    "                        <SI name = \"Path\" type = \"string\"/>\n"
    "                     </SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"Path\" type = \"string\"/>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"float\"/>\n"
    "                     <SI name = \"DataID\" type = \"string\"/>\n"
    "                  </SI>\n"
    "               </SI>\n"
    "            </SI>\n"
    "         </SI>\n";

// The satellite panel's list of an AI satellite at index 0, integer layout: the status and the
// first channel.
const std::string PANEL_SAT_1 =
    "         <SI name = \"DD\" type = \"list\">'OMU1_SAT_1'<SI name = \"Description\" type = "
    "\"string\"/>\n"
    "            <SI name = \"DVMappingType\" type = \"string\">'Leaf'</SI>\n"
    "            <SI name = \"IDs\" type = \"list\">\n"
    "\t\t\t      <SI name = \"ID\" type = \"list\">'OMU1_SAT_1 STATUS'<SI name = \"Description\" "
    "type = \"string\"/>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"string\">'OMU1_SAT_1 STATUS'</SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"SVidx\" type = \"string\">'0.0.0.55'</SI>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "               </SI>\n"
    "\t\t\t      <SI name = \"ID\" type = \"list\">'Pressione 1'<SI name = \"Description\" type = "
    "\"string\"/>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"string\">'Pressione 1'</SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"SVidx\" type = \"string\">'0.0.0.56'</SI>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "               </SI>\n"
    "            </SI>\n" +
    DVS;

// The plug-in's list of slot A in the float layout, channels 0 and 1.
const std::string PLUGIN_SLOT_A =
    "         <SI name = \"DD\" type = \"list\">'SLOT_A'<SI name = \"Description\" type = "
    "\"string\"/>\n"
    "            <SI name = \"DVMappingType\" type = \"string\">'Leaf'</SI>\n"
    "            <SI name = \"IDs\" type = \"list\">\n"
    "\t\t\t<SI name = \"ID\" type = \"list\">'AI_A1'<SI name = \"Description\" type = "
    "\"string\"/>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"string\">'AI_A1'</SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"SVidx\" type = \"string\">'0.0.0.7'</SI>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "               </SI>\n"
    "\t\t\t<SI name = \"ID\" type = \"list\">'AI_A2'<SI name = \"Description\" type = "
    "\"string\"/>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"string\">'AI_A2'</SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"SVidx\" type = \"string\">'0.0.0.9'</SI>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "               </SI>\n"
    "             </SI>\n" +
    DVS;

// regexport's device entry: its ID and its script carry different names.
const std::string DEVICE_RUNNING =
    "\t\t\t<SI name = \"ID\" type = \"list\">'OMU1_DEVICE_RUNNING'<SI name = \"Description\" "
    "type = \"string\"/>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"string\">'OMU1_OMU_RUNNING'</SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"SVidx\" type = \"string\">'0.0.0.1'</SI>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "               </SI>\n";

TEST(SicZone, IntAndRealBlocks) {
    EXPECT_EQ(zone_block(5, 55, 63, Format::INT), ZONE5_INT_55_63);
    EXPECT_EQ(zone_block(0, 1, 14, Format::REAL), ZONE0_REAL_1_14);
    EXPECT_EQ(format_of(true), Format::REAL);
    EXPECT_EQ(format_of(false), Format::INT);
}

// The zones of the export examples, each stated as its contributor computes the end: the panel
// closes a run at the value its last points to (last + 1 in the float layout), the plug-in ends a
// float zone at its channel's second register (2i + 8).
TEST(SicZone, ExampleRangesAsTheContributorsStateThem) {
    // Joins the two range lines and the format line just as they follow each other in a block, so
    // one search checks both ends, the format and their order. The quotes around the numbers
    // matter: an expected '5' cannot match inside '55'.
    const auto range_lines = [](int first, int last, const char* format) {
        return std::string("         <SI name = \"Range_IDMin\" type = \"int\">'") +
               std::to_string(first) +
               "'</SI>\n         <SI name = \"Range_IDMax\" type = \"int\">'" +
               std::to_string(last) + "'</SI>\n         <SI name = \"Format\" type = \"string\">'" +
               format + "'</SI>\n";
    };
    struct Case {
        const char* what;
        std::string block;
        std::string lines;
    };
    // For channel index 3 the value starts at 2 * 3 + 7 = 13, and value_end adds the second
    // register: 14, the same as 2i + 8.
    const int ch3 = 3;
    // value_end leaves an integer address as it is and adds 1 to a float one: 55 + 2 * 8 = 71
    // becomes 72, while 55 + 3 stays 58. The registers of a disabled channel belong to neither
    // run: integer channel 3 would sit at 59, so the second run starts at 60; float channel 0
    // would take 57 and 58, so the next starts at 59. Satellites lie 18 registers apart, which
    // puts index 1 at 73 and index 2 at 91.
    const Case cases[] = {
        {"AI sat 0, float, all enabled: last at channel 7",
         zone_block(5, 55, value_end(55 + 2 * 8, Format::REAL), Format::REAL),
         range_lines(55, 72, "REAL")},
        {"AI sat 0, integer, channel 3 disabled, first run",
         zone_block(5, 55, value_end(55 + 3, Format::INT), Format::INT),
         range_lines(55, 58, "INT")},
        {"second run", zone_block(6, 60, value_end(63, Format::INT), Format::INT),
         range_lines(60, 63, "INT")},
        {"AI sat 0, float, channel 0 disabled: the status alone",
         zone_block(5, 55, value_end(55, Format::REAL), Format::REAL), range_lines(55, 56, "REAL")},
        {"then channels 1..7", zone_block(6, 59, value_end(71, Format::REAL), Format::REAL),
         range_lines(59, 72, "REAL")},
        {"OUT sat 1, channels 0 and 1", zone_block(0, 73, value_end(75, Format::INT), Format::INT),
         range_lines(73, 75, "INT")},
        {"unknown type at index 2, integer",
         zone_block(0, 91, value_end(55 + 18 * 2, Format::INT), Format::INT),
         range_lines(91, 91, "INT")},
        {"plug-in, slot A channels 0..3, float",
         zone_block(0, 1, value_end(2 * ch3 + 7, Format::REAL), Format::REAL),
         range_lines(1, 14, "REAL")},
        {"plug-in, header only, integer", zone_block(0, 1, 3, Format::INT),
         range_lines(1, 3, "INT")},
    };
    for (const Case& c : cases)
        EXPECT_NE(c.block.find(c.lines), std::string::npos) << c.what << "\n" << c.block;
}

// The panel and plug-in forms differ only in white space. An ID line starts with three tabs in the
// plug-in form and with three tabs and six blanks in the panel form, and the IDs list closes after
// thirteen blanks or twelve. dd_open takes no form, as the opening lines are the same.
TEST(SicDictionary, EachContributorsForm) {
    EXPECT_EQ(dd_open("OMU1_SAT_1") + dd_entry(PANEL_FORM, "OMU1_SAT_1 STATUS", 55) +
                  dd_entry(PANEL_FORM, "Pressione 1", 56) + dd_close(PANEL_FORM),
              PANEL_SAT_1);
    // In the float layout the indexes step by two: channel 0 at 7, channel 1 at 9.
    EXPECT_EQ(dd_open("SLOT_A") + dd_entry(PLUGIN_FORM, "AI_A1", 7) +
                  dd_entry(PLUGIN_FORM, "AI_A2", 9) + dd_close(PLUGIN_FORM),
              PLUGIN_SLOT_A);
    // The longer overload takes the ID name and the script name apart; the shorter one writes its
    // single name in both places.
    EXPECT_EQ(dd_entry(DEVICE_FORM, "OMU1_DEVICE_RUNNING", "OMU1_OMU_RUNNING", 1), DEVICE_RUNNING);
    // regexport closes its device list as the plug-in does: thirteen spaces.
    EXPECT_EQ(dd_close(DEVICE_FORM), "             </SI>\n" + DVS);
}

// An apostrophe would end the quoted value early and a '<' would open a tag, so such characters
// become one underscore each. In this name the apostrophe and '<' give one each, and '>', tab, CR
// and LF after the b give the four in a row.
TEST(SicDictionary, NamesCannotBreakTheQuotes) {
    const std::string entry = dd_entry(PLUGIN_FORM, "it's <b>\t\r\nx", 7);
    EXPECT_NE(entry.find("'it_s _b____x'<SI name = \"Description\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"string\">'it_s _b____x'</SI>\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("it's"), std::string::npos);
    // Eight lines, whatever the name held.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 8);
    EXPECT_NE(dd_open("host'1_SAT_2").find("'host_1_SAT_2'"), std::string::npos);
    // Plain labels, also with '%' and non-ASCII text, stay as written; an ampersand would
    // make the file no XML.
    EXPECT_NE(dd_entry(PANEL_FORM,
                       "T1 %d (\xC2\xB0"
                       "C) & co",
                       57)
                  .find("'T1 %d (\xC2\xB0"
                        "C) _ co'"),
              std::string::npos);
}

// Follows an Appender through three states: open on an existing file, open on a missing one, and
// never opened. Failures show as false returns, not as exceptions.
TEST(SicAppender, AppendsCreatesOrSkips) {
    test::TempDir dir;
    dir.write("registertable.sic", std::string("head\n"));
    {
        Appender table(dir.file("registertable.sic"));
        ASSERT_TRUE(table.is_open());
        EXPECT_TRUE(table.append(ZONE5_INT_55_63));
        EXPECT_TRUE(table.close());
        EXPECT_FALSE(table.append("after close"));
    }
    EXPECT_EQ(dir.read("registertable.sic"), "head\n" + ZONE5_INT_55_63);
    {
        Appender dictionary(dir.file("dictionary.sic"));  // missing: created
        // No close call here: the destructor has to bring the text to the file.
        EXPECT_TRUE(dictionary.append("x"));
    }  // closed by its end
    EXPECT_EQ(dir.read("dictionary.sic"), "x");

    // Two paths that cannot be opened: a file whose directory does not exist, and a directory
    // itself. close returns false as well, since nothing was open.
    for (const std::string& path : {dir.file("none/registertable.sic"), dir.path()}) {
        Appender skipped(path);
        EXPECT_FALSE(skipped.is_open()) << path;
        EXPECT_FALSE(skipped.append(ZONE5_INT_55_63));
        EXPECT_FALSE(skipped.close());
    }
}

// Writing replaces the file instead of appending to it: two decimal numbers, each ended by CR LF,
// first next_zone, then handed_on.
TEST(SicGeneratingInfo, WrittenWhole) {
    test::TempDir dir;
    const std::string path = dir.file("generating_info.inf");
    // The old content is longer than the new, so bytes left over from it would show in the
    // comparison.
    dir.write("generating_info.inf", std::string("123456789\r\n123456789\r\nold\r\n"));
    ASSERT_TRUE(write_generating_info({6, 64}, path));
    EXPECT_EQ(dir.read("generating_info.inf"), "6\r\n64\r\n");
    ASSERT_TRUE(write_generating_info({1, 0}, path));
    EXPECT_EQ(dir.read("generating_info.inf"), "1\r\n0\r\n");
    EXPECT_EQ(generating_info_text({-1, INT_MIN}), "-1\r\n-2147483648\r\n");
    const auto back = read_generating_info(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->next_zone, 1);
    EXPECT_EQ(back->handed_on, 0);
    EXPECT_FALSE(write_generating_info({6, 64}, dir.file("cfg/generating_info.inf")));
}

TEST(SicGeneratingInfo, ReadAsThePartSays) {
    // The line has 256 characters before its CR. With 255 kept, the 2 is cut off and 12 reads as
    // 1; the second line is still found after the CR.
    const std::string long_first = std::string(254, ' ') + "12\r\n5\r\n";   // 255 kept: " ...1"
    const std::string long_tail = "7" + std::string(300, 'x') + "\r9\r\n";  // no spill-over
    const std::string lf_in_long = std::string(200, '\n') + "42\r3";  // line feeds do not count
    // CR ends a line and LF is skipped, so 6 LF 64 LF joins to 664 with no second line. A number
    // is read after leading blanks and an optional sign, up to the first character that does not
    // fit: -3x gives -3, 0x10 gives 0 and 1e3 gives 1. Values outside int stop at INT_MAX or
    // INT_MIN. The explicit length 7 keeps the NUL byte in its string, whose first line gives 4,
    // not 49.
    const std::pair<std::string, std::pair<int, int>> cases[] = {
        {"6\r\n64\r\n", {6, 64}},
        {"6\r64\r", {6, 64}},
        {"6\n64\n", {664, 0}},  // line feeds alone do not end a line
        {"7", {7, 0}},
        {"7\r\n", {7, 0}},
        {"", {0, 0}},
        {"\r\n\r\n", {0, 0}},
        {"abc\r\n-3x\r\n", {0, -3}},
        {" +4\r\n\t5\r\n", {4, 5}},
        {"0x10\r\n1e3\r\n", {0, 1}},
        {"99999999999\r\n-99999999999\r\n", {INT_MAX, INT_MIN}},
        {"1\r2\r3\r", {1, 2}},
        {std::string("4\0"
                     "9\r\n8\r\n",
                     7),
         {4, 8}},
        {long_first, {1, 5}},
        {long_tail, {7, 9}},
        {lf_in_long, {42, 3}},
    };
    test::TempDir dir;
    for (const auto& [text, want] : cases) {
        dir.write("generating_info.inf", text);
        const auto info = read_generating_info(dir.file("generating_info.inf"));
        ASSERT_TRUE(info) << text;
        EXPECT_EQ(std::pair(info->next_zone, info->handed_on), want) << text;
    }
    // Missing stays distinct from empty: the empty file above gave 0 and 0, a missing one gives no
    // value, and the caller picks its own default.
    EXPECT_FALSE(read_generating_info(dir.file("missing")));
    EXPECT_FALSE(read_generating_info(dir.path()));  // not a file
    // The panel counts its zones on from 0 when the file is missing.
    EXPECT_EQ(read_generating_info(dir.file("missing")).value_or(GeneratingInfo{}).next_zone, 0);
}

}  // namespace
