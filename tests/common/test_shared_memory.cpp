// Segments and semaphores against the kernel, each test in a private IPC namespace so that the
// fixed keys never meet another test's (or the machine's) segments.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

#include "shared_memory.h"

using namespace omu;

namespace {

struct SharedMemoryTest : testing::Test {
    void SetUp() override {
        if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
    }
};

using Image = std::array<std::uint8_t, IMAGE_SIZE>;

}  // namespace

TEST_F(SharedMemoryTest, FirstProgramCreatesAZeroedImage) {
    SharedMemory writer(SemWay::create_or_get);
    ASSERT_EQ(writer.locate_memory(), 0);  // nothing yet
    ASSERT_EQ(writer.create_memory(), 1);
    std::ranges::fill(writer.shm.bytes(), std::uint8_t{0x5A});
    ASSERT_EQ(writer.create_memory(), 1);  // a later creator zeroes it again
    SharedMemory reader(SemWay::create_or_get);
    ASSERT_EQ(reader.locate_memory(), 1);
    Image data{};
    data.fill(1);
    reader.memory_refresh(data);
    EXPECT_TRUE(std::ranges::all_of(data, [](auto b) { return b == 0; }));
    EXPECT_EQ(slot_float(std::span<const std::uint8_t, 4>(data.data() + 12, 4)), 0.0f);
}

