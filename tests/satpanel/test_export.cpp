// The satellites' part of the export (-g): zones per run of used registers, the dictionary
// entries, the generating-info numbers, and the whole request on fixture files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "sat_cfg_files.h"
#include "satpanel/sat_export.h"
#include "temp_dir.h"

namespace omu::satpanel {
namespace {

using Zone = std::tuple<int, int, int, std::string>;  // number, min, max, format

// Reads the zones back from the text as numbers. The pattern expects, after the line with the
// zone's name, one line it skips, then the minimum, the maximum and the format on a line each. A
// dot does not match a line feed, so a block with another number of lines is not found and the
// comparison fails.
std::vector<Zone> zones_of(const std::string& text) {
    static const std::regex zone(
        "<SI name = \"Zone(\\d+)\" type = \"list\">\n.*\n.*'(\\d+)'</SI>\n.*'(\\d+)'</SI>\n"
        ".*'(INT|REAL)'</SI>\n");
    std::vector<Zone> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), zone);
         it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), (*it)[4]);
    return out;
}

// (name, register) of each dictionary entry.
std::vector<std::pair<std::string, int>> entries_of(const std::string& text) {
    // The name stands before the description on the entry's first line; three lines are skipped
    // before the one whose last number is the register. A block without such a register line, like
    // the heading of a satellite, is left out.
    static const std::regex entry(
        "type = \"list\">'([^']*)'<SI name = \"Description\"[^\n]*\n(?:.*\n){3}"
        ".*'0\\.0\\.0\\.(\\d+)'");
    std::vector<std::pair<std::string, int>> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it)
        out.emplace_back((*it)[1], std::stoi((*it)[2]));
    return out;
}

// The string used needs eight characters, one for each channel from 0 on, and '1' marks a channel
// in use. Labels become L0 to L7, so an entry's name tells its channel.
ExportedSat sat_of(int index, int type, bool real, std::string used) {
    ExportedSat s;
    s.index = index;
    s.type = type;
    s.real = real;
    for (std::size_t c = 0; c < 8; ++c) {
        s.used[c] = used[c] == '1';
        s.labels[c] = "L" + std::to_string(c);
    }
    return s;
}

TEST(SatExport, ZonesAndEntriesOfThePartsCases) {
    // One satellite with the zone number to start from, and what must come out: the zones, the
    // entries' registers and the two numbers for the next part of the export.
    struct Case {
        const char* what;
        ExportedSat sat;
        int first_zone;
        std::vector<Zone> zones;
        std::vector<int> registers;  // of the entries, status first
        sic::GeneratingInfo info;
    };
    // A satellite's block starts at 55 + 18 * index with the status. Integer channel c lies at
    // start + 1 + c; a float takes two registers, at start + 2 + 2 * c. Unused registers split the
    // zones: with float channel 0 off, 57 and 58 drop out and leave 55-56 and 59-72. The number
    // handed on is the last entry's register plus one, so 64 after 63 and 72 after the float at
    // 71.
    const std::vector<Case> cases = {
        {"AI integer, all channels",
         sat_of(0, 1, false, "11111111"),
         5,
         {{5, 55, 63, "INT"}},
         {55, 56, 57, 58, 59, 60, 61, 62, 63},
         {6, 64}},
        {"AI float, all channels",
         sat_of(0, 1, true, "11111111"),
         5,
         {{5, 55, 72, "REAL"}},
         {55, 57, 59, 61, 63, 65, 67, 69, 71},
         {6, 72}},
        {"integer, channel 3 disabled",
         sat_of(0, 2, false, "11101111"),
         0,
         {{0, 55, 58, "INT"}, {1, 60, 63, "INT"}},
         {55, 56, 57, 58, 60, 61, 62, 63},
         {2, 64}},
        {"float, channel 0 disabled",
         sat_of(0, 1, true, "01111111"),
         0,
         {{0, 55, 56, "REAL"}, {1, 59, 72, "REAL"}},
         {55, 59, 61, 63, 65, 67, 69, 71},
         {2, 72}},
        {"float, channels 3 and 4 disabled",
         sat_of(0, 1, true, "11100111"),
         0,
         {{0, 55, 62, "REAL"}, {1, 67, 72, "REAL"}},
         {55, 57, 59, 61, 67, 69, 71},
         {2, 72}},
        {"integer, only channel 7",
         sat_of(0, 1, false, "00000001"),
         0,
         {{0, 55, 55, "INT"}, {1, 63, 63, "INT"}},
         {55, 63},
         {2, 64}},
        {"integer, no channel",
         sat_of(0, 1, false, "00000000"),
         0,
         {{0, 55, 55, "INT"}},
         {55},
         {1, 56}},
        {"OUT at 1, channels 0 and 1",
         sat_of(1, 3, false, "11000000"),
         0,
         {{0, 73, 75, "INT"}},
         {73, 74, 75},
         {1, 76}},
        {"unknown type at 2, integer",
         sat_of(2, 7, false, "11111111"),
         0,
         {{0, 91, 91, "INT"}},
         {91},
         {1, 92}},
        {"unknown type at 2, float",
         sat_of(2, 0, true, "11111111"),
         3,
         {{3, 91, 92, "REAL"}},
         {91},
         {4, 92}},
    };
    for (const Case& c : cases) {
        // The export takes a list of satellites; the span makes a list of one from the case
        // without copying it.
        const SatExport e = satellite_export(std::span(&c.sat, 1), "DEV", c.first_zone);
        EXPECT_EQ(zones_of(e.zones), c.zones) << c.what;
        std::vector<int> registers;
        for (const auto& [name, r] : entries_of(e.dictionary)) registers.push_back(r);
        EXPECT_EQ(registers, c.registers) << c.what;
        EXPECT_EQ(e.info.next_zone, c.info.next_zone) << c.what;
        EXPECT_EQ(e.info.handed_on, c.info.handed_on) << c.what;
    }
}

