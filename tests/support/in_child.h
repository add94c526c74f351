// Runs a test body in a forked child, as another program of the device would.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace omu::test {

// The child's exit status, 128 + the signal number when one ended it. A child still running
// after alarm_seconds (when not 0) ends by SIGALRM: a call that blocks fails the test instead of
// hanging it.
inline int in_child(const std::function<int()>& body, unsigned int alarm_seconds = 0) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(alarm_seconds);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace omu::test
