#include "server/loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "os/cli.h"
#include "os/poll.h"

namespace omu::server {

namespace {

using namespace std::chrono_literals;

// The kernel queues this many connections that have not been accepted yet: room for every
// client slot at once, so a burst of reconnecting clients is not dropped and retried a second
// later.
constexpr int LISTEN_BACKLOG = 1024;
// The images are copied at most once a millisecond: for one busy client a copy per pass, under
// two semaphores, would cost more than the answer itself. No answer comes from data older than
// that.
constexpr auto REFRESH_INTERVAL = 1ms;
// A failure is printed at most this often.
constexpr auto REPORT_INTERVAL = 1s;
// With every slot taken, a new client replaces the longest-idle one once it has been idle
// this long.
constexpr auto IDLE_BEFORE_REPLACED = 10s;
// Pauses of the listener and of the loop after errors that a retry at once would repeat.
constexpr auto ACCEPT_PAUSE = 1s;
constexpr auto ERROR_PAUSE = 100ms;

// A dead peer is found within about two minutes: probes from 60 s of silence, every 10 s, and
// unacknowledged answers give up after 120 s.
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 6;
constexpr int USER_TIMEOUT_MS = 120'000;

void set_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

void configure_client(int fd) {
    set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_S);
    set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S);
    set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
    set_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, USER_TIMEOUT_MS);
}

