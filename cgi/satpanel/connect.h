// new_connect: the installation of a satellite over the bus. The bus is taken from the daemon
// for it (every sat.out stopped, the one-master lock held) and the daemon is started again
// whatever happens; the port is opened only in between, never under another bus master.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "events.h"
#include "fragments.h"
#include "sat/bus.h"
#include "state.h"

namespace omu::satpanel {

// What new_connect needs of the device around the bus.
class Station {
  public:
    virtual ~Station() = default;
    enum class Take {
        held,    // every sat.out stopped and the bus's one-master lock held
        kept,    // another program (the console, another panel request) keeps the bus
        failed,  // the lock file cannot be had at all: no other program holds the bus either
    };
    // Nothing may be sent unless held.
    virtual Take take_bus() = 0;
    // The lock released (when held) and the daemon started again; its own wait for the lock
    // covers the hand-over.
    virtual void return_bus() = 0;
    // The bus on the opened port; nullptr, after "Open error on %s" on standard error, when the
    // port cannot be opened. Valid until close_bus.
    virtual sat::Bus* open_bus() = 0;
    virtual void close_bus() = 0;
};

struct Connection {
    std::optional<Problem> problem;
    SatData data;
};

// Steps on the bus: the line case, the information record, the type's pages, the tuning of the
// answer delay. The line-case files are those of files.
Connection connect_satellite(sat::Bus& bus, int index, const Files& files);

struct ConnectAnswer {
    std::string page;
    int status = 0;  // 1 when the port could not be opened
};
// Without the bus the answer is the communication page; the daemon is started again unless
// another program keeps the bus (that program starts it when it is done).
ConnectAnswer new_connect(int index, Station& station, const Files& files,
                          std::span<const event_record> events);

// The device's station: sat.out by name and through its unit, its lock, /dev/ttyS0 at
// 57600 bit/s, line 82.
std::unique_ptr<Station> board_station();

}  // namespace omu::satpanel
