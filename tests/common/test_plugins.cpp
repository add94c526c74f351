/*
 * Checks how a web root's files are turned into program paths and byte counts. Each test builds
 * its own temporary web root, so no state passes from one to the next. The port tests fill the
 * root through write_ports, then ask for the programs of all six ports or for the name of a single
 * one. The obs.cfg tests pass a file through read_obs, whose fixed array of lines then goes to
 * obs_byte_counts or obs_total_bytes.
 */
#include "device/plugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "temp_dir.h"

using namespace omu::plugins;

namespace {

// A web root with the six port files.
void write_ports(const omu::test::TempDir& www, const std::array<std::string, 6>& names) {
    // Ports count from 1 in the file names and from 0 in the array, so names[2] goes into
    // serial_3.
    for (int port = 1; port <= 6; ++port)
        www.write("serial_" + std::to_string(port), names[static_cast<std::size_t>(port - 1)]);
}

}  // namespace

TEST(DriverPrograms, SixPortsInOrder) {
    omu::test::TempDir www;
    write_ports(www, {"modbus_rtu", "none", "modbus_rtu", "drv.out", "a b", "x"});
    const auto programs = driver_programs(www.path());
    ASSERT_TRUE(programs);
    EXPECT_EQ((*programs)[0], www.path() + "/drivers/modbus_rtu");
    EXPECT_EQ((*programs)[3], www.path() + "/drivers/drv.out");
    EXPECT_EQ((*programs)[4], "");  // not a plain file name
    // The refused name before it shifts nothing: slot 5 still belongs to port 6.
    EXPECT_EQ((*programs)[5], www.path() + "/drivers/x");
    EXPECT_EQ(serial_file(3), "/var/www/serial_3");
    EXPECT_EQ(*read_serial_driver_name(4, www.path()), "drv.out");
}

TEST(DriverPrograms, AnyMissingPortFileSkipsAllDrivers) {
    omu::test::TempDir www;
    write_ports(www, {"a", "b", "c", "d", "e", "f"});
    std::filesystem::remove(www.file("serial_3"));
    // One missing port file empties the whole result, while a refused name empties its own slot
    // only.
    EXPECT_FALSE(driver_programs(www.path()));
    EXPECT_FALSE(read_serial_driver_name(3, www.path()));
}

// A name is used as a file name inside the drivers directory and nothing else.
TEST(DriverPrograms, NamesThatAreNotPlainFileNamesAreNotStarted) {
    omu::test::TempDir www;
    write_ports(www,
                {"../../bin/sh", "/bin/sh", "", "drv\n", "ok;$(reboot)", std::string(1024, 'n')});
    const auto programs = driver_programs(www.path());
    ASSERT_TRUE(programs);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*programs)[i], "") << i;
}

TEST(OtherPlugins, SkipsDotNamesAndMissingDirectory) {
    omu::test::TempDir www;
    EXPECT_TRUE(other_plugins(www.path()).empty());
    std::filesystem::create_directories(www.file("plug-in/others"));
    for (const char* name : {".hidden", "alarm", "logger", "bad\nname"})
        www.write(std::string("plug-in/others/") + name, "#!/bin/sh\n");
    auto programs = other_plugins(www.path());
    // A directory listing has no order to rely on, so the names are sorted before they are
    // compared.
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(programs, (std::vector<std::string>{www.path() + "/plug-in/others/alarm",
                                                  www.path() + "/plug-in/others/logger"}));
}

TEST(OtherPlugins, TakesAtMostTheLimit) {
    omu::test::TempDir www;
    std::filesystem::create_directories(www.file("plug-in/others"));
    for (std::size_t i = 0; i < MAX_OTHERS + 5; ++i)
        www.write("plug-in/others/p" + std::to_string(i), "");
    EXPECT_EQ(other_plugins(www.path()).size(), MAX_OTHERS);
}

TEST(ObsConfig, LinesAndByteCounts) {
    struct Case {
        const char* name;
        std::string text;  // no name: no file
        std::array<int, 6> counts;
    };
    const Case cases[] = {
        {nullptr, "", {0, 0, 0, 0, 0, 0}},
        {"crlf", "COM1\r\n100\r\nCOM2\r\n 20\r\nCOM3\r\n-3\r\n", {100, 20, -3, 0, 0, 0}},
        {"no final line end", "a\n1\nb\n2\nc\n3\nd\n4\ne\n5\nf\n6", {1, 2, 3, 4, 5, 6}},
        {"junk", "a\n12abc\nb\nabc\nc\n+7\n", {12, 0, 7, 0, 0, 0}},
        {"more than twelve lines",
         "a\n1\nb\n2\nc\n3\nd\n4\ne\n5\nf\n6\ng\n7\n",
         {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "missing");
        omu::test::TempDir www;
        if (c.name) www.write("obs.cfg", c.text);
        const ObsLines lines = read_obs(www.file("obs.cfg"));
        EXPECT_EQ(obs_byte_counts(lines), c.counts);
    }
}

TEST(ObsConfig, MissingLinesReadZeroAndLongLinesAreCut) {
    omu::test::TempDir www;
    www.write("obs.cfg", "COM1\r\n" + std::string(150, '9') + std::string(100, 'x') + "\n");
    // The second line has 150 nines and 100 letters, more than OBS_LINE_MAX.
    const ObsLines lines = read_obs(www.file("obs.cfg"));
    EXPECT_EQ(lines[0], "COM1");
    EXPECT_EQ(lines[1].size(), OBS_LINE_MAX);
    for (std::size_t i = 2; i < OBS_LINES; ++i) EXPECT_EQ(lines[i], "0") << i;
    // A saturated count does not overflow the sum.
    EXPECT_EQ(obs_byte_counts(lines)[0], 2147483647);
    www.write("obs.cfg", "a\n2147483647\nb\n2147483647\nc\n2147483647\n");
    // The sum is 6442450941, beyond a 32-bit int, so the total has to be added up in 64 bits.
    EXPECT_EQ(obs_total_bytes(read_obs(www.file("obs.cfg"))), 3LL * 2147483647);
}
