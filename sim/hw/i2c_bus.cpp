// /dev/i2c-0: the converters answer the combined transfers (I2C_RDWR) from the ioctl handler.
// The handler follows the pointer chain of the request into the device's memory: the request
// structure, its message array, then each message's buffer.
//
// A transfer completes at the board's wire time: the converters answer at once (they sample
// while the bus clocks the read out, long before the ioctl returns), and the client is completed
// from a timer on the testbed's worker thread once the bus would be done. The handler never
// waits, so the serial line and the GPIO handlers on the same thread go on meanwhile. The bus
// carries one transfer at a time, as the adapter of the board does: a transfer that arrives
// while another is on the wire starts when that one ends.
#include <glib-unix.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include "hardware.h"

namespace omu::vhw {

namespace {

constexpr const char* I2C_DESCRIPTION =
    "P: /devices/platform/i2c/i2c-0/i2c-dev/i2c-0\n"
    "N: i2c-0\n"
    "E: DEVNAME=/dev/i2c-0\n"
    "E: SUBSYSTEM=i2c-dev\n"
    "A: dev=89:0\n";

// The blocks resolved for one request. Each resolve hands back a reference of its own (the
// parent keeps another to copy the block back at completion): they are dropped once the request
// is complete, or the handler would keep every transfer's memory for ever.
class Resolved {
  public:
    Resolved() = default;
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
    ~Resolved() {
        for (UMockdevIoctlData* d : blocks_) umockdev_ioctl_data_unref(d);
    }
    UMockdevIoctlData* resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t len) {
        GError* error = nullptr;
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(parent, offset, len, &error);
        if (error != nullptr) g_error_free(error);
        if (d != nullptr) blocks_.push_back(d);
        return d;
    }

  private:
    std::vector<UMockdevIoctlData*> blocks_;
};

struct Result {
    long value = -1;
    int error = 0;
    double wire_s = 0;  // time on the bus; 0 for a request refused before it reaches the bus
};

// Resolves the request and lets the converters answer it, at `start_s` (when the bus takes it).
Result transfer(Hardware& hw, UMockdevIoctlClient* client, Resolved& resolved, double start_s) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* rdwr = resolved.resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data));
    if (rdwr == nullptr) return {-1, EFAULT};
    const auto* request = static_cast<const i2c_rdwr_ioctl_data*>(static_cast<void*>(rdwr->data));
    const std::size_t n = request->nmsgs;
    if (n == 0 || n > I2C_RDWR_IOCTL_MAX_MSGS) return {-1, EINVAL};
    UMockdevIoctlData* msgs =
        resolved.resolve(rdwr, offsetof(i2c_rdwr_ioctl_data, msgs), n * sizeof(i2c_msg));
    if (msgs == nullptr) return {-1, EFAULT};
    std::vector<sim::I2cMessage> messages;
    for (std::size_t i = 0; i < n; ++i) {
        const auto* m = static_cast<const i2c_msg*>(static_cast<void*>(msgs->data)) + i;
        UMockdevIoctlData* buf =
            resolved.resolve(msgs, i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), m->len);
        if (buf == nullptr) return {-1, EFAULT};
        messages.push_back(
            {m->addr, m->flags,
             std::span(static_cast<std::uint8_t*>(static_cast<void*>(buf->data)), m->len)});
    }
    // A refused transfer is timed as a whole one: the device learns of the refusal no sooner.
    const double wire_s = sim::Converters::transfer_time_s(messages);
    std::lock_guard lock(hw.m);
    const int e = hw.converters.transfer(messages, start_s);
    if (e != 0) return {-1, e, wire_s};
    return {static_cast<long>(n), 0, wire_s};
}

// A transfer on the wire: the client waits in ioctl() until done_s.
struct Pending {
    UMockdevIoctlClient* client;  // a reference of its own
    std::unique_ptr<Resolved> resolved;
    Result result;
    double done_s;
};