TEST_F(SharedMemoryTest, SatelliteAndLocalAreas) {
    SharedMemory sat(SemWay::initsem);
    ASSERT_EQ(sat.create_memory(), 1);
    std::array<std::uint32_t, SAT_BLOCKS> status{};
    std::array<std::array<std::uint8_t, SAT_CHANNEL_BYTES>, SAT_BLOCKS> channels{};
    status[0] = std::bit_cast<std::uint32_t>(1.0f);  // float flag set, communication error
    status[1] = 1;                                   // integer layout
    channels[1][0] = 0xAB;
    channels[15][31] = 0xCD;
    sat.write_satellite_area(status, channels);
    std::array<std::uint8_t, LOCAL_AREA_SIZE> local{};
    local.front() = 0x11;
    local.back() = 0x22;
    sat.write_local_area(local);

    Image data{};
    sat.memory_refresh(data);
    EXPECT_EQ((std::array{data[108], data[109], data[110], data[111]}),
              (std::array<std::uint8_t, 4>{0x00, 0x00, 0x3F, 0x80}));
    EXPECT_EQ((std::array{data[144], data[145], data[146], data[147]}),
              (std::array<std::uint8_t, 4>{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(data[148], 0xAB);
    EXPECT_EQ(data[108 + 36 * 15 + 35], 0xCD);
    EXPECT_EQ(data[12], 0x11);
    EXPECT_EQ(data[107], 0x22);
    EXPECT_EQ(data[684], 0);
}

TEST_F(SharedMemoryTest, ServerImageNeedsThePlugIn) {
    SharedMemory server(SemWay::create_or_get);
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.locate_server_memory(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nUnable to get the memory\n");

    SharedMemory plugin(SemWay::create_or_get);
    ASSERT_EQ(plugin.create_memory(), 1);
    plugin.shm.bytes()[20] = 7;
    SharedMemory out(SemWay::create_or_get);
    out.Msem = plugin.Msem;
    ASSERT_EQ(out.create_server_memory(), 1);
    Image data{};
    plugin.memory_refresh(data);
    out.write_image(data);
    ASSERT_EQ(server.locate_server_memory(), 1);
    Image served{};
    server.memory_refresh(served);
    EXPECT_EQ(served[20], 7);
}

TEST_F(SharedMemoryTest, SerialImageIsTheDriversToCreate) {
    SharedMemory server(SemWay::create_or_get);
    EXPECT_EQ(server.Slocate_memory(), 0);
    SharedMemory driver(SemWay::create_or_get);
    ASSERT_EQ(driver.create_serial_memory(), 1);
    driver.Sshm.bytes()[9999] = 3;
    ASSERT_EQ(server.Slocate_memory(), 1);
    std::array<std::uint8_t, SERIAL_IMAGE_SIZE> data{};
    server.Smemory_refresh(data);
    EXPECT_EQ(data[9999], 3);
}

TEST_F(SharedMemoryTest, KilledHolderReleasesTheLock) {
    SharedMemory adc8(SemWay::create_or_get);
    ASSERT_EQ(adc8.create_memory(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        SharedMemory holder(SemWay::create_or_get);
        holder.locate_memory();
        holder.memory_lock();
        ::pause();
        ::_exit(0);
    }
    // Wait until the child holds the lock, then kill it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::semctl(adc8.Msem.id(), 0, GETVAL) != 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(1000);
    ASSERT_EQ(::semctl(adc8.Msem.id(), 0, GETVAL), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(::semctl(adc8.Msem.id(), 0, GETVAL), 1);
    adc8.memory_lock();
    adc8.memory_release();
}

TEST_F(SharedMemoryTest, InitsemAttachesAfterTheCreatorRaisedIt) {
    const int first = os::Semaphore::initsem(MSEMKEY, 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(::semctl(first, 0, GETVAL), 1);
    EXPECT_EQ(os::Semaphore::initsem(MSEMKEY, 1), first);
}

// The creator's raise must not be undone when it ends, or every later lock would wait for ever.
TEST_F(SharedMemoryTest, InitsemSetStaysFreeAfterItsCreatorEnds) {
    const pid_t creator = ::fork();
    if (creator == 0) ::_exit(os::Semaphore::initsem(MSEMKEY, 1) >= 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(creator, &status, 0), creator);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const os::Semaphore sem = os::Semaphore::initsem(MSEMKEY);
    ASSERT_GE(sem.id(), 0);
    ASSERT_EQ(::semctl(sem.id(), 0, GETVAL), 1);
    sem.lock();
    EXPECT_EQ(::semctl(sem.id(), 0, GETVAL), 0);
    sem.release();
    EXPECT_EQ(::semctl(sem.id(), 0, GETVAL), 1);
}

TEST_F(SharedMemoryTest, InitsemGivesUpOnANeverRaisedSet) {
    // A creator that died before raising the set: semget without any semop.
    ASSERT_GE(::semget(MSEMKEY, 1, IPC_CREAT | IPC_EXCL | 0666), 0);
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(os::Semaphore::initsem(MSEMKEY, 1), -1);
    EXPECT_EQ(errno, ETIME);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    // The program keeps the -1 and its first lock ends it.
    SharedMemory sat(SemWay::initsem);
    EXPECT_EXIT(sat.memory_lock(), testing::ExitedWithCode(1), "semop");
}

TEST_F(SharedMemoryTest, SetsMadeByOtherProgramsAreReadyForTheWaitersAtOnce) {
    // adc8 or the plug-in makes the image and both sets; sat and satpanel then find them ready.
    SharedMemory maker(SemWay::create_or_get);
    ASSERT_EQ(maker.create_memory(), 1);
    const auto start = std::chrono::steady_clock::now();
    SharedMemory waiter(SemWay::initsem);
    ASSERT_EQ(waiter.locate_memory(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_GE(waiter.Isem.id(), 0);
    EXPECT_GE(waiter.Msem.id(), 0);
    EXPECT_EQ(::semctl(waiter.Isem.id(), 0, GETVAL), 1);
    EXPECT_EQ(::semctl(waiter.Msem.id(), 0, GETVAL), 1);
}

TEST_F(SharedMemoryTest, MissingAcquisitionSemaphoreIsFatal) {
    // The segment exists but semaphore 100 was never created.
    ASSERT_GE(::shmget(key, IMAGE_SIZE, IPC_CREAT | 0666), 0);
    SharedMemory adc8(SemWay::create_or_get);
    EXPECT_EXIT(adc8.locate_memory(), testing::ExitedWithCode(1), "semget");
}

TEST_F(SharedMemoryTest, RelayMemory) {
    SharedMemory sat(SemWay::initsem);
    EXPECT_EQ(sat.locate_sat_rele_memory(), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(sat.create_sat_rele_memory(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MEMORY SIZE CREATED 945 BYTES\n");
    EXPECT_EQ(sat.rele.bytes().size(), 945u);
    SharedMemory again(SemWay::initsem);
    EXPECT_EQ(again.locate_sat_rele_memory(), 1);
}

TEST_F(SharedMemoryTest, RelayMemoryOfAnotherSizeIsNeitherAttachedNorCreated) {
    for (const std::size_t size : {944u, 1024u}) {
        const int id = ::shmget(sat_rele_memory_key, size, IPC_CREAT | 0666);
        ASSERT_GE(id, 0);
        SharedMemory sat(SemWay::initsem);
        EXPECT_EQ(sat.locate_sat_rele_memory(), 0) << size;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sat.create_sat_rele_memory(), 0) << size;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "shmget: File exists\n") << size;
        // Left as it was for whoever made it.
        shmid_ds ds{};
        ASSERT_EQ(::shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, size);
        ::shmctl(id, IPC_RMID, nullptr);
    }
}
