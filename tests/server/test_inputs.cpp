// The start-up files of the Modbus server.
#include <gtest/gtest.h>

#include "inputs.h"
#include "temp_dir.h"

using namespace omu::server;

TEST(ObsCfg, SumsTheOddLines) {
    omu::test::TempDir dir;
    EXPECT_EQ(read_obs(dir.file("missing")), 0);
    // Carriage returns, blanks, signs and trailing text; even lines are not sizes.
    dir.write("obs.cfg", "9999\r\n100\r\nx\n  20abc\n\n+3\nq\n-4\n");
    EXPECT_EQ(read_obs(dir.file("obs.cfg")), 119);
    // Lines past the twelfth are ignored; a line longer than 199 characters is cut.
    std::string text;
    for (int i = 0; i < 14; ++i) text += i % 2 ? "1000\n" : "0\n";
    dir.write("many", text);
    EXPECT_EQ(read_obs(dir.file("many")), 6000);
    dir.write("long", "0\n" + std::string(199, '0') + "5\n");
    EXPECT_EQ(read_obs(dir.file("long")), 0);
}

TEST(ObsCfg, MirroredSizeStaysWithinTheSegment) {
    EXPECT_EQ(mirrored_size(0).memory_size, 2000);
    EXPECT_FALSE(mirrored_size(0).clamped);
    EXPECT_EQ(mirrored_size(8000).memory_size, 10000);
    EXPECT_FALSE(mirrored_size(8000).clamped);
    EXPECT_EQ(mirrored_size(8001).memory_size, 10000);
    EXPECT_TRUE(mirrored_size(8001).clamped);
    EXPECT_EQ(mirrored_size(6LL * 2147483647).memory_size, 10000);
    EXPECT_EQ(mirrored_size(-5000).memory_size, 0);
    EXPECT_TRUE(mirrored_size(-5000).clamped);
}

TEST(EventsStart, FirstEventRegister) {
    omu::test::TempDir dir;
    EXPECT_EQ(get_modbus_event_register(dir.file("missing")), 0);
    dir.write("svid", " 40\n");
    EXPECT_EQ(get_modbus_event_register(dir.file("svid")), 40);
    dir.write("svid", "abc");
    EXPECT_EQ(get_modbus_event_register(dir.file("svid")), 0);
}
