// The server's own events: record i is event offset + i, raised by a read of register F + i.
#pragma once

#include <cstddef>
#include <vector>

#include "events.h"
#include "requests.h"

namespace omu::server {

inline constexpr const char* MODULE_NAME = "server.out";

class ServerEvents final : public EventSink {
  public:
    // Attaches the events of this module, reading the event list once; prints what the event
    // set-up found.
    void setup(bool memory_located);

    // Lines of the list that name this module (-1 without list), and events reads may raise.
    int listed() const { return listed_; }
    int served() const { return static_cast<int>(records_.size()); }

    void raise(std::size_t index, int register_number) override;

  private:
    int listed_ = 0;
    std::vector<event_record> records_;
};

}  // namespace omu::server
