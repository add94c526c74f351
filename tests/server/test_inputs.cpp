// The start-up files of the Modbus server.
#include <gtest/gtest.h>

#include "server/inputs.h"
#include "temp_dir.h"

using namespace omu::server;

TEST(ObsCfg, MirroredSizeStaysWithinTheSegment) {
    // The expected sizes are the argument plus 2000, held to 0..10000: 8000 lands exactly on the
    // limit and is not clamped, 8001 is.
    EXPECT_EQ(mirrored_size(0).memory_size, 2000);
    EXPECT_FALSE(mirrored_size(0).clamped);
    EXPECT_EQ(mirrored_size(8000).memory_size, 10000);
    EXPECT_FALSE(mirrored_size(8000).clamped);
    EXPECT_EQ(mirrored_size(8001).memory_size, 10000);
    EXPECT_TRUE(mirrored_size(8001).clamped);
    // The LL suffix keeps the product in 64 bits; as an int it would overflow before the call.
    EXPECT_EQ(mirrored_size(6LL * 2147483647).memory_size, 10000);
    // -5000 + 2000 = -3000, raised to 0.
    EXPECT_EQ(mirrored_size(-5000).memory_size, 0);
    EXPECT_TRUE(mirrored_size(-5000).clamped);
}

TEST(EventsStart, FirstEventRegister) {
    omu::test::TempDir dir;
    // A missing file and text without a number both give 0, so the result alone does not tell them
    // apart.
    EXPECT_EQ(get_modbus_event_register(dir.file("missing")), 0);
    dir.write("svid", " 40\n");
    EXPECT_EQ(get_modbus_event_register(dir.file("svid")), 40);
    dir.write("svid", "abc");
    EXPECT_EQ(get_modbus_event_register(dir.file("svid")), 0);
}
