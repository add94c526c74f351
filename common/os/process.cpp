#include "os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "os/clock.h"
#include "os/fd.h"
#include "os/files.h"

namespace omu::os {

namespace {

// The kernel keeps at most 15 characters of a process name.
constexpr std::size_t comm_length = 15;

// How often a program with a time limit is looked at where the kernel has no process descriptors
// (before Linux 5.3).
constexpr std::chrono::milliseconds end_poll{5};

constexpr const char* SHELL = "/bin/sh";

// {slot for the shell, path, args..., nullptr}: the program's argv starts at data() + 1.
std::vector<char*> make_argv(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 3);
    argv.push_back(nullptr);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// In a forked child: only async-signal-safe calls. The errno of a failed execv goes to the
// close-on-exec pipe, whose end of file tells the parent that the program runs.
// A script without "#!" is refused by the kernel (ENOEXEC); the shell runs it as the device's
// shell always did, with the path as its first argument, never as command text. argv has room
// for the shell's name in front (make_argv leaves a slot before it).
[[noreturn]] void exec_child(char** argv, int report_fd) {
    ::execv(argv[0], argv);
    if (errno == ENOEXEC) {
        argv[-1] = const_cast<char*>(SHELL);
        ::execv(SHELL, argv - 1);
    }
    const int e = errno;
    [[maybe_unused]] const auto n = ::write(report_fd, &e, sizeof e);
    ::_exit(127);
}

// true when the child reported no exec failure before closing the pipe.
bool exec_succeeded(Fd& read_end) {
    int e = 0;
    ssize_t n;
    do {
        n = ::read(read_end.get(), &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        errno = e;
        return false;
    }
    return true;
}

pid_t wait_raw(pid_t pid, int& status) {
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

pid_t start_program(const std::string& path, const std::vector<std::string>& args) {
    auto argv = make_argv(path, args);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    // Text the caller printed must come before the child's.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) exec_child(argv.data() + 1, write_end.get());
    write_end.reset();
    if (!exec_succeeded(read_end)) {
        const int e = errno;
        int status = 0;
        wait_raw(pid, status);
        errno = e;
        return -1;
    }
    return pid;
}

int wait_program(pid_t pid) {
    int status = 0;
    if (wait_raw(pid, status) < 0) return -1;
    return exit_code(status);
}

int run_program(const std::string& path, const std::vector<std::string>& args) {
    const pid_t pid = start_program(path, args);
    return pid < 0 ? -1 : wait_program(pid);
}

int run_program(const std::string& path, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout) {
    const pid_t pid = start_program(path, args);
    if (pid < 0) return -1;
    Clock& clock = system_clock();
    const auto deadline = clock.monotonic() + timeout;
    // The descriptor becomes readable when the program ends: one wait, no wake-ups before. It
    // leaves the caller's signal handlers alone.
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_code(status);
        if (r < 0 && errno != EINTR) return -1;
        const auto now = clock.monotonic();
        if (now >= deadline) break;
        const auto left = deadline - now;
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT32_MAX)));
        } else {
            clock.sleep(std::min<Clock::Monotonic::duration>(end_poll, left));
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    wait_raw(pid, status);
    return PROGRAM_TIMED_OUT;
}

bool start_detached(const std::string& path, const std::vector<std::string>& args) {
    auto argv = make_argv(path, args);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The intermediate child ends at once, so the program is adopted by init.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            if (null_fd > 2) ::close(null_fd);
        }
        exec_child(argv.data() + 1, write_end.get());
    }
    write_end.reset();
    int status = 0;
    if (wait_raw(pid, status) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return exec_succeeded(read_end);
}

int kill_by_name(const std::string& name, int sig) {
    const std::string wanted = name.substr(0, comm_length);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    const pid_t self = ::getpid();
    int count = 0;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = leading_int(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        auto comm = read_small_text("/proc/" + std::string(entry->d_name) + "/comm", 64);
        if (!comm) continue;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        if (*comm == wanted && ::kill(pid, sig) == 0) ++count;
    }
    ::closedir(proc);
    return count;
}

bool run_by_systemd() {
    if (::access("/run/systemd/system", F_OK) != 0) return false;
    const auto comm = read_small_text("/proc/1/comm", 64);
    return comm && (*comm == "systemd\n" || *comm == "systemd");
}

}  // namespace omu::os
