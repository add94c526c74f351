// Built without fortification, so that the call reaches glibc's own ppoll for the time_t of
// the build (see poll.h). Nothing here copies into a buffer: the fortified version's only check
// is of nfds against the array, which the callers size themselves.
#undef _FORTIFY_SOURCE

#include "os/poll.h"

namespace omu::os {

int ppoll(pollfd* fds, nfds_t nfds, const timespec* timeout, const sigset_t* sigmask) {
    return ::ppoll(fds, nfds, timeout, sigmask);
}

}  // namespace omu::os
