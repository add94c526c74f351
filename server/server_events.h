// The server's own events: event i is event offset + i, raised by a read of register F + i.
#pragma once

#include <cstddef>

#include "device/events.h"
#include "server/requests.h"

namespace omu::server {

inline constexpr const char* MODULE_NAME = "server.out";

// A read raises an event through a register number, and there are 65536 of them: events
// beyond can never be raised, however many lines the list gives the server.
inline constexpr int MAX_SERVED_EVENTS = 65536;

class ServerEvents final : public EventSink {
  public:
    // Attaches the events of this module, reading the event list; prints what the event
    // set-up found.
    void setup(bool memory_located);

    // Lines of the list that name this module (-1 without list), and events reads may raise.
    int listed() const { return listed_; }
    int served() const { return served_; }

    void raise(std::size_t index, int register_number) override;

  private:
    int listed_ = 0;
    int offset_ = 0;
    int served_ = 0;
    // The server's events are consecutive and keep no state of their own between raises (each
    // raise counts from the slot), so one record serves them all: the memory does not grow with
    // the list.
    event_record record_{};
};

}  // namespace omu::server
