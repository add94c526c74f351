// Process control: programs are started directly (fork and execv of a full path, no shell and
// no PATH search), so no character of a name or an argument can change what runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace omu::os {

// Starts path with argv = {path, args...}; the child shares the caller's standard streams. A
// script without "#!" is run by /bin/sh (path and args as its arguments), as a shell would.
// The pid, or -1 when the program cannot be executed (nothing is left running then).
pid_t start_program(const std::string& path, const std::vector<std::string>& args);

// Waits for a child started above: its exit status, 128 + the signal number when a signal
// ended it, -1 on error.
int wait_program(pid_t pid);

// start_program and wait_program: the exit status, or -1 when the program cannot be executed.
int run_program(const std::string& path, const std::vector<std::string>& args);

// The result of a program that had not ended within its time.
inline constexpr int PROGRAM_TIMED_OUT = -2;

// As run_program, but a program still running after timeout is killed (SIGKILL) and reaped:
// PROGRAM_TIMED_OUT then. The wait sleeps on the program's process descriptor until it ends or
// the time is up (short pauses on kernels without process descriptors). Only the program itself
// is killed: what it started and left running is its own.
int run_program(const std::string& path, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout);

// Starts a program in the background, detached from the caller: own session, standard streams
// on /dev/null (a web server waiting for the end of a CGI's output is not held up), and no
// zombie left for the caller to reap. true when the program was executed.
bool start_detached(const std::string& path, const std::vector<std::string>& args);

// Sends sig to every process named name (the kernel's process name, as pgrep shows it); the
// number of processes signalled.
int kill_by_name(const std::string& name, int sig);

// systemd is the init of this PID namespace (not a sandbox's or a container's init, which would
// have the host's systemd start the host's daemons): daemons are then started through units.
bool run_by_systemd();
inline constexpr const char* SYSTEMCTL = "/bin/systemctl";

}  // namespace omu::os
