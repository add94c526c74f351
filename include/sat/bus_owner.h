// One master on the satellite bus at a time. Whoever talks on the bus holds the one-master
// lock: the daemon for as long as it runs; the satellite panel and the console from after they
// stopped the daemon until just before they start it again (the daemon's own wait for the lock
// covers the hand-over).
#pragma once

#include <chrono>
#include <functional>

#include "os/clock.h"
#include "os/fd.h"

namespace omu::sat {

inline constexpr const char* SAT_DAEMON_PATH = "/home/omu/sat.out";
inline constexpr const char* SAT_DAEMON_NAME = "sat.out";
inline constexpr const char* SAT_LOCK_PATH = "/tmp/sat.out.lock";
// How long a starting daemon waits for the lock: the hand-over from the panel or the console.
inline constexpr std::chrono::milliseconds SAT_LOCK_WAIT{2000};
// The daemon's units on a device run by systemd (packaging/systemd), normal and PT100 mode.
inline constexpr const char* SAT_UNIT = "omu-sat.service";
inline constexpr const char* SAT_PT100_UNIT = "omu-sat-pt100.service";

// How long a program that wants the bus keeps stopping daemons and trying the lock.
inline constexpr std::chrono::milliseconds TAKE_BUS_BOUND{3000};

// The bus taken from the daemon: stop() (every sat.out stopped), then a try of the lock at
// lock_path, again and again until the lock is held or bound has passed. The lock for as long
// as the returned descriptor lives; an invalid Fd when another program kept the bus (the
// console, another panel request: errno EWOULDBLOCK) or the lock file cannot be opened.
os::Fd take_bus(const std::function<void()>& stop, os::Clock& clock,
                std::chrono::milliseconds bound = TAKE_BUS_BOUND,
                const char* lock_path = SAT_LOCK_PATH);

// The stop that take_bus repeats on the device: SIGKILL to every process named sat.out.
void kill_daemons();

// Starts the daemon in the background (with --PT100 when pt100), detached from the caller. On a
// device run by systemd it is started through its unit, so that it lives there and not in the
// caller's unit or session: restarting the web server or logging out never stops acquisition.
// true when it was started.
bool start_daemon(bool pt100);

}  // namespace omu::sat
