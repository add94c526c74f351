// The local channels' part of the register table and the dictionary, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "linear/export.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::linear;

namespace {

// Builds the expected text of one zone. The bounds are both inclusive: a float channel takes two
// registers, so a zone ending with channel 3 (registers 13 and 14) has last = 14. Format and
// RegUsed change together, REAL with 2 and INT with 1. The spacing counts, because the tests
// compare the whole file as one string.
std::string zone(int z, int first, int last, bool real) {
    return "      <SI name = \"Zone" + std::to_string(z) +
           "\" type = \"list\">\n"
           "         <SI name = \"Base\" type = \"int\">'0'</SI>\n"
           "         <SI name = \"Range_IDMin\" type = \"int\">'" +
           std::to_string(first) +
           "'</SI>\n"
           "         <SI name = \"Range_IDMax\" type = \"int\">'" +
           std::to_string(last) + "'</SI>\n" +
           (real ? "         <SI name = \"Format\" type = \"string\">'REAL'</SI>\n"
                   "         <SI name = \"RegUsed\" type = \"int\">'2'</SI>\n"
                 : "         <SI name = \"Format\" type = \"string\">'INT'</SI>\n"
                   "         <SI name = \"RegUsed\" type = \"int\">'1'</SI>\n") +
           "         <SI name = \"Function\" type = \"string\">'ReadInputRegisters'</SI>\n"
           "         <SI name = \"SeveralDataByReg\" type = \"bool\">'false'</SI>\n"
           "         <SI name = \"Granularity\" type = \"int\">'0'</SI>\n"
           "         <SI name = \"RevertRegister\" type = \"bool\">'false'</SI>\n"
           "      </SI>\n";
}

// Leaves the DD list and its IDs list open, so the entries of the slot must follow and then
// DD_CLOSE, which ends IDs, adds an empty DVs list and ends DD.
std::string dd_open(const std::string& name) {
    return "         <SI name = \"DD\" type = \"list\">'" + name +
           "'<SI name = \"Description\" type = \"string\"/>\n"
           "            <SI name = \"DVMappingType\" type = \"string\">'Leaf'</SI>\n"
           "            <SI name = \"IDs\" type = \"list\">\n";
}

// The plug-in's entries: three tabs before the ID line.
std::string entry(const std::string& label, int svidx) {
    // The label appears twice, as the ID's value and as the Script mapping; svidx is the first
    // register of the channel, even where a float takes two.
    return "\t\t\t<SI name = \"ID\" type = \"list\">'" + label +
           "'<SI name = \"Description\" type = \"string\"/>\n"
           "                  <SI name = \"Mapping\" type = \"list\">\n"
           "                     <SI name = \"Script\" type = \"string\">'" +
           label +
           "'</SI>\n"
           "                     <SI name = \"DataID\" type = \"list\">\n"
           "                        <SI name = \"SVidx\" type = \"string\">'0.0.0." +
           std::to_string(svidx) +
           "'</SI>\n"
           "                     </SI>\n"
           "                  </SI>\n"
           "               </SI>\n";
}

// Thirteen spaces before the line that closes the IDs list.
const std::string DD_CLOSE =
    "             </SI>\n"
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

// The export files as regexport leaves them for its contributors, in a directory of their own.
class LinearExport : public testing::Test {
  protected:
    void SetUp() override {
        // The directory has to exist before an export can create generating_info.inf in it; that
        // file, unlike the table and the dictionary, is not written here.
        std::filesystem::create_directories(dir.file("drivers/cfg"));
        // A first line in each file lets the tests see that an export appends and keeps what was
        // there.
        dir.write("registertable.sic", "TABLE\n");
        dir.write("dictionary.sic", "DICTIONARY\n");
        files.adc8_omu = dir.file("adc8.omu");
        files.float_enabled = dir.file("float_enabled");
        files.labels = dir.file("labels.lbl");
        files.register_table = dir.file("registertable.sic");
        files.dictionary = dir.file("dictionary.sic");
        files.generating_info = dir.file("drivers/cfg/generating_info.inf");
        files.sat_omu = dir.file("sat.omu");
    }
    // Hardware ids of slots A..C and the modes of channels 0..23.
    void settings(std::array<std::uint8_t, 3> ids, const std::vector<int>& on_channels,
                  const char* float_enabled) {
        // All 221 bytes start at zero, meaning no card and every mode off. Card ids go to bytes 2
        // to 4 and channel modes to byte 5 onwards, eight channels to a slot, so channel 22 of
        // slot C is byte 27. A channel counts as active only when its mode and its slot's id are
        // both set.
        std::vector<std::uint8_t> f(221);
        for (std::size_t s = 0; s < 3; ++s) f[2 + s] = ids[s];
        for (const int n : on_channels) f[5 + static_cast<std::size_t>(n)] = 6;
        dir.write("adc8.omu", f);
        dir.write("float_enabled", float_enabled);
    }
    std::string table() const { return dir.read("registertable.sic"); }
    std::string dictionary() const { return dir.read("dictionary.sic"); }
    std::string info() const { return dir.read("drivers/cfg/generating_info.inf"); }

