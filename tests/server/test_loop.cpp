// The server's loop driven pass by pass: pipelined requests, clients that stop reading or leave
// in the middle of a pass, and what it does when the system runs out of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <functional>
#include <vector>

#include "in_child.h"
#include "os/fd.h"
#include "server/loop.h"

using namespace omu;
using namespace omu::server;
using namespace std::chrono_literals;

namespace {

struct NoEvents final : EventSink {
    void raise(std::size_t, int) override {}
};

os::Fd connect_to(std::uint16_t port) {
    os::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return {};
    return s;
}

std::array<std::uint8_t, 12> request(std::uint16_t transaction, std::uint16_t quantity) {
    return {static_cast<std::uint8_t>(transaction >> 8),
            static_cast<std::uint8_t>(transaction),
            0,
            0,
            0,
            6,
            1,
            4,
            0,
            0,
            0,
            static_cast<std::uint8_t>(quantity)};
}

std::size_t answer_size(std::uint16_t quantity) {
    return ANSWER_HEADER_SIZE + 2 * std::size_t{quantity};
}

// Requests transactions first..first+count-1 in one write.
bool send_requests(int fd, std::uint16_t first, int count, std::uint16_t quantity) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const auto r = request(static_cast<std::uint16_t>(first + i), quantity);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Runs passes until done() holds; false after a hundred passes without it.
bool pass_until(ModbusServer& server, const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i) {
        if (done()) return true;
        server.run_once(10ms);
    }
    return done();
}

// Reads the answers of count requests of quantity registers; true when they carry transactions
// first, first+1, ... in this order.
bool answers_in_order(ModbusServer& server, int fd, std::uint16_t first, int count,
                      std::uint16_t quantity) {
    const std::size_t size = answer_size(quantity);
    std::vector<std::uint8_t> got;
    std::array<std::uint8_t, 4096> buf{};
    const std::size_t total = size * static_cast<std::size_t>(count);
    const bool all = pass_until(server, [&] {
        while (got.size() < total && readable(fd)) {
            const ssize_t n =
                ::recv(fd, buf.data(), std::min(buf.size(), total - got.size()), MSG_DONTWAIT);
            if (n <= 0) return false;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        return got.size() == total;
    });
    if (!all) return false;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* a = &got[size * static_cast<std::size_t>(i)];
        const auto transaction = static_cast<std::uint16_t>(first + i);
        if (a[0] != transaction >> 8 || a[1] != (transaction & 0xFF) || a[7] != 4 ||
            a[8] != 2 * quantity)
            return false;
    }
    return true;
}

// Data segments the peer sent on fd so far; -1 where the kernel does not tell.
long data_segments_in(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
        return -1;
    return static_cast<long>(info.tcpi_data_segs_in);
}

// The status of body, run in a child with its own IPC namespace (no image of this machine's)
// against a server listening on a free port; 77 without the namespace. A write that raised
// SIGPIPE would end the child with 128 + 13.
int with_server(const std::function<int(ModbusServer&)>& body) {
    return test::in_child(
        [&] {
            if (::unshare(CLONE_NEWIPC) != 0) return 77;
            NoEvents events;
            ModbusServer server(Settings{}, events);
            if (server.listen(0) != nullptr) return 2;
            return body(server);
        },
        20);
}

}  // namespace

TEST(Loop, PipelinedRequestsAreAnsweredInOrderInOneWrite) {
    const int status = with_server([](ModbusServer& server) {
        os::Fd c = connect_to(server.port());
        if (!c) return 3;
        server.run_once(100ms);  // accepted
        const long before = data_segments_in(c.get());
        if (!send_requests(c.get(), 1, 8, 1)) return 4;
        if (!answers_in_order(server, c.get(), 1, 8, 1)) return 5;
        if (before < 0) return 78;
        return data_segments_in(c.get()) - before == 1 ? 0 : 6;
    });
    if (status == 77) GTEST_SKIP() << "needs a private IPC namespace (root)";
    if (status == 78) GTEST_SKIP() << "answers in order; the kernel here counts no segments";
    EXPECT_EQ(status, 0);
}

