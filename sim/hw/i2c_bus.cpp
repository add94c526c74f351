// /dev/i2c-0: the converters answer the combined transfers (I2C_RDWR) from the ioctl handler.
// The handler follows the pointer chain of the request into the device's memory: the request
// structure, its message array, then each message's buffer.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstddef>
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

// The result for one request: the ioctl's return value and errno.
std::pair<long, int> transfer(Hardware& hw, UMockdevIoctlClient* client, Resolved& resolved) {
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
    std::lock_guard lock(hw.m);
    const int e = hw.converters.transfer(messages, now_s());
    return e == 0 ? std::pair<long, int>{static_cast<long>(n), 0} : std::pair<long, int>{-1, e};
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& hw = *static_cast<Hardware*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    std::pair<long, int> r{-1, ENOTTY};
    Resolved resolved;
    if (request == I2C_RDWR) {
        r = transfer(hw, client, resolved);
    } else if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE || request == I2C_RETRIES ||
               request == I2C_TIMEOUT) {
        r = {0, 0};
    }
    umockdev_ioctl_client_complete(client, r.first, r.second);
    return TRUE;
}

}  // namespace

void attach_i2c(Hardware& hw) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(hw.testbed, I2C_DESCRIPTION, &error))
        throw std::runtime_error(std::string("i2c-0: ") + error->message);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), &hw);
    if (!umockdev_testbed_attach_ioctl(hw.testbed, "/dev/i2c-0", handler, &error))
        throw std::runtime_error(std::string("i2c-0 handler: ") + error->message);
}

}  // namespace omu::vhw