timespec to_timespec(ModbusServer::Clock::duration d) {
    const auto ns = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(d),
                             std::chrono::nanoseconds::zero());
    return {static_cast<time_t>(ns.count() / 1'000'000'000),
            static_cast<long>(ns.count() % 1'000'000'000)};
}

}  // namespace

ModbusServer::ModbusServer(const Settings& settings, EventSink& events, os::Clock& clock)
    : settings_(settings), events_(events), clock_(clock) {}

void ModbusServer::attach_segments_at_start() {
    if (settings_.memory_size > 0) {
        serial_located_ = memory_.Slocate_memory() == 1;
        std::puts(serial_located_ ? "Serial port memory ok" : "Serial port memory error");
    }
    server_located_ = memory_.locate_server_memory(&cli::stdout_report()) == 1;
    std::puts(server_located_ ? "Memory ok" : "Memory error");
    const auto now = clock_.monotonic();
    server_retry_.failed(now);
    serial_retry_.failed(now);
    next_server_report_ = now + REPORT_INTERVAL;
}

const char* ModbusServer::listen(std::uint16_t port) {
    os::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return "socket";
    set_option(s.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    // A server that cannot listen would serve nothing while looking alive.
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return "bind";
    if (::listen(s.get(), LISTEN_BACKLOG) != 0) return "listen";
    listener_ = std::move(s);
    return nullptr;
}

std::uint16_t ModbusServer::port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void ModbusServer::run() {
    for (;;) run_once(std::chrono::milliseconds::max());
}

void ModbusServer::run_once(std::chrono::milliseconds timeout) {
    auto now = clock_.monotonic();
    retry_segments(now);
    const std::size_t nfds = prepare_poll(now);
    // A duration past what the clock can add is a wait without end.
    const auto until =
        timeout >= std::chrono::hours(24 * 365) ? Clock::time_point::max() : now + timeout;
    const auto deadline = std::min(until, next_deadline(now));
    timespec wait{};
    if (deadline != Clock::time_point::max()) wait = to_timespec(deadline - now);
    const int ready = os::ppoll(fds_.data(), static_cast<nfds_t>(nfds),
                                deadline == Clock::time_point::max() ? nullptr : &wait, nullptr);
    if (ready < 0) {
        if (errno == EINTR) return;
        // No daemon stops by itself: report, rest a moment and try again.
        if (now >= next_error_report_) {
            std::perror("ppoll");
            next_error_report_ = now + REPORT_INTERVAL;
        }
        clock_.sleep(ERROR_PAUSE);
        return;
    }
    if (ready == 0) return;
    now = clock_.monotonic();
    const bool clients_ready =
        std::any_of(fds_.begin() + (listener_polled_ ? 1 : 0), fds_.begin() + nfds,
                    [](const pollfd& p) { return p.revents != 0; });
    if (clients_ready) {
        refresh(now);
        serve_clients(nfds, now);
    }
    if (listener_polled_ && fds_[0].revents != 0) accept_clients(now);
}

void ModbusServer::retry_segments(Clock::time_point now) {
    if (settings_.memory_size > 0 && !serial_located_ && serial_retry_.due(now)) {
        serial_located_ = memory_.Slocate_memory() == 1;
        serial_retry_.failed(now);
        if (serial_located_) last_refresh_ = {};
    }
    if (!server_located_ && server_retry_.due(now)) {
        const bool report = now >= next_server_report_;
        server_located_ =
            memory_.locate_server_memory(report ? &cli::stdout_report() : nullptr) == 1;
        server_retry_.failed(now);
        if (server_located_) {
            last_refresh_ = {};
            std::puts("Memory ok");
        } else if (report) {
            std::puts("Memory error uknw");
            next_server_report_ = now + REPORT_INTERVAL;
        }
    }
}

bool ModbusServer::segment_missing() const {
    return !server_located_ || (settings_.memory_size > 0 && !serial_located_);
}

bool ModbusServer::listener_wanted(Clock::time_point now) const {
    if (now < accept_paused_until_) return false;
    if (connected_ < CLIENT_SLOTS) return true;
    // Every slot taken: a waiting client may replace one that has been idle long enough.
    return now >= replaceable_at();
}

ModbusServer::Clock::time_point ModbusServer::next_deadline(Clock::time_point now) const {
    auto deadline = Clock::time_point::max();
    if (!server_located_) deadline = std::min(deadline, server_retry_.next);
    if (settings_.memory_size > 0 && !serial_located_)
        deadline = std::min(deadline, serial_retry_.next);
    if (!listener_polled_) {
        if (now < accept_paused_until_) {
            deadline = std::min(deadline, accept_paused_until_);
        } else if (connected_ == CLIENT_SLOTS) {
            deadline = std::min(deadline, replaceable_at());
        }
    }
    return deadline;
}

std::size_t ModbusServer::prepare_poll(Clock::time_point now) {
    std::size_t n = 0;
    listener_polled_ = listener_wanted(now);
    if (listener_polled_) fds_[n++] = {listener_.get(), POLLIN, 0};
    for (std::size_t i = 0; i < CLIENT_SLOTS; ++i) {
        const Client& c = clients_[i];
        if (!c.fd) continue;
        short want = 0;
        if (c.session.receive_space() > 0) want |= POLLIN;
        if (!c.session.output().empty()) want |= POLLOUT;
        slot_of_[n] = i;
        fds_[n++] = {c.fd.get(), want, 0};
    }
    return n;
}

void ModbusServer::refresh(Clock::time_point now) {
    if (now - last_refresh_ < REFRESH_INTERVAL) return;
    last_refresh_ = now;
    if (server_located_) memory_.memory_refresh(std::span(data_).first<IMAGE_SIZE>());
    if (serial_located_ && settings_.memory_size > 0)
        memory_.Smemory_refresh(std::span(data_).subspan(
            SERIAL_OFFSET, static_cast<std::size_t>(settings_.memory_size)));
}

void ModbusServer::serve_clients(std::size_t nfds, Clock::time_point now) {
    const ServedMemory served{data_, settings_};
    for (std::size_t f = listener_polled_ ? 1 : 0; f < nfds; ++f) {
        const short re = fds_[f].revents;
        if (re == 0) continue;
        Client& c = clients_[slot_of_[f]];
        const bool wanted_read = (fds_[f].events & POLLIN) != 0;
        bool open = true;
        if (wanted_read && (re & (POLLIN | POLLHUP | POLLERR))) open = receive(c, served, now);
        if (open) open = flush(c, served);
        // A peer that is gone while its answers wait will never read them.
        if (open && !wanted_read && (re & (POLLHUP | POLLERR))) open = false;
        if (!open) close_client(c);
    }
}

bool ModbusServer::receive(Client& c, const ServedMemory& served, Clock::time_point now) {
    std::array<std::uint8_t, Session::READ_SIZE> chunk{};
    const ssize_t n = ::recv(c.fd.get(), chunk.data(), c.session.receive_space(), 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.last_heard = now;
    c.session.receive(std::span(chunk).first(static_cast<std::size_t>(n)), served, events_);
    return true;
}

// Sends what is queued, answering waiting requests as room frees up. False when the
// connection is broken.
bool ModbusServer::flush(Client& c, const ServedMemory& served) {
    while (!c.session.output().empty()) {
        const auto out = c.session.output();
        const ssize_t n = ::send(c.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.session.sent(static_cast<std::size_t>(n));
        c.session.answer_pending(served, events_);
    }
    return true;
}

std::size_t ModbusServer::longest_idle() const {
    const auto oldest = std::min_element(
        clients_.begin(), clients_.end(),
        [](const Client& a, const Client& b) { return a.last_heard < b.last_heard; });
    return static_cast<std::size_t>(oldest - clients_.begin());
}

ModbusServer::Clock::time_point ModbusServer::replaceable_at() const {
    return clients_[longest_idle()].last_heard + IDLE_BEFORE_REPLACED;
}

ModbusServer::Client* ModbusServer::free_slot(Clock::time_point now) {
    if (connected_ == CLIENT_SLOTS) {
        if (now < replaceable_at()) return nullptr;
        close_client(clients_[longest_idle()]);
    }
    for (Client& c : clients_)
        if (!c.fd) return &c;
    return nullptr;
}

void ModbusServer::accept_clients(Clock::time_point now) {
    for (;;) {
        if (connected_ == CLIENT_SLOTS && !listener_wanted(now)) return;
        const int s = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0) {
            if (errno == ECONNABORTED || errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors (or another lasting failure): the pending connection would
            // make the listener ready at once, for ever.
            if (now >= next_error_report_) {
                std::perror("accept");
                next_error_report_ = now + REPORT_INTERVAL;
            }
            accept_paused_until_ = now + ACCEPT_PAUSE;
            return;
        }
        os::Fd fd(s);
        Client* slot = free_slot(now);
        if (slot == nullptr) return;  // cannot happen: the listener was wanted
        configure_client(fd.get());
        slot->fd = std::move(fd);
        slot->session = Session{};
        slot->last_heard = now;
        ++connected_;
    }
}

void ModbusServer::close_client(Client& c) {
    c.fd.reset();
    c.session = Session{};
    --connected_;
    // A descriptor is free again.
    accept_paused_until_ = {};
}

}  // namespace omu::server