// The bus: its transfers in the order they end, and a timer for the first of them. Used only
// on the testbed's worker thread (the handler and the timer's source run there).
class Bus {
  public:
    explicit Bus(Hardware& hw) : hw_(hw) {
        timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!timer_) throw std::runtime_error("i2c-0: timerfd");
    }

    gboolean handle(UMockdevIoctlClient* client) {
        attach_timer();
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        if (request != I2C_RDWR) {
            const bool known = request == I2C_SLAVE || request == I2C_SLAVE_FORCE ||
                               request == I2C_RETRIES || request == I2C_TIMEOUT;
            umockdev_ioctl_client_complete(client, known ? 0 : -1, known ? 0 : ENOTTY);
            return TRUE;
        }
        const double start_s = std::max(now_s(), bus_free_s_);
        auto resolved = std::make_unique<Resolved>();
        const Result r = transfer(hw_, client, *resolved, start_s);
        if (r.wire_s <= 0 || timer_source_ == nullptr) {
            umockdev_ioctl_client_complete(client, r.value, r.error);
            return TRUE;
        }
        bus_free_s_ = start_s + r.wire_s;
        g_object_ref(client);
        pending_.push_back({client, std::move(resolved), r, bus_free_s_});
        if (pending_.size() == 1) arm();
        return TRUE;
    }

  private:
    // The timer's source goes on the context the worker thread runs, known only on that thread.
    void attach_timer() {
        if (timer_source_ != nullptr || attach_failed_) return;
        GMainContext* context = g_main_context_ref_thread_default();
        if (g_main_context_is_owner(context)) {
            timer_source_ = g_unix_fd_source_new(timer_.get(), G_IO_IN);
            g_source_set_callback(timer_source_, G_SOURCE_FUNC(&Bus::on_timer), this, nullptr);
            g_source_attach(timer_source_, context);
        } else {
            std::fputs(
                "omu-vhw: i2c-0: the worker thread runs no main context of its own; "
                "transfers complete at once\n",
                stderr);
            attach_failed_ = true;
        }
        g_main_context_unref(context);
    }

    static gboolean on_timer(gint, GIOCondition, gpointer data) {
        static_cast<Bus*>(data)->complete_due();
        return G_SOURCE_CONTINUE;
    }

    void complete_due() {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
        const double now = now_s();
        while (!pending_.empty() && pending_.front().done_s <= now) {
            Pending p = std::move(pending_.front());
            pending_.pop_front();
            // A client that went away meanwhile (the program was killed) has nobody to answer.
            if (umockdev_ioctl_client_get_connected(p.client))
                umockdev_ioctl_client_complete(p.client, p.result.value, p.result.error);
            else
                umockdev_ioctl_client_abort(p.client);
            g_object_unref(p.client);
        }
        arm();
    }

    // Sets the timer to the first transfer's end (rounded up to the microsecond), or stops it.
    void arm() {
        itimerspec when{};
        if (!pending_.empty()) {
            const double us = std::ceil(pending_.front().done_s * 1e6);
            when.it_value.tv_sec = static_cast<time_t>(us / 1e6);
            when.it_value.tv_nsec =
                static_cast<long>((us - static_cast<double>(when.it_value.tv_sec) * 1e6) * 1e3);
            if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        }
        ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
    }

    Hardware& hw_;
    os::Fd timer_;
    GSource* timer_source_ = nullptr;  // attached for the life of the testbed
    bool attach_failed_ = false;
    std::deque<Pending> pending_;
    double bus_free_s_ = 0;
};

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    return static_cast<Bus*>(data)->handle(client);
}

}  // namespace

void attach_i2c(Hardware& hw) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(hw.testbed, I2C_DESCRIPTION, &error))
        throw std::runtime_error(std::string("i2c-0: ") + error->message);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    auto* bus = new Bus(hw);  // lives as long as the testbed
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), bus);
    if (!umockdev_testbed_attach_ioctl(hw.testbed, "/dev/i2c-0", handler, &error))
        throw std::runtime_error(std::string("i2c-0 handler: ") + error->message);
}

}  // namespace omu::vhw