// Two satellites far apart in one call. Index 15 starts at 55 + 18 * 15 = 325, so its integer
// channel 7 is at 325 + 1 + 7 = 333, while its name carries the index plus one.
TEST(SatExport, NamesAndNothingInstalled) {
    const std::vector<ExportedSat> sats = {sat_of(0, 1, false, "10000000"),
                                           sat_of(15, 3, false, "00000001")};
    const SatExport e = satellite_export(sats, "OMU1", 0);
    const auto entries = entries_of(e.dictionary);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (std::pair<std::string, int>{"OMU1_SAT_1 STATUS", 55}));
    EXPECT_EQ(entries[1], (std::pair<std::string, int>{"L0", 56}));
    EXPECT_EQ(entries[2], (std::pair<std::string, int>{"OMU1_SAT_16 STATUS", 325}));
    EXPECT_EQ(entries[3], (std::pair<std::string, int>{"L7", 333}));
    // The heading of the satellite has no register and is not among the four entries, so it is
    // looked for in the text itself.
    EXPECT_NE(e.dictionary.find("'OMU1_SAT_16'<SI name = \"Description\""), std::string::npos);

    // With no satellite the zone number passes through unchanged and 1 is handed on.
    const SatExport none = satellite_export({}, "OMU1", 9);
    EXPECT_EQ(none.zones, "");
    EXPECT_EQ(none.dictionary, "");
    EXPECT_EQ(none.info.next_zone, 9);
    EXPECT_EQ(none.info.handed_on, 1);
}

struct ExportFiles : testing::Test {
    test::TempDir dir;
    Files files;
    void SetUp() override {
        files.cfg_dir = dir.file("sat");
        files.core_cfg = dir.file("core.cfg");
        files.register_table = dir.file("registertable.sic");
        files.dictionary = dir.file("dictionary.sic");
        files.generating_info = dir.file("generating_info.inf");
        // The directory is made here but none of the files, so a test starts with all of them
        // absent and writes the ones it wants present.
        std::filesystem::create_directory(files.cfg_dir);
    }
};

TEST_F(ExportFiles, RequestAppendsAndHandsOn) {
    // The device name is on the eighth line, has 30 characters and ends in a carriage return; the
    // entry names below show it cut to 26.
    dir.write("core.cfg", "1\n2\n3\n4\n5\n6\n7\nA-very-long-device-name-of-30c\r\n9\n");
    dir.write("registertable.sic", "HEAD\n");
    // The first number, 4, is the first free zone. Three zones are added, so 7 is written back;
    // the 17 is replaced by the new register number.
    dir.write("generating_info.inf", "4\r\n17\r\n");
    PanelState st;
    // AI at 0 (modes 1 on channels 0..1), relay at 1 whose file is missing, relay at 2 with
    // channel 0 on and channel 1 at 2 (not 1: not used).
    st.sat_modules_slaves = {1, 2, 3};
    st.sat_type = {1, 3, 3};
    // An analog satellite's used channels come from the operating modes in the panel state, those
    // of a relay satellite from its file on disk.
    st.sat_channels_sl_operating_mode[0] = {1, 1, 0, 0, 0, 0, 0, 0};
    test::RelayChannels relay = test::disabled_relay_channels();
    relay[0].on_off = 1;
    relay[1].on_off = 2;
    // Index 1 gets no file on purpose. Its status is still exported, as zone 73 to 73, and the
    // satellites after it are not affected.
    ASSERT_TRUE(test::write_relay_cfg(files.cfg_dir, 2, relay));

    export_request(st, files);
    const std::string table = dir.read("registertable.sic");
    // Finding the old text at position 0 shows that the table was appended to and not written
    // anew.
    EXPECT_EQ(table.rfind("HEAD\n", 0), 0u);
    EXPECT_EQ(zones_of(table),
              (std::vector<Zone>{{4, 55, 57, "INT"}, {5, 73, 73, "INT"}, {6, 91, 92, "INT"}}));
    const std::string dict = dir.read("dictionary.sic");
    const auto entries = entries_of(dict);
    // Three entries for the analog satellite (status and two channels), one for the relay without
    // a file, and two for the last one (status and channel 0).
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].first, "A-very-long-device-name-of_SAT_1 STATUS");  // 26 characters
    EXPECT_EQ(entries[3].first, "A-very-long-device-name-of_SAT_2 STATUS");
    EXPECT_EQ(entries[5], (std::pair<std::string, int>{"1", 92}));
    EXPECT_EQ(dir.read("generating_info.inf"), "7\r\n93\r\n");
}

TEST_F(ExportFiles, MissingFilesStartFromZoneZero) {
    PanelState st;
    st.sat_modules_slaves[3] = 4;
    st.sat_type[3] = 1;
    st.sat_float_array[3] = 2;  // non-zero: float
    st.sat_channels_sl_operating_mode[3] = {1, 1, 1, 1, 1, 1, 1, 1};
    export_request(st, files);
    // Index 3 starts at 55 + 18 * 3 = 109, and status plus eight float channels take 18 registers,
    // up to 126. Without the information file the zones count from 0, and without the
    // configuration file the device name before _SAT_4 is empty.
    EXPECT_EQ(zones_of(dir.read("registertable.sic")), (std::vector<Zone>{{0, 109, 126, "REAL"}}));
    EXPECT_EQ(entries_of(dir.read("dictionary.sic"))[0].first, "_SAT_4 STATUS");
    EXPECT_EQ(dir.read("generating_info.inf"), "1\r\n126\r\n");
}

}  // namespace
}  // namespace omu::satpanel
