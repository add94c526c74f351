// Starting programs without a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "temp_dir.h"

using namespace omu;
using namespace std::chrono_literals;

namespace {

// Runs small shell scripts and a copy of sleep through the os process calls, and judges them by
// exit status, by the files they leave and by what waitpid still finds. Each test works in its own
// TempDir, where this helper writes an executable script and returns its path. Programs that
// outlive the call show their progress by creating a file, which wait_for_file polls for. The
// waitpid(-1) checks cover every child of the test process, so a child left by one test can fail
// another.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body) {
    dir.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(dir.file(name).c_str(), 0755);
    return dir.file(name);
}

// Gives up after 500 tries of 10 ms, about five seconds, so a program that never writes its file
// fails the test instead of hanging it.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    test::TempDir dir;
    const auto prog =
        script(dir, "echoargs", "out=$1; shift; printf '%s|' \"$@\" > \"$out\"; exit 3");
    // The script takes the first argument as its output file and prints a "|" after each of the
    // others, so the empty last one shows up as the second bar in "*||".
    const std::vector<std::string> args{
        dir.file("out"), "a b", "$(touch " + dir.file("x") + ")", ";", "*", ""};
    EXPECT_EQ(os::run_program(prog, args), 3);
    EXPECT_EQ(dir.read("out"), "a b|$(touch " + dir.file("x") + ")|;|*||");
    // The file x would exist only if a shell had expanded the $(touch ...) argument.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST(Process, WhatCannotRunIsReported) {
    test::TempDir dir;
    dir.write("plain", "not a program");
    for (const std::string& path :
         {dir.file("missing"), dir.file("plain"), std::string("sh"), dir.path()}) {
        EXPECT_EQ(os::start_program(path, {}), -1) << path;
        EXPECT_EQ(os::run_program(path, {}), -1) << path;
        EXPECT_FALSE(os::start_detached(path, {})) << path;
    }
    // Nothing is left behind to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means no child at all: for one still running waitpid would return 0, for a zombie its
    // pid.
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, EndBySignal) {
    test::TempDir dir;
    EXPECT_EQ(os::run_program(script(dir, "die", "kill -9 $$"), {}), 128 + SIGKILL);
}

TEST(Process, TimeLimit) {
    test::TempDir dir;
    // A program that would never end is killed and reaped.
    EXPECT_EQ(os::run_program(script(dir, "hang", "exec sleep 1000"), {}, 200ms),
              os::PROGRAM_TIMED_OUT);
    // The script's exec put sleep in the shell's own process, so killing that one process leaves
    // no orphan.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // One that ends in time gives its status, as without a limit.
    EXPECT_EQ(os::run_program(script(dir, "quick", "exit 3"), {}, 10s), 3);
    // The wait sleeps until the end of one still running when it begins.
    EXPECT_EQ(os::run_program(
                  script(dir, "slow", "sleep 0.3; : > " + dir.file("done") + "; exit 4"), {}, 10s),
              4);
    EXPECT_TRUE(std::filesystem::exists(dir.file("done")));
    EXPECT_EQ(os::run_program(script(dir, "die", "kill -9 $$"), {}, 10s), 128 + SIGKILL);
    EXPECT_EQ(os::run_program(dir.file("missing"), {}, 10s), -1);
}

// A script without "#!" runs as the shell would run it, its arguments still only arguments.
TEST(Process, ScriptWithoutInterpreterLineRunsInTheShell) {
    test::TempDir dir;
    dir.write("noshebang", "out=$1; shift; printf '%s|' \"$@\" > \"$out\"; exit 4\n");
    ::chmod(dir.file("noshebang").c_str(), 0755);
    const std::vector<std::string> args{dir.file("out"), "a b", "$(touch " + dir.file("x") + ")"};
    EXPECT_EQ(os::run_program(dir.file("noshebang"), args), 4);
    EXPECT_EQ(dir.read("out"), "a b|$(touch " + dir.file("x") + ")|");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
    // Here only the output path is passed; creating that file is enough to show that the script
    // ran.
    ASSERT_TRUE(os::start_detached(dir.file("noshebang"), {dir.file("bg")}));
    EXPECT_TRUE(wait_for_file(dir.file("bg")));
}

TEST(Process, DetachedProgramRunsOnItsOwn) {
    test::TempDir dir;
    // It outlives the call and writes nothing to the caller's output.
    const auto prog = script(dir, "bg",
                             "sleep 0.2; out=$(readlink /proc/$$/fd/1); sid=$(ps -o sid= -p $$); "
                             "echo $out $sid > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"");
    ASSERT_TRUE(os::start_detached(prog, {dir.file("done")}));
    // The script sleeps 0.2 s first, so the file would already be there if the call had waited for
    // the end.
    EXPECT_FALSE(std::filesystem::exists(dir.file("done")));
    // The script writes a .tmp file and renames it, so the file is complete once it appears.
    ASSERT_TRUE(wait_for_file(dir.file("done")));
    const std::string out = dir.read("done");
    EXPECT_TRUE(out.starts_with("/dev/null ")) << out;
    EXPECT_NE(out, "/dev/null " + std::to_string(::getsid(0)) + "\n");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Process, KillByName) {
    test::TempDir dir;
    // At most nine characters, for example omuk34567 for pid 1234567, which fits the 15 that Linux
    // keeps of a process name.
    const std::string name = "omuk" + std::to_string(::getpid() % 100000);
    std::filesystem::copy_file("/bin/sleep", dir.file(name));
    ::chmod(dir.file(name).c_str(), 0755);
    const pid_t pid = os::start_program(dir.file(name), {"30"});
    ASSERT_GT(pid, 0);
    // The process name appears once the program runs.
    int signalled = 0;
    for (int i = 0; i < 500 && signalled == 0; ++i) {
        signalled = os::kill_by_name(name, SIGTERM);
        if (signalled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(signalled, 1);
    // Reaping comes before the last check, so not even a zombie still bears the name.
    EXPECT_EQ(os::wait_program(pid), 128 + SIGTERM);
    EXPECT_EQ(os::kill_by_name(name, SIGTERM), 0);
}

}  // namespace
