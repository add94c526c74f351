// /dev/ttyS0: a pty whose master end is the satellites' side of the RS-485 line.
//
// Every write() of the device comes to the write handler while the writer waits, so the parity
// the device set for those bytes (PARODD of the slave, seen on the master) is exact per byte.
// The bytes go to the satellites, not into the pty; the answers are written to the master one
// character time apart, at 57600 bit/s with 11 bits a character.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "hardware.h"

namespace omu::vhw {

namespace {

constexpr const char* TTY_DESCRIPTION =
    "P: /devices/platform/serial8250/tty/ttyS0\n"
    "N: ttyS0\n"
    "E: DEVNAME=/dev/ttyS0\n"
    "E: SUBSYSTEM=tty\n"
    "A: dev=4:64\n";

std::string hex_bytes(const std::uint8_t* data, std::size_t n, const char* parity) {
    std::string s;
    std::array<char, 8> b{};
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b.data(), b.size(), " %02X%s", data[i], parity);
        s += b.data();
    }
    return s;
}

std::string stamp(double t) {
    std::array<char, 32> b{};
    std::snprintf(b.data(), b.size(), "%.6f", t);
    return b.data();
}

struct Context {
    Hardware* hw;
    int master;
};

// Unhandled tty requests (FIONREAD, TIOCM*) run on the pty as they would without the handler.
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    int err = 0;
    GError* error = nullptr;
    const int r = umockdev_ioctl_client_execute(client, &err, &error);
    if (error != nullptr) g_error_free(error);
    umockdev_ioctl_client_complete(client, r, err);
    return TRUE;
}

gboolean on_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* ctx = static_cast<Context*>(data);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    termios tio{};
    ::tcgetattr(ctx->master, &tio);
    const bool mark = (tio.c_cflag & PARODD) != 0;
    const auto* bytes = static_cast<const std::uint8_t*>(arg->data);
    const auto n = static_cast<std::size_t>(arg->data_len);
    {
        std::lock_guard lock(ctx->hw->m);
        ctx->hw->settle_line();
        // Timed after the line has settled: a level the device wrote before these bytes must
        // not carry a later time than they do (the sysfs reader may hold the lock meanwhile).
        const double t = now_s();
        for (std::size_t i = 0; i < n; ++i) ctx->hw->bus.receive(bytes[i], mark, t);
        ctx->hw->wire.add(stamp(t) + " dev" + hex_bytes(bytes, n, mark ? ":M" : ":S"));
    }
    ctx->hw->wake.notify_all();
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return TRUE;
}

}  // namespace

SerialLine::SerialLine(Hardware& hw) : hw_(hw) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(hw.testbed, TTY_DESCRIPTION, &error))
        throw std::runtime_error(std::string("ttyS0: ") + error->message);
    master_ = umockdev_testbed_get_dev_fd(hw.testbed, "/dev/ttyS0");
    if (master_ < 0) throw std::runtime_error("ttyS0: no pty");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    auto* ctx = new Context{&hw, master_};  // lives as long as the testbed
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), ctx);
    g_signal_connect(handler, "handle-write", G_CALLBACK(on_write), ctx);
    if (!umockdev_testbed_attach_ioctl(hw.testbed, "/dev/ttyS0", handler, &error))
        throw std::runtime_error(std::string("ttyS0 handler: ") + error->message);
    pacer_ = std::thread([this] { pace(); });
}

SerialLine::~SerialLine() {
    {
        std::lock_guard lock(hw_.m);
        hw_.stopping = true;
    }
    hw_.wake.notify_all();
    pacer_.join();
}

void SerialLine::pace() {
    constexpr double char_time = sim::SAT_CHAR_TIME_S;
    std::unique_lock lock(hw_.m);
    while (!hw_.stopping) {
        // Whatever the pty sends back before the device made it raw (echo) is dropped.
        std::array<std::uint8_t, 256> junk{};
        while (::read(master_, junk.data(), junk.size()) > 0) {
        }
        const double due = hw_.bus.next_due_s();
        const double wait = std::isinf(due) ? 0.05 : due - now_s();
        if (wait > 0) {
            hw_.wake.wait_for(lock, std::chrono::duration<double>(std::min(wait, 0.05)));
            continue;
        }
        hw_.settle_line();
        auto answer = hw_.bus.poll_answer(now_s());
        if (!answer) continue;
        lock.unlock();
        const double start = std::max(answer->send_at_s, now_s());
        for (std::size_t i = 0; i < answer->bytes.size(); ++i) {
            const double at = start + static_cast<double>(i) * char_time;
            const double left = at - now_s();
            if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
            [[maybe_unused]] const ssize_t w = ::write(master_, &answer->bytes[i], 1);
        }
        lock.lock();
        hw_.wire.add(stamp(start) + " sat" +
                     hex_bytes(answer->bytes.data(), answer->bytes.size(), ""));
    }
}

}  // namespace omu::vhw