TEST(Loop, AClientThatStopsReadingStallsOnlyItselfAndLosesNothing) {
    const int status = with_server([](ModbusServer& server) {
        os::Fd slow(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        ::setsockopt(slow.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(slow.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(slow.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return 3;
        os::Fd other = connect_to(server.port());
        if (!other) return 3;
        server.run_once(100ms);
        if (!pass_until(server, [] { return true; })) return 3;
        // The slow client asks for the longest answers until the server stops taking its
        // requests: its answers fill every buffer on the way. A request that a full buffer tears
        // is finished before the next one.
        int sent = 0;
        int refused = 0;
        std::array<std::uint8_t, 12> torn{};
        std::size_t torn_left = 0;
        const auto send_torn_rest = [&] {
            const ssize_t n =
                ::send(slow.get(), torn.end() - torn_left, torn_left, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) torn_left -= static_cast<std::size_t>(n);
            return n > 0;
        };
        for (int pass = 0; pass < 200'000 && refused < 20; ++pass) {
            bool taken = false;
            if (torn_left > 0) {
                taken = send_torn_rest();
            } else {
                torn = request(static_cast<std::uint16_t>(sent + 1), MAX_QUANTITY);
                const ssize_t n =
                    ::send(slow.get(), torn.data(), torn.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                taken = n > 0;
                if (taken) {
                    ++sent;
                    torn_left = torn.size() - static_cast<std::size_t>(n);
                }
            }
            refused = taken ? 0 : refused + 1;
            server.run_once(0ms);
        }
        if (refused < 20) return 5;
        // Served at once while the slow client's answers wait.
        if (!send_requests(other.get(), 1, 1, 1)) return 6;
        if (!answers_in_order(server, other.get(), 1, 1, 1)) return 7;
        // Once it reads again, every answer comes, in order.
        for (int done = 0; done < sent; done += 50) {
            if (torn_left > 0) send_torn_rest();
            const int count = std::min(50, sent - done);
            if (!answers_in_order(server, slow.get(), static_cast<std::uint16_t>(done + 1), count,
                                  MAX_QUANTITY))
                return 8;
        }
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "needs a private IPC namespace (root)";
    EXPECT_EQ(status, 0);
}

TEST(Loop, AClientThatLeavesInThePassOfItsRequestsCostsOnlyItsConnection) {
    const int status = with_server([](ModbusServer& server) {
        os::Fd leaving = connect_to(server.port());
        os::Fd staying = connect_to(server.port());
        if (!leaving || !staying) return 3;
        server.run_once(100ms);
        if (!send_requests(leaving.get(), 1, 4, 125)) return 4;
        if (!pass_until(server, [&] { return readable(leaving.get()); })) return 5;
        // More requests, then gone with answers unread: the peer resets the connection while
        // the server still has its new requests to answer, in the same pass as another client.
        if (!send_requests(leaving.get(), 5, 4, 125)) return 6;
        const linger reset{1, 0};
        ::setsockopt(leaving.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        leaving.reset();
        if (!send_requests(staying.get(), 1, 2, 1)) return 7;
        if (!answers_in_order(server, staying.get(), 1, 2, 1)) return 8;
        // The connection is closed: a new client still finds its way in and is served.
        os::Fd next = connect_to(server.port());
        if (!next || !send_requests(next.get(), 1, 1, 1)) return 9;
        return answers_in_order(server, next.get(), 1, 1, 1) ? 0 : 10;
    });
    if (status == 77) GTEST_SKIP() << "needs a private IPC namespace (root)";
    EXPECT_EQ(status, 0);
}

TEST(Loop, OutOfDescriptorsTheListenerRestsInsteadOfSpinning) {
    // In a child: its own descriptor limit and IPC namespace (no image of this machine's).
    const int status = test::in_child(
        [] {
            if (::unshare(CLONE_NEWIPC) != 0) return 77;
            NoEvents events;
            ModbusServer server(Settings{}, events);
            if (server.listen(0) != nullptr) return 2;
            std::vector<os::Fd> clients;
            clients.push_back(connect_to(server.port()));
            server.run_once(100ms);  // the first client takes a descriptor
            // No descriptor left for the next: accept() fails while its connection waits.
            rlimit lim{};
            ::getrlimit(RLIMIT_NOFILE, &lim);
            os::Fd probe(::dup(0));
            lim.rlim_cur = static_cast<rlim_t>(probe.get());
            probe.reset();
            clients.push_back(connect_to(server.port()));
            if (!clients.back() || ::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
            int passes = 0;
            const auto until = std::chrono::steady_clock::now() + 500ms;
            while (std::chrono::steady_clock::now() < until) {
                server.run_once(100ms);
                ++passes;
            }
            // A pass per pause, not one per readiness of the listener.
            return passes <= 10 ? 0 : 4;
        },
        20);
    if (status == 77) GTEST_SKIP() << "needs a private IPC namespace (root)";
    EXPECT_EQ(status, 0);
}
