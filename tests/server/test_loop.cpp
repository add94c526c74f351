// The server's loop driven pass by pass: what it does when the system runs out of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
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

}  // namespace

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
