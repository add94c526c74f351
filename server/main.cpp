// server.out: the Modbus TCP server of the device (port 502, Read Input Registers).
//
// One thread: a poll() loop over the listening socket and up to 100 clients. Each pass that
// finds a socket ready first copies both images, so every request of the pass is answered from
// data copied just before it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_functions.h"
#include "events.h"
#include "inputs.h"
#include "os/fd.h"
#include "requests.h"
#include "shared_memory.h"

namespace {

using namespace omu;
using namespace omu::server;

constexpr const char* VERSION = "0.3.0";
constexpr const char* MODULE_NAME = "server.out";
constexpr std::uint16_t MODBUS_PORT = 502;
constexpr int LISTEN_BACKLOG = 7;
constexpr std::size_t CLIENT_SLOTS = 100;
// Pause between two attempts to attach a missing segment.
constexpr long RETRY_PAUSE_NS = 2'100'000;

// The server's own events: record i is event offset + i, raised by register F + i.
class ServerEvents final : public EventSink {
  public:
    // Attaches the n events of this module; prints what the event set-up found.
    void setup(bool memory_located) {
        const int n = get_module_events_count(MODULE_NAME);
        count_ = n;
        if (n <= 0) return;
        if (!memory_located) {
            std::printf("\nEVENTS NOT AVAILABLE: %d EVENTS WITHOUT EVENT MEMORY\n", n);
            return;
        }
        const int offset = get_module_offset(MODULE_NAME);
        records_.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            event_record& r = records_[static_cast<std::size_t>(i)];
            init_event(&r);
            r.id = offset + i;
            set_enabled_ev_in_mem(&r, 1);
            attach_event(&r);
        }
        std::printf("\nEVENT MEMORY OFFSET: %d\n", offset);
        std::printf("NUMBER OF EVENTS: %d\n", n);
    }

    int listed() const { return count_; }
    int served() const { return static_cast<int>(records_.size()); }

    void raise(std::size_t index, int register_number) override {
        event_record& r = records_.at(index);
        const auto v = static_cast<unsigned int>(register_number);
        r.new_event = 1;
        r.data_type = EVENT_TYPE_INT32;
        r.value = {unsigned_32integer_to_byte_0(v), unsigned_32integer_to_byte_1(v),
                   unsigned_32integer_to_byte_2(v), unsigned_32integer_to_byte_3(v)};
        set_event(&r);
    }

  private:
    int count_ = 0;
    std::vector<event_record> records_;
};

struct Client {
    os::Fd fd;
    Session session;
};

class Server {
  public:
    Server(Settings settings, ServerEvents& events) : settings_(settings), events_(events) {}

    void attach_segments_at_start() {
        if (settings_.memory_size > 0) {
            serial_located_ = memory_.Slocate_memory() == 1;
            std::puts(serial_located_ ? "Serial port memory ok" : "Serial port memory error");
        }
        server_located_ = memory_.locate_server_memory() == 1;
        std::puts(server_located_ ? "Memory ok" : "Memory error");
    }

    void listen() { listener_ = CreaSocket(MODBUS_PORT); }

    [[noreturn]] void run() {
        for (;;) {
            retry_segments();
            const int ready = wait();
            if (ready <= 0) continue;
            refresh();
            serve_clients();
            accept_clients();
        }
    }

