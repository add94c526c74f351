// The server's loop: one thread, a ppoll() over the listening socket and up to 100 clients.
//
// Each pass that finds a client ready first copies both images (unless the copy is less than a
// millisecond old), so every request of the pass is answered from data copied just before it. An
// idle server sleeps in ppoll(); it wakes only for its clients and, while an image is missing, to
// retry attaching it: 100 ms after start, then ever less often up to once a second, so that an
// image that comes soon after the server (the plug-in's start) is found at once and a lasting
// absence (no serial drivers) costs one wake-up a second.
#pragma once

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "device/shared_memory.h"
#include "os/cli.h"
#include "os/clock.h"
#include "os/fd.h"
#include "server/requests.h"

namespace omu::server {

inline constexpr std::size_t CLIENT_SLOTS = 100;

class ModbusServer {
  public:
    using Clock = std::chrono::steady_clock;

    // The clock gives the loop its monotonic time and its pauses.
    ModbusServer(const Settings& settings, EventSink& events,
                 os::Clock& clock = os::system_clock());

    // First attempt at both images, with the start-up messages.
    void attach_segments_at_start();

    // Listens on port (any IPv4 address; 0 picks a free one). nullptr, or the name of the call
    // that failed (errno set).
    const char* listen(std::uint16_t port);
    // The port listened on.
    std::uint16_t port() const;

    // One wait of at most timeout for the sockets (and the next segment retry), then what it
    // found: requests answered, connections accepted and closed.
    void run_once(std::chrono::milliseconds timeout);

    [[noreturn]] void run();

  private:
    struct Client {
        os::Fd fd;
        Session session;
        Clock::time_point last_heard{};  // accepted, or the last bytes received
    };

    // When to look again for a missing image.
    struct Retry {
        static constexpr Clock::duration FIRST = std::chrono::milliseconds(100);
        static constexpr Clock::duration LAST = std::chrono::seconds(1);
        Clock::time_point next{};
        Clock::duration interval = FIRST;
        bool due(Clock::time_point now) const { return now >= next; }
        void failed(Clock::time_point now) {
            next = now + interval;
            interval = std::min(interval * 2, LAST);
        }
    };

    void retry_segments(Clock::time_point now);
    bool segment_missing() const;
    bool listener_wanted(Clock::time_point now) const;
    Clock::time_point next_deadline(Clock::time_point now) const;
    std::size_t prepare_poll(Clock::time_point now);
    void refresh(Clock::time_point now);
    void serve_clients(std::size_t nfds, Clock::time_point now);
    bool receive(Client& c, const ServedMemory& served, Clock::time_point now);
    bool flush(Client& c, const ServedMemory& served);
    void accept_clients(Clock::time_point now);
    Client* free_slot(Clock::time_point now);
    // With every slot taken: the client heard from longest ago, and when it may be replaced.
    std::size_t longest_idle() const;
    Clock::time_point replaceable_at() const;
    void close_client(Client& c);

    Settings settings_;
    EventSink& events_;
    os::Clock& clock_;
    SharedMemory memory_{SemWay::create_or_get, cli::sysv_failures()};
    bool server_located_ = false;
    bool serial_located_ = false;
    Retry server_retry_;
    Retry serial_retry_;
    Clock::time_point next_server_report_{};
    Clock::time_point next_error_report_{};
    // While accept() has no descriptor to give, the listener rests until a client leaves.
    Clock::time_point accept_paused_until_{};
    DataArray data_{};
    Clock::time_point last_refresh_{};
    os::Fd listener_;
    std::array<Client, CLIENT_SLOTS> clients_{};
    std::size_t connected_ = 0;
    std::array<pollfd, CLIENT_SLOTS + 1> fds_{};
    std::array<std::size_t, CLIENT_SLOTS + 1> slot_of_{};
    bool listener_polled_ = false;
};

}  // namespace omu::server
