// Waiting for descriptors with a precise time-out and a signal mask.
#pragma once

#include <poll.h>
#include <signal.h>
#include <time.h>

namespace omu::os {

// ppoll(2). Every ppoll of the programs goes through here: glibc 2.36's fortified ppoll
// forwards to the 32-bit-time entry point even where time_t is 64 bits (the device build), so
// the time-out would be misread and every wait would end at once.
int ppoll(pollfd* fds, nfds_t nfds, const timespec* timeout, const sigset_t* sigmask);

}  // namespace omu::os
