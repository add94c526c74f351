// A program whose semaphore fails ends as the device's programs always have: perror with the
// call's name on standard error and status 1. The page of the local channels' calibration is
// run for real in a private IPC namespace, its image made beforehand, a semop failed by the
// preload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "device/shared_memory.h"
#include "os/cli.h"

namespace omu::test {
namespace {

struct ProgramRun {
    int status = -1;  // exit status, 128 + signal
    std::string err;
};

enum class Image { with_sets, without_sets };

ProgramRun run_trimform(Image image, bool fail_semop) {
    std::array<int, 2> err{};
    if (::pipe(err.data()) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(err[0]);
        if (::unshare(CLONE_NEWIPC) != 0) ::_exit(100);
        if (image == Image::with_sets) {
            SharedMemory maker(SemWay::create_or_get, cli::sysv_failures());
            if (maker.create_memory() != 1) ::_exit(101);
        } else if (::shmget(key, IMAGE_SIZE, IPC_CREAT | 0666) < 0) {
            ::_exit(101);
        }
        if (fail_semop) {
            ::setenv("LD_PRELOAD", FAIL_IO, 1);
            ::setenv("OMU_FAIL_CALL", "semop", 1);
            ::setenv("OMU_FAIL_AT", "1", 1);
            ::setenv("OMU_FAIL_HOW", "EIO", 1);
            ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        }
        ::dup2(err[1], 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(TRIMFORM, TRIMFORM, static_cast<char*>(nullptr));
        ::_exit(102);
    }
    ::close(err[1]);
    ProgramRun run;
    std::array<char, 256> buf{};
    ssize_t n = 0;
    while ((n = ::read(err[0], buf.data(), buf.size())) > 0)
        run.err.append(buf.data(), static_cast<std::size_t>(n));
    ::close(err[0]);
    int st = 0;
    ::waitpid(child, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

TEST(SemaphoreFaults, TheProgramEndsWithTheCallsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a private IPC namespace (root)";
    struct Case {
        const char* what;
        Image image;
        bool fail_semop;
        int status;
        const char* err;
    };
    for (const Case& c : {
             Case{"the image's lock fails", Image::with_sets, true, 1,
                  "semop: Input/output error\n"},
             Case{"the image without its sets", Image::without_sets, false, 1,
                  "semget: No such file or directory\n"},
             Case{"nothing fails", Image::with_sets, false, 0, ""},
         }) {
        const ProgramRun run = run_trimform(c.image, c.fail_semop);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
}

}  // namespace
}  // namespace omu::test