    // GoogleTest builds a new fixture for each test, so no files pass from one test to the next.
    // Within a test they stay, and a second export adds to what the first one wrote.
    test::TempDir dir;
    Files files;
};

TEST_F(LinearExport, SlotAChannels0To3InTheFloatLayout) {
    settings({7, 0, 0}, {0, 1, 2, 3}, "1\n");
    // The carriage return after Flow must not reach the dictionary. The empty fourth line gives
    // channel 3 an empty label, and the fifth line finds no active channel to name.
    dir.write("labels.lbl", "Flow\r\nLevel 'max' <2>\nT3\n\nignored\n");
    EXPECT_EQ(export_request(files), "Generating the file..\n");
    // The float header fills registers 1 to 6 and channel i starts at 7 + 2i, so channel 3 takes
    // 13 and 14 and a single zone runs from 1 to 14.
    EXPECT_EQ(table(), "TABLE\n" + zone(0, 1, 14, true));
    // A quote or an angle bracket in a label would end the value: '_' instead.
    EXPECT_EQ(dictionary(), "DICTIONARY\n" + dd_open("SLOT_A") + entry("Flow", 7) +
                                entry("Level _max_ _2_", 9) + entry("T3", 11) + entry("", 13) +
                                DD_CLOSE);
    // The first number counts the zones, the second is the first register of the last active
    // channel: 13, not the zone's end at 14.
    EXPECT_EQ(info(), "1\r\n13\r\n");
}

TEST_F(LinearExport, NoActiveChannelLeavesTheHeaderZoneOnly) {
    // Modes set in a slot without a card, a card without modes: nothing active.
    settings({0, 7, 0}, {0, 1, 2}, "1\n");
    EXPECT_EQ(export_request(files), "Generating the file..\n");
    EXPECT_EQ(table(), "TABLE\n" + zone(0, 1, 6, true));
    EXPECT_EQ(dictionary(), "DICTIONARY\n");
    // With no channel the second number is 0, while the header zone still counts as one.
    EXPECT_EQ(info(), "1\r\n0\r\n");

    // The table is emptied because exports append to it. The info file needs no such reset: each
    // export replaces its contents.
    dir.write("registertable.sic", "");
    settings({0, 0, 0}, {}, "0\n");
    export_request(files);
    EXPECT_EQ(table(), zone(0, 1, 3, false));
    EXPECT_EQ(info(), "1\r\n0\r\n");
}

TEST_F(LinearExport, RunsOfActiveChannelsExtendTheOpenZoneOrStartTheNext) {
    // Integer layout: the header 1..3, channel i at register i + 4.
    settings({7, 0, 9}, {0, 1, 3, 8, 9, 22, 23}, "0");
    export_request(files);
    // Channels 0 and 1 take registers 4 and 5, right after the header, and extend zone 0. Channel
    // 3 at register 7 leaves a gap and opens zone 1; channels 22 and 23 at 26 and 27 form zone 2.
    EXPECT_EQ(table(),
              "TABLE\n" + zone(0, 1, 5, false) + zone(1, 7, 7, false) + zone(2, 26, 27, false));
    EXPECT_EQ(dictionary(), "DICTIONARY\n" + dd_open("SLOT_A") + entry("", 4) + entry("", 5) +
                                entry("", 7) + DD_CLOSE + dd_open("SLOT_C") + entry("", 26) +
                                entry("", 27) + DD_CLOSE);
    EXPECT_EQ(info(), "3\r\n27\r\n");

    // Float layout with channel 0 off: the header alone in zone 0. No float_enabled: float.
    dir.write("registertable.sic", "");
    // This call writes float_enabled again, so the file can only be removed after it.
    settings({7, 0, 0}, {1, 2, 7}, "0");
    std::filesystem::remove(dir.file("float_enabled"));
    export_request(files);
    // Channel 1 starts at register 9, and the unused 7 and 8 keep it out of the header's zone.
    // Channel 7 starts at 7 + 14 = 21, which is also the number in the info file.
    EXPECT_EQ(table(), zone(0, 1, 6, true) + zone(1, 9, 12, true) + zone(2, 21, 22, true));
    EXPECT_EQ(info(), "3\r\n21\r\n");
}

TEST_F(LinearExport, AFileThatCannotBeOpenedIsSkipped) {
    settings({7, 0, 0}, {0}, "1");
    // The directories in this path do not exist, so opening the file fails; the table and the info
    // file must still be written.
    files.dictionary = dir.file("no/such/dictionary.sic");
    export_request(files);
    EXPECT_EQ(table(), "TABLE\n" + zone(0, 1, 8, true));
    EXPECT_EQ(info(), "1\r\n7\r\n");
    // No adc8.omu (or a short one): no slot, the header zone only.
    files.dictionary = dir.file("dictionary.sic");
    // One byte short of 221, and filled with nonzero bytes so that any slot or mode taken from it
    // would show up as extra registers.
    dir.write("adc8.omu", std::string(220, '\x07'));
    dir.write("registertable.sic", "");
    export_request(files);
    EXPECT_EQ(table(), zone(0, 1, 6, true));
    EXPECT_EQ(dictionary(), "DICTIONARY\n");
}

}  // namespace
