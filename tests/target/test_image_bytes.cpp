// The acquisition image as the writers leave it in the segment, byte for byte: float slots as two
// 16-bit halves low half first, each high byte first; integer slots high byte first.
#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "device/shared_memory.h"
#include "os/cli.h"

using namespace omu;

namespace {

struct Bytes {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

std::span<std::uint8_t, SLOT_SIZE> slot_at(std::span<std::uint8_t> area, std::size_t offset) {
    return area.subspan(offset).first<SLOT_SIZE>();
}

}  // namespace

TEST(ImageBytes, WritersLeaveTheDeviceLayout) {
    if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
    SharedMemory sat(SemWay::initsem, cli::sysv_failures());
    ASSERT_EQ(sat.create_memory(), 1);

    // Satellite 1 in the float layout, satellite 2 in the integer layout, satellite 16 replaced.
    std::array<std::uint32_t, SAT_BLOCKS> status{};
    std::array<std::array<std::uint8_t, SAT_CHANNEL_BYTES>, SAT_BLOCKS> channels{};
    status[0] = std::bit_cast<std::uint32_t>(1.0f);
    put_value_slot(slot_at(channels[0], 0), 12.5, true);
    put_value_slot(slot_at(channels[0], 28), -0.1, true);
    status[1] = 1;
    put_value_slot(slot_at(channels[1], 0), -12.5, false);
    put_value_slot(slot_at(channels[1], 4), 32767, false);
    status[15] = 3;
    sat.write_satellite_area(status, channels);

    std::array<std::uint8_t, LOCAL_AREA_SIZE> local{};
    put_value_slot(slot_at(local, 0), 0.1, true);     // slot A, channel 0
    put_value_slot(slot_at(local, 92), 100.0, true);  // slot C, channel 7
    sat.write_local_area(local);

    const std::vector<Bytes> golden = {
        {12, {0xCC, 0xCD, 0x3D, 0xCC}},   // 0.1f = 0x3DCCCCCD
        {104, {0x00, 0x00, 0x42, 0xC8}},  // 100.0f
        {108, {0x00, 0x00, 0x3F, 0x80}},  // status 1.0f
        {112, {0x00, 0x00, 0x41, 0x48}},  // 12.5f
        {140, {0xCC, 0xCD, 0xBD, 0xCC}},  // -0.1f
        {144, {0x00, 0x01, 0x00, 0x00}},  // status 1
        {148, {0xFF, 0xF3, 0x00, 0x00}},  // -13
        {152, {0x7F, 0xFF, 0x00, 0x00}},  // 32767
        {648, {0x00, 0x03, 0x00, 0x00}},  // status 3
    };
    std::array<std::uint8_t, IMAGE_SIZE> expected{};
    for (const Bytes& run : golden) std::ranges::copy(run.bytes, expected.begin() + run.offset);

    SharedMemory reader(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(reader.locate_memory(), 1);
    std::array<std::uint8_t, IMAGE_SIZE> image{};
    reader.memory_refresh(image);
    for (std::size_t i = 0; i < IMAGE_SIZE; ++i)
        ASSERT_EQ(image[i], expected[i]) << "image byte " << i;

    EXPECT_EQ(slot_float(slot_at(image, local_slot_offset(0, 0))), 0.1f);
    EXPECT_EQ(slot_float(slot_at(image, sat_channel_offset(0, 7))), -0.1f);
    EXPECT_EQ(slot_integer(slot_at(image, sat_channel_offset(1, 0))), -13);
}
