// The signals that end a request from outside: the web server's time-out (SIGTERM), a hang-up
// (SIGHUP) and a client that went away (SIGPIPE at the next write, to standard output or to a
// closed standard error). While the bus is taken from the daemon they are only noted, so that
// nothing stops the request between the daemon's stop and its start again; once that is done
// the first one noted ends the program as it would have.
//
// Noted by a handler rather than blocked: a blocked mask is inherited through exec, so the
// daemon started in between would never end on SIGTERM. A handler is reset by exec, and a call
// that it interrupts only shortens the exchange on the bus (a read that times out).
#pragma once

#include <signal.h>

#include <array>

namespace omu::satpanel {

class HeldSignals {
  public:
    HeldSignals();
    // Puts the previous handlers back and raises the first signal noted, if any: the program
    // then ends there (the default action of all three).
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    static constexpr std::array<int, 3> HELD = {SIGTERM, SIGHUP, SIGPIPE};

  private:
    std::array<struct sigaction, HELD.size()> previous_{};
};

}  // namespace omu::satpanel
