// Segments and semaphores against the kernel, each test in a private IPC namespace so that the
// fixed keys never meet another test's (or the machine's) segments, and where it can be had a
// private /tmp for the semaphores' file lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "device/shared_memory.h"
#include "os/cli.h"
#include "os/fd.h"
#include "os/report.h"

using namespace omu;

namespace {

struct SharedMemoryTest : testing::Test {
    void SetUp() override {
        if (::unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
        // Under qemu-user (threads of its own) a mount namespace cannot be had: the machine's
        // /tmp is used then.
        private_tmp = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) == 0;
    }
    bool private_tmp = false;
};

using Image = std::array<std::uint8_t, IMAGE_SIZE>;
using std::chrono::steady_clock;

int value_of(int semid) {
    return ::semctl(semid, 0, GETVAL);
}

// A child that created the set and was killed before raising it, as a program killed in that
// window leaves it: value 0, never operated on.
void leave_a_set_its_creator_never_raised(key_t k) {
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t creator = ::fork();
    if (creator == 0) {
        const char made = ::semget(k, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &made, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char made = 0;
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    ::close(ready[0]);
    ::kill(creator, SIGKILL);
    ::waitpid(creator, nullptr, 0);
    ASSERT_EQ(made, 'y');
}

// The failures a program was told of, by call.
struct RecordedFailures final : os::SysvFailures {
    void segment_failed(const os::SysvError& f) override { segments.emplace_back(f.call); }
    void semaphore_failed(const os::SysvError& f) override { semaphores.emplace_back(f.call); }
    std::vector<std::string> segments;
    std::vector<std::string> semaphores;
};

// A forked program: its exit status, 128 + signal.
int status_of(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST_F(SharedMemoryTest, FirstProgramCreatesAZeroedImage) {
    SharedMemory writer(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(writer.locate_memory(), 0);  // nothing yet
    ASSERT_EQ(writer.create_memory(), 1);
    std::ranges::fill(writer.shm.bytes(), std::uint8_t{0x5A});
    ASSERT_EQ(writer.create_memory(), 1);  // a later creator zeroes it again
    SharedMemory reader(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(reader.locate_memory(), 1);
    Image data{};
    data.fill(1);
    reader.memory_refresh(data);
    EXPECT_TRUE(std::ranges::all_of(data, [](auto b) { return b == 0; }));
    EXPECT_EQ(slot_float(std::span<const std::uint8_t, 4>(data.data() + 12, 4)), 0.0f);
}

TEST_F(SharedMemoryTest, SatelliteAndLocalAreas) {
    SharedMemory sat(SemWay::initsem, cli::sysv_failures());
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
    SharedMemory server(SemWay::create_or_get, cli::sysv_failures());
    os::TextReport report;
    testing::internal::CaptureStdout();
    EXPECT_EQ(server.locate_server_memory(&report), 0);
    EXPECT_EQ(server.locate_server_memory(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report.text(), "\n\nUnable to get the memory\n");

    SharedMemory plugin(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(plugin.create_memory(), 1);
    plugin.shm.bytes()[20] = 7;
    SharedMemory out(SemWay::create_or_get, cli::sysv_failures());
    out.Msem = plugin.Msem;
    ASSERT_EQ(out.create_server_memory(), 1);
    Image data{};
    plugin.memory_refresh(data);
    out.write_image(data);
    ASSERT_EQ(server.locate_server_memory(&report), 1);
    EXPECT_EQ(report.text(), "\n\nUnable to get the memory\n");
    Image served{};
    server.memory_refresh(served);
    EXPECT_EQ(served[20], 7);
}

TEST_F(SharedMemoryTest, SerialImageIsTheDriversToCreate) {
    SharedMemory server(SemWay::create_or_get, cli::sysv_failures());
    EXPECT_EQ(server.Slocate_memory(), 0);
    SharedMemory driver(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(driver.create_serial_memory(), 1);
    driver.Sshm.bytes()[9999] = 3;
    ASSERT_EQ(server.Slocate_memory(), 1);
    std::array<std::uint8_t, SERIAL_IMAGE_SIZE> data{};
    server.Smemory_refresh(data);
    EXPECT_EQ(data[9999], 3);
}

TEST_F(SharedMemoryTest, KilledHolderReleasesTheLock) {
    SharedMemory adc8(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(adc8.create_memory(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        SharedMemory holder(SemWay::create_or_get, cli::sysv_failures());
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
    ASSERT_TRUE(sem.lock());
    EXPECT_EQ(::semctl(sem.id(), 0, GETVAL), 0);
    ASSERT_TRUE(sem.release());
    EXPECT_EQ(::semctl(sem.id(), 0, GETVAL), 1);
}

// A creator killed between creating the set and raising it: the programs that start afterwards
// wait their 10 s, then exactly one of them raises it, and every one of them can lock.
TEST_F(SharedMemoryTest, InitsemRaisesASetWhoseCreatorDied) {
    leave_a_set_its_creator_never_raised(MSEMKEY);
    const auto start = steady_clock::now();
    std::array<pid_t, 4> waiters{};
    for (pid_t& w : waiters) {
        w = ::fork();
        if (w == 0) {
            ::alarm(30);
            const os::Semaphore sem = os::Semaphore::initsem(MSEMKEY);
            if (sem.id() < 0) ::_exit(2);
            ::_exit(sem.lock() && sem.release() ? 0 : 3);
        }
    }
    for (const pid_t w : waiters) EXPECT_EQ(status_of(w), 0);
    EXPECT_GE(steady_clock::now() - start, std::chrono::seconds(9));
    const int id = ::semget(MSEMKEY, 1, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(value_of(id), 1);  // raised once, not once per waiter
    SharedMemory sat(SemWay::initsem, cli::sysv_failures());
    ASSERT_EQ(sat.create_memory(), 1);
    sat.memory_lock();
    EXPECT_EQ(value_of(id), 0);
    sat.memory_release();
}

// Without the lock nobody can tell a dead creator from a slow one: the set is left alone and the
// program ends on its first lock, as before the raise existed.
TEST_F(SharedMemoryTest, InitsemLeavesTheSetAloneWithoutTheLock) {
    // Holding the machine's lock would hold up every other test's creations.
    if (!private_tmp) GTEST_SKIP() << "needs a private /tmp";
    leave_a_set_its_creator_never_raised(MSEMKEY);
    const os::Fd held(::open(os::SEMAPHORE_LOCK_PATH, O_RDONLY | O_CREAT, 0644));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const pid_t sat = ::fork();
    if (sat == 0) {
        errno = 0;
        const int id = os::Semaphore::initsem(MSEMKEY, 1);
        ::_exit(id == -1 && errno == ETIME ? 0 : 1);
    }
    EXPECT_EQ(status_of(sat), 0);
    EXPECT_EQ(value_of(::semget(MSEMKEY, 1, 0)), 0);
    SharedMemory waiter(SemWay::initsem, cli::sysv_failures());
    EXPECT_EXIT(waiter.memory_lock(), testing::ExitedWithCode(1), "semop");
}

// A program that creates the image while another holds the lock (adc8 making it as sat zeroes
// it, evcollect run again while the server raises an event) must not hand that lock out again.
TEST_F(SharedMemoryTest, CreateKeepsALockThatAnotherProgramHolds) {
    os::SysvError failure;
    const os::Semaphore first = os::Semaphore::create(MSEMKEY, failure).value();
    std::array<int, 2> held{};
    std::array<int, 2> go{};
    ASSERT_EQ(::pipe(held.data()), 0);
    ASSERT_EQ(::pipe(go.data()), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::alarm(10);
        if (!first.lock()) ::_exit(2);
        (void)!::write(held[1], "h", 1);
        char c = 0;
        (void)!::read(go[0], &c, 1);
        ::_exit(first.release() ? 0 : 3);
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    const os::Semaphore again = os::Semaphore::create(MSEMKEY, failure).value();
    EXPECT_EQ(again.id(), first.id());
    EXPECT_EQ(value_of(first.id()), 0);  // still held
    (void)!::write(go[1], "g", 1);
    EXPECT_EQ(status_of(holder), 0);
    EXPECT_EQ(value_of(first.id()), 1);
    for (const int fd : {held[0], held[1], go[0], go[1]}) ::close(fd);
}

// The create-or-get programs find a set left at 0 by a dead creator and raise it at once.
TEST_F(SharedMemoryTest, CreateRaisesASetWhoseCreatorDied) {
    leave_a_set_its_creator_never_raised(ISEMKEY);
    leave_a_set_its_creator_never_raised(MSEMKEY);
    const auto start = steady_clock::now();
    SharedMemory adc8(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(adc8.create_memory(), 1);
    EXPECT_EQ(value_of(adc8.Isem.id()), 1);
    EXPECT_EQ(value_of(adc8.Msem.id()), 1);
    // sat and satpanel then find both sets ready at once.
    SharedMemory sat(SemWay::initsem, cli::sysv_failures());
    ASSERT_EQ(sat.locate_memory(), 1);
    EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(500));
    sat.memory_lock();
    sat.memory_release();
}

TEST_F(SharedMemoryTest, SetsMadeByOtherProgramsAreReadyForTheWaitersAtOnce) {
    // adc8 or the plug-in makes the image and both sets; sat and satpanel then find them ready.
    SharedMemory maker(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(maker.create_memory(), 1);
    const auto start = std::chrono::steady_clock::now();
    SharedMemory waiter(SemWay::initsem, cli::sysv_failures());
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
    SharedMemory adc8(SemWay::create_or_get, cli::sysv_failures());
    EXPECT_EXIT(adc8.locate_memory(), testing::ExitedWithCode(1), "semget");
}

// A set removed under a running program (its image semaphore gone): every copy and write tells
// the program of the failing semop and leaves the bytes alone, and the program's own answer is the
// perror text and status 1.
TEST_F(SharedMemoryTest, FailingSemopIsTheProgramsToAnswer) {
    SharedMemory maker(SemWay::create_or_get, cli::sysv_failures());
    ASSERT_EQ(maker.create_memory(), 1);
    std::ranges::fill(maker.shm.bytes(), std::uint8_t{7});
    RecordedFailures told;
    SharedMemory prog(SemWay::create_or_get, told);
    ASSERT_EQ(prog.locate_memory(), 1);
    ASSERT_EQ(::semctl(prog.Msem.id(), 0, IPC_RMID), 0);

    Image data{};
    const Image zeros{};
    const std::array<std::uint32_t, SAT_BLOCKS> status{1};
    const std::array<std::array<std::uint8_t, SAT_CHANNEL_BYTES>, SAT_BLOCKS> channels{};
    const std::array<std::uint8_t, LOCAL_AREA_SIZE> local{9};
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"memory_lock", [&] { prog.memory_lock(); }},
        {"memory_release", [&] { prog.memory_release(); }},
        {"memory_refresh", [&] { prog.memory_refresh(data); }},
        {"temp_refresh", [&] { EXPECT_EQ(prog.temp_refresh(), 0); }},
        {"write_satellite_area", [&] { prog.write_satellite_area(status, channels); }},
        {"write_local_area", [&] { prog.write_local_area(local); }},
        {"write_image", [&] { prog.write_image(data); }},
    };
    for (const auto& [name, operation] : operations) {
        told.semaphores.clear();
        operation();
        EXPECT_EQ(told.semaphores, std::vector<std::string>{"semop"}) << name;
        EXPECT_EQ(data, zeros) << name;
        EXPECT_TRUE(std::ranges::all_of(prog.shm.bytes(), [](auto b) { return b == 7; })) << name;
    }
    EXPECT_TRUE(told.segments.empty());

    SharedMemory program(SemWay::create_or_get, cli::sysv_failures());
    program.Msem = prog.Msem;
    EXPECT_EXIT(program.memory_lock(), testing::ExitedWithCode(1), "^semop: ");
}

// Segments whose sets are missing: told as the semget that failed, and not located.
TEST_F(SharedMemoryTest, SemaphoreSetsThatCannotBeHadAreToldByTheirCall) {
    ASSERT_GE(::shmget(key, IMAGE_SIZE, IPC_CREAT | 0666), 0);
    ASSERT_GE(::shmget(Skey, SERIAL_IMAGE_SIZE, IPC_CREAT | 0666), 0);
    RecordedFailures told;
    SharedMemory prog(SemWay::create_or_get, told);
    EXPECT_EQ(prog.locate_memory(), 0);
    EXPECT_EQ(prog.Tlocate_memory(), 0);
    EXPECT_EQ(prog.Slocate_memory(), 0);
    EXPECT_EQ(told.semaphores, (std::vector<std::string>{"semget", "semget", "semget"}));
    EXPECT_TRUE(told.segments.empty());
}

TEST_F(SharedMemoryTest, RelayMemory) {
    SharedMemory sat(SemWay::initsem, cli::sysv_failures());
    EXPECT_EQ(sat.locate_sat_rele_memory(), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(sat.create_sat_rele_memory(), 1);
    // The daemon tells the size it created.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sat.rele.bytes().size(), 945u);
    SharedMemory again(SemWay::initsem, cli::sysv_failures());
    EXPECT_EQ(again.locate_sat_rele_memory(), 1);
}

TEST_F(SharedMemoryTest, RelayMemoryOfAnotherSizeIsNeitherAttachedNorCreated) {
    for (const std::size_t size : {944u, 1024u}) {
        const int id = ::shmget(sat_rele_memory_key, size, IPC_CREAT | 0666);
        ASSERT_GE(id, 0);
        SharedMemory sat(SemWay::initsem, cli::sysv_failures());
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
