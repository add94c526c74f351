/*
 * Exercises the file helpers on real files in temporary directories, mainly the promise that a
 * save replaces the whole file or leaves the old one intact. Writers that must lose root rights or
 * hit a file size limit run in forked children, so the test process keeps its own rights and
 * limits. The parent reads the child's exit status or signal, then compares the target's content,
 * its owner and mode, and the directory listing, where a forgotten temporary file would show. The
 * tests at the end check reading a prefix, parsing a number and judging a file name.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "os/cli.h"
#include "os/files.h"
#include "temp_dir.h"

using namespace omu;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

struct Owner {
    unsigned int mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
    // Used by the test library to show a failed comparison. The mode is printed in octal, and the
    // base is set back before the ids so that they appear in decimal.
    friend std::ostream& operator<<(std::ostream& os, const Owner& o) {
        return os << std::oct << o.mode << std::dec << " " << o.uid << ":" << o.gid;
    }
};

Owner owner_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0, 0};
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so the
    // mode compares directly with a value such as 0640.
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

void set_owner(const std::string& path, const Owner& o) {
    // The owner is set before the mode because chown can clear set-id bits. A failed assertion
    // returns from this helper only; the calling test goes on.
    ASSERT_EQ(::chown(path.c_str(), o.uid, o.gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(o.mode)), 0);
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
    // Hidden files are included.
    std::sort(names.begin(), names.end());
    return names;
}

// What a child process did: its wait status and what it printed on standard output.
struct ChildRun {
    int status = 0;
    std::string out;
};

// Runs body in a forked child whose standard output is captured; body's result is the exit
// status.
ChildRun run_child(const std::function<int()>& body) {
    std::array<int, 2> pipe_fds{};
    // WIFEXITED is false for -1, so a caller that asserts a normal exit fails here too.
    if (::pipe(pipe_fds.data()) != 0) return {-1, {}};
    // Text still buffered at the fork would be copied into the child, and its flush would send
    // that text into the pipe as if body had printed it.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        const int code = body();
        // _exit does not flush stdio, so this must be done by hand. _exit is used so that the
        // child does not run the test program's exit handlers.
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    ChildRun run;
    std::array<char, 256> buf{};
    // The pipe is drained before waiting: a child that filled it would block in its write and
    // never exit. The loop ends only when all write ends are closed, including the parent's own
    // copy above.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf.data(), buf.size())) > 0;)
        run.out.append(buf.data(), static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

// The writer's result as an exit status: 0 written, 1 refused with EACCES, 2 other failure.
int write_result(const std::string& path, const std::string& text) {
    if (write_file_atomic(path, text)) return 0;
    return errno == EACCES ? 1 : 2;
}

bool drop_to_nobody() {
    // The user id goes last, because without root the process could no longer change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// A writer whose file size limit stops it after 8 bytes of a 64-byte save.
enum class Fate {
    fails,   // the write fails (SIGXFSZ ignored)
    killed,  // SIGXFSZ ends it
    stuck,   // it stays inside the save, alive, until killed
};

// A signal handler receives only the signal number, so the pipe reaches it through this global. It
// is set in the child alone; the parent's copy stays -1.
int stuck_pipe = -1;

extern "C" void stay_stuck(int) {
    // One byte tells the parent that the limit was hit. The handler never returns, so the save
    // stays interrupted with its temporary file in place. It calls only write and pause, which are
    // allowed inside a signal handler.
    const char c = 's';
    [[maybe_unused]] const ssize_t n = ::write(stuck_pipe, &c, 1);
    for (;;) ::pause();
}

// Starts the writer; for a stuck one, returns once it is inside the save.
pid_t start_limited_writer(const std::string& path, Fate fate) {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        stuck_pipe = ready[1];
        // SIGXFSZ dumps core by default, and a core file could upset the directory listings that
        // the tests compare.
        const rlimit no_core{0, 0};
        const rlimit eight{8, 8};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // With the signal ignored, the write beyond the limit returns an error instead, which the
        // writer has to handle.
        if (fate == Fate::fails) ::signal(SIGXFSZ, SIG_IGN);
        if (fate == Fate::killed) ::signal(SIGXFSZ, SIG_DFL);
        if (fate == Fate::stuck) ::signal(SIGXFSZ, stay_stuck);
        ::setrlimit(RLIMIT_FSIZE, &eight);
        ::_exit(write_file_atomic(path, std::string(64, 'N')) ? 0 : 1);
    }
    ::close(ready[1]);
    if (fate == Fate::stuck) {
        char c = 0;
        // If the child ends without reaching the handler, its end of the pipe closes and read
        // returns 0; the child is then reaped and the start reported as failed.
        if (::read(ready[0], &c, 1) != 1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(ready[0]);
            return -1;
        }
    }
    ::close(ready[0]);
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(AtomicWrite, ReplacesWholeFileKeepingModeAndOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    test::TempDir dir;
    const auto path = dir.file("sat.omu");
    dir.write("sat.omu", std::string(100, 'x'));
    const Owner web{0640, kNobody, kNobody};
    set_owner(path, web);
    ASSERT_TRUE(write_file_atomic(path, std::string("abc")));
    EXPECT_EQ(dir.read("sat.omu"), "abc");
    EXPECT_EQ(owner_of(path), web);
    // Nothing but the target is left in the directory.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sat.omu"});
}

TEST(AtomicWrite, NewFileModeIsFopensUnlessGiven) {
    struct Case {
        mode_t umask{};
        std::optional<unsigned int> mode{};
        unsigned int expected{};
    };
    // Without a given mode the result is 0666 less the umask, so 027 leads to 0640. A given mode
    // is exact: 0755 survives a umask of 077.
    for (const Case& c : {Case{022, std::nullopt, 0644}, Case{027, std::nullopt, 0640},
                          Case{0, std::nullopt, 0666}, Case{077, 0755U, 0755}}) {
        SCOPED_TRACE(c.umask);
        test::TempDir dir;
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        const mode_t saved = ::umask(c.umask);
        const bool written = write_file_atomic(dir.file("new"), std::string("1"), c.mode);
        ::umask(saved);
        ASSERT_TRUE(written);
        EXPECT_EQ(owner_of(dir.file("new")).mode, c.expected);
    }
}

TEST(AtomicWrite, MissingDirectoryFailsAndCreatesNothing) {
    test::TempDir dir;
    EXPECT_FALSE(write_file_atomic(dir.file("missing/sat.omu"), std::string("abc")));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// A web user saving the settings: tests run as root, so the writer is a child that drops to an
// unprivileged user.
TEST(AtomicWrite, UnprivilegedWriter) {
    struct Case {
        const char* name;
        Owner dir, file;
        int result;     // as write_result
        bool in_place;  // the debug line is printed
    };
    // The directory decides whether the writer can create a temporary file, and the file's owner
    // whether a replacement could keep it. In the shared directory the unprivileged user cannot
    // give a new file to root, so a root file of mode 0666 is rewritten in place, while one of
    // mode 0644 is refused.
    const Owner root_dir{0755, 0, 0}, shared_dir{0777, 0, 0}, own_dir{0755, kNobody, kNobody};
    const Owner own_file{0644, kNobody, kNobody};
    const Case cases[] = {
        {"directory refuses the temporary file", root_dir, own_file, 0, true},
        {"the new file could not keep the owner", shared_dir, {0666, 0, 0}, 0, true},
        {"no write permission on the target", shared_dir, {0644, 0, 0}, 1, false},
        {"own directory", own_dir, own_file, 0, false},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a writer as another user";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir top;
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        const std::string dir = top.file("www");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        set_owner(dir, c.dir);
        const std::string path = dir + "/obs.cfg";
        top.write("www/obs.cfg", std::string(100, 'x'));
        set_owner(path, c.file);

        const ChildRun run = run_child([&] {
            // Set inside the child, so the parent's trace setting is not touched. Exit status 3
            // means that root could not be dropped, apart from the 0 to 2 of write_result.
            set_files_trace(&cli::stdout_report());
            return drop_to_nobody() ? write_result(path, "abc") : 3;
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), c.result);
        EXPECT_EQ(top.read("www/obs.cfg"), c.result == 0 ? "abc" : std::string(100, 'x'));
        EXPECT_EQ(owner_of(path), c.file);
        EXPECT_EQ(run.out, c.in_place ? path + " rewritten in place\n" : "");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"obs.cfg"});
    }
}

TEST(AtomicWrite, FailedReplacementLeavesTargetByteForByte) {
    test::TempDir dir;
    const auto path = dir.file("sat.omu");
    std::vector<std::uint8_t> old(2576);
    // A varying pattern makes shifted or partly overwritten content visible, which a single
    // repeated byte might not.
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7);
    dir.write("sat.omu", old);
    const pid_t writer = start_limited_writer(path, Fate::fails);
    ASSERT_GT(writer, 0);
    const int status = wait_status(writer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.read_bytes("sat.omu"), old);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sat.omu"});
}

TEST(AtomicWrite, KilledWritersLeftoverIsRemovedByTheNextWriter) {
    test::TempDir dir;
    dir.write("sat.omu", std::string("old"));
    // This name is the beginning of "sat.omu", so a cleanup that matched leftovers by a loose
    // prefix would delete the other file's leftover.
    dir.write("sat", std::string("old"));

    const pid_t killed = start_limited_writer(dir.file("sat.omu"), Fate::killed);
    ASSERT_GT(killed, 0);
    const int status = wait_status(killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(dir.read("sat.omu"), "old");
    auto names = entries(dir.path());
    // The three are the two targets and the killed writer's file. A dot sorts before letters, so
    // the hidden one comes first.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0][0], '.');  // hidden from the device's listings
    const std::string leftover = names[0];

    // A writer of another file in the same directory leaves it alone.
    ASSERT_TRUE(write_file_atomic(dir.file("sat"), std::string("new")));
    EXPECT_TRUE(fs::exists(dir.file(leftover)));

    // So does a writer of the same file, while the other writer still runs.
    const pid_t stuck = start_limited_writer(dir.file("sat.omu"), Fate::stuck);
    ASSERT_GT(stuck, 0);
    ASSERT_TRUE(write_file_atomic(dir.file("sat.omu"), std::string("new")));
    // The dead writer's file is gone but the running one's is kept, so the cleanup has to tell
    // them apart although both belong to the same target.
    EXPECT_FALSE(fs::exists(dir.file(leftover)));
    EXPECT_EQ(entries(dir.path()).size(), 3u);  // the running writer's file

    ::kill(stuck, SIGKILL);
    // Waiting makes sure that the process has really ended before the next save decides whether
    // its file is abandoned.
    wait_status(stuck);
    ASSERT_TRUE(write_file_atomic(dir.file("sat.omu"), std::string("newer")));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"sat", "sat.omu"}));
    EXPECT_EQ(dir.read("sat.omu"), "newer");
}

TEST(ReadPrefix, MissingShortAndLong) {
    test::TempDir dir;
    EXPECT_FALSE(read_file_prefix(dir.file("none"), 10));
    dir.write("f", std::string("0123456789ABC"));
    EXPECT_EQ(read_file_prefix(dir.file("f"), 10)->size(), 10u);
    EXPECT_EQ(read_file_prefix(dir.file("f"), 20)->size(), 13u);
    EXPECT_FALSE(read_file_prefix(dir.path(), 10));  // a directory
}

TEST(LeadingInt, AtoiSemantics) {
    // Values out of range are clamped to the ends of int. Text without a leading number gives 0,
    // the same as a real zero.
    for (const auto& [text, v] : {std::pair{"42", 42},
                                  {"  -7abc", -7},
                                  {"+3", 3},
                                  {"x1", 0},
                                  {"", 0},
                                  {"99999999999999", 2147483647},
                                  {"-99999999999999", -2147483647 - 1},
                                  {"\n12", 12}}) {
        EXPECT_EQ(leading_int(text), v) << text;
    }
}

TEST(PlainFileName, Rules) {
    // Only the exact names "." and ".." are special, so three dots pass as an ordinary name.
    for (const char* ok : {"modbus_rtu", "drv-1.out", ".hidden", "A.B_c-9", "..."})
        EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/bin/sh", "a\nb", "a b", "ok;$(reboot)",
                            "x`id`", "a\\b", "caf\xC3\xA9"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}