  private:
    static os::Fd CreaSocket(std::uint16_t port) {
        os::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s) fatal("socket");
        const int on = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        // A server that cannot listen would serve nothing while looking alive.
        if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            fatal("bind");
        if (::listen(s.get(), LISTEN_BACKLOG) != 0) fatal("listen");
        return s;
    }

    [[noreturn]] static void fatal(const char* call) {
        std::perror(call);
        std::exit(1);
    }

    void ChiudiSocket(Client& c) {
        c.fd.reset();
        c.session = Session{};
    }

    void retry_segments() {
        if (settings_.memory_size > 0 && !serial_located_)
            serial_located_ = memory_.Slocate_memory() == 1;
        if (!server_located_) {
            server_located_ = memory_.locate_server_memory() == 1;
            std::puts(server_located_ ? "Memory ok" : "Memory error uknw");
        }
    }

    bool segment_missing() const {
        return !server_located_ || (settings_.memory_size > 0 && !serial_located_);
    }

    bool has_free_slot() const {
        for (const Client& c : clients_)
            if (!c.fd) return true;
        return false;
    }

    int wait() {
        nfds_ = 0;
        if (has_free_slot()) fds_[nfds_++] = {listener_.get(), POLLIN, 0};
        for (std::size_t i = 0; i < CLIENT_SLOTS; ++i) {
            const Client& c = clients_[i];
            if (!c.fd) continue;
            short want = 0;
            if (c.session.receive_space() > 0) want |= POLLIN;
            if (!c.session.output().empty()) want |= POLLOUT;
            slot_of_[nfds_] = i;
            fds_[nfds_++] = {c.fd.get(), want, 0};
        }
        timespec pause{0, RETRY_PAUSE_NS};
        const int r = ::ppoll(fds_.data(), nfds_, segment_missing() ? &pause : nullptr, nullptr);
        if (r < 0 && errno != EINTR) fatal("poll");
        return r;
    }

    void refresh() {
        if (server_located_) memory_.memory_refresh(std::span(data_).first<IMAGE_SIZE>());
        if (serial_located_ && settings_.memory_size > 0)
            memory_.Smemory_refresh(std::span(data_).subspan<SERIAL_OFFSET, SERIAL_IMAGE_SIZE>());
    }

    void serve_clients() {
        const ServedMemory served{data_, settings_};
        for (nfds_t f = 0; f < nfds_; ++f) {
            const short re = fds_[f].revents;
            if (fds_[f].fd == listener_.get() || re == 0) continue;
            Client& c = clients_[slot_of_[f]];
            const bool wanted_read = (fds_[f].events & POLLIN) != 0;
            bool open = true;
            if (wanted_read && (re & (POLLIN | POLLHUP | POLLERR))) open = receive(c, served);
            if (open) open = flush(c, served);
            // A peer that is gone while its answers wait will never read them.
            if (open && !wanted_read && (re & (POLLHUP | POLLERR))) open = false;
            if (!open) ChiudiSocket(c);
        }
    }

    bool receive(Client& c, const ServedMemory& served) {
        std::array<std::uint8_t, Session::READ_SIZE> chunk;
        const ssize_t n = ::recv(c.fd.get(), chunk.data(), c.session.receive_space(), 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return c.session.receive(std::span(chunk).first(static_cast<std::size_t>(n)), served,
                                 events_);
    }

    // Sends what is queued, answering waiting requests as room frees up. False when the
    // connection is broken.
    bool flush(Client& c, const ServedMemory& served) {
        while (!c.session.output().empty()) {
            const auto out = c.session.output();
            const ssize_t n = ::send(c.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            c.session.sent(static_cast<std::size_t>(n));
            if (!c.session.answer_pending(served, events_)) return false;
        }
        return true;
    }

    void accept_clients() {
        if (nfds_ == 0 || fds_[0].fd != listener_.get() || fds_[0].revents == 0) return;
        for (Client& c : clients_) {
            if (c.fd) continue;
            const int s =
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (s < 0) {
                if (errno == ECONNABORTED || errno == EINTR) continue;
                return;
            }
            const int on = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            c.fd.reset(s);
        }
    }

    Settings settings_;
    ServerEvents& events_;
    SharedMemory memory_{SemWay::create_or_get};
    bool server_located_ = false;
    bool serial_located_ = false;
    DataArray data_{};
    os::Fd listener_;
    std::array<Client, CLIENT_SLOTS> clients_{};
    std::array<pollfd, CLIENT_SLOTS + 1> fds_{};
    std::array<std::size_t, CLIENT_SLOTS + 1> slot_of_{};
    nfds_t nfds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strstr(argv[1], "--version") != nullptr) {
        std::printf("server  Version:%s\n", VERSION);
        return 0;
    }
    // Line by line, so that a log or a supervisor sees each message when it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("\nserver\nVersion:%s\n\n", VERSION);

    const bool event_memory = locate_event_memory() == 1;
    std::puts(event_memory ? "EVENT MEMORY LOCATED ok" : "EVENT MEMORY ERROR!");
    ServerEvents events;
    events.setup(event_memory);

    Settings settings;
    settings.first_event_register = get_modbus_event_register();
    settings.event_count = events.served();
    const long long last =
        static_cast<long long>(settings.first_event_register) + events.listed() - 1;
    std::printf("\nMODBUS 1st REGISTER FOR EVENTS: %d\n", settings.first_event_register);
    std::printf("MODBUS LAST REGISTER FOR EVENTS: %lld\n", last);

    settings.float_enabled = is_float_enabled() != 0;
    settings.sat_float = read_sat_omu();
    const long long sizes = read_obs();
    const MirroredSize mirrored = mirrored_size(sizes);
    settings.memory_size = mirrored.memory_size;
    if (mirrored.clamped)
        std::printf("Serial port sizes %lld out of range: serving %d bytes of serial memory\n",
                    sizes, mirrored.memory_size);

    auto server = std::make_unique<Server>(settings, events);
    server->attach_segments_at_start();
    server->listen();
    server->run();
}
