// An event slot as set_event leaves it in the event memory, byte for byte: 22 bytes per event,
// multi-byte fields most significant byte first, whatever the processor's byte order.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/shm.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "device/events.h"
#include "device/shared_memory.h"
#include "temp_dir.h"

using namespace omu;

namespace {

// The shifts work on the number and not on its storage, so the result is the same on any
// processor: 2 becomes 00 00 00 02. The unsigned copy keeps the bit pattern of a negative number.
std::array<std::uint8_t, 4> big_endian(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

}  // namespace

TEST(EventBytes, RaisedEventSlot) {
    // System V keys are looked up per IPC namespace, so this has to come before the event memory
    // is made: the fixed key then cannot meet a segment of the host.
    if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
    test::TempDir dir;
    const std::string list = dir.file("events");
    const std::string next = dir.file("events_next_id");
    // Both globals keep bare pointers into these strings, which must stay alive and unchanged
    // through the event calls below.
    event_list_filename = list.c_str();
    next_id_filename = next.c_str();
    ASSERT_EQ(clear_event_list(), 0);
    for (const char* label : {"REG1", "REG2", "REG3"}) ASSERT_GE(add_event("server.out", label), 0);
    ASSERT_EQ(create_event_memory(), 1);

    event_record ev{};
    init_event(&ev);
    ev.id = 2;
    ASSERT_EQ(attach_event(&ev), 2);
    ev.new_event = 1;
    ev.data_type = EVENT_TYPE_INT32;
    ev.value = {0x00, 0x00, 0x01, 0x2A};
    ASSERT_EQ(set_event(&ev), 2);
    ASSERT_EQ(set_event(&ev), 2);  // recurrency 2
    ASSERT_EQ(set_enabled_ev_in_mem(&ev, 1), 2);

    // Size 0 without IPC_CREAT finds the existing segment and never makes one.
    const int id = ::shmget(event_memory_key, 0, 0);
    ASSERT_GE(id, 0);
    shmid_ds info{};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &info), 0);
    ASSERT_EQ(info.shm_segsz, 3 * EVENT_SLOT_SIZE);
    void* mem = ::shmat(id, nullptr, SHM_RDONLY);
    ASSERT_NE(mem,
              reinterpret_cast<void*>(-1));  // NOLINT(performance-no-int-to-ptr): shmat's error
    // Ids count from 0, so event 2 starts at byte 2 * 22 = 44.
    const std::span<const std::uint8_t> slot(static_cast<const std::uint8_t*>(mem) + 44,
                                             EVENT_SLOT_SIZE);

    std::array<std::uint8_t, EVENT_SLOT_SIZE> expected{0xFF, 0xFF, 0x01, 0x01};
    std::ranges::copy(big_endian(ev.timestamp_sec), expected.begin() + 4);
    expected[8] = 0x00;
    // The value goes in as the caller ordered it, here 0x0000012A, without being turned.
    std::ranges::copy(ev.value, expected.begin() + 9);
    std::ranges::copy(big_endian(2), expected.begin() + 13);
    std::ranges::copy(big_endian(ev.timestamp_usec), expected.begin() + 17);
    expected[21] = 0x01;
    EXPECT_TRUE(std::ranges::equal(slot, expected));
    EXPECT_EQ(ev.recurrency, 2);
    EXPECT_GT(ev.timestamp_sec, 0);
    ::shmdt(mem);
}
