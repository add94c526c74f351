// The settings files' locks and the hand-over of the bus from the daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "os/clock.h"
#include "os/file_lock.h"
#include "sat/bus_owner.h"
#include "temp_dir.h"

using namespace omu;
using namespace std::chrono_literals;

namespace {

TEST(SettingsLock, BesideTheFileAndExclusiveUntilReleased) {
    test::TempDir dir;
    const std::string settings = dir.file("sat.omu");
    EXPECT_EQ(os::settings_lock_path(settings), settings + ".lock");
    {
        const os::Fd held = os::lock_settings_file(settings);
        ASSERT_TRUE(held);
        EXPECT_TRUE(std::filesystem::exists(settings + ".lock"));
        EXPECT_FALSE(std::filesystem::exists(settings));  // the settings file is not touched
        const os::Fd second = os::lock_settings_file(settings, os::system_clock(), 30ms);
        EXPECT_FALSE(second);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_TRUE(os::lock_settings_file(settings, os::system_clock(), 0ms));
}

// A process standing for the daemon: it holds the lock at path until it is killed.
pid_t hold_lock(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const os::Fd lock = os::take_file_lock(path.c_str(), 0ms, os::system_clock(), 1000);
        const char c = lock ? 'y' : 'n';
        [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    char c = 0;
    [[maybe_unused]] auto n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return c == 'y' ? pid : -1;
}

TEST(TakeBus, FreeBusIsTakenAtOnce) {
    test::TempDir dir;
    const std::string lock_path = dir.file("sat.out.lock");
    int stops = 0;
    const os::Fd bus = sat::take_bus([&] { ++stops; }, os::system_clock(), 1s, lock_path.c_str());
    ASSERT_TRUE(bus);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(os::take_file_lock(lock_path.c_str(), 0ms, os::system_clock(), 1000));
}

TEST(TakeBus, StoppedDaemonHandsTheLockOver) {
    test::TempDir dir;
    const std::string lock_path = dir.file("sat.out.lock");
    const pid_t daemon = hold_lock(lock_path);
    ASSERT_GT(daemon, 0);
    const os::Fd bus =
        sat::take_bus([&] { ::kill(daemon, SIGKILL); }, os::system_clock(), 3s, lock_path.c_str());
    EXPECT_TRUE(bus);
    ::waitpid(daemon, nullptr, 0);
}

// The console or another panel request keeps the bus: stopping daemons does not free it, and
// the taker gives up after its bound instead of talking on a bus that is in use.
TEST(TakeBus, BusKeptByAnotherProgramIsNotTaken) {
    test::TempDir dir;
    const std::string lock_path = dir.file("sat.out.lock");
    const pid_t console = hold_lock(lock_path);
    ASSERT_GT(console, 0);
    int stops = 0;
    const auto start = std::chrono::steady_clock::now();
    const os::Fd bus =
        sat::take_bus([&] { ++stops; }, os::system_clock(), 500ms, lock_path.c_str());
    EXPECT_FALSE(bus);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_GE(stops, 2);  // the stop is repeated while the bound lasts
    ::kill(console, SIGKILL);
    ::waitpid(console, nullptr, 0);
}

}  // namespace
