// /dev/gpio: the board's GPIO driver. Its requests carry the GPIO number itself as the third
// ioctl argument. A line is requested before its direction or level can change, as the driver
// of the board does; every request is logged and line 82's levels are recorded.
#include <cerrno>
#include <map>
#include <stdexcept>

#include "hardware.h"
#include "os/gpio.h"

namespace omu::vhw {

namespace {

constexpr const char* GPIO_DESCRIPTION =
    "P: /devices/platform/gpio\n"
    "N: gpio\n"
    "E: DEVNAME=/dev/gpio\n"
    "E: SUBSYSTEM=gpio\n"
    "A: dev=254:0\n";

struct Driver {
    Hardware* hw;
    std::map<unsigned long, bool> requested;
};

const char* request_name(unsigned long r) {
    switch (r) {
        case GPIO_FREE:
            return "FREE";
        case GPIO_REQUEST:
            return "REQUEST";
        case GPIO_DIR_OUT:
            return "DIR_OUT";
        case GPIO_DIR_IN:
            return "DIR_IN";
        case GPIO_SET:
            return "SET";
        case GPIO_CLEAR:
            return "CLEAR";
        default:
            return nullptr;
    }
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& d = *static_cast<Driver*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const unsigned long number = *static_cast<unsigned long*>(
        static_cast<void*>(umockdev_ioctl_client_get_arg(client)->data));
    const char* name = request_name(request);
    int err = 0;
    if (name == nullptr) {
        err = ENOTTY;
    } else {
        std::lock_guard lock(d.hw->m);
        d.hw->gpio.add(std::string(name) + " " + std::to_string(number));
        if (request == GPIO_FREE) {
            d.requested[number] = false;
        } else if (request == GPIO_REQUEST) {
            d.requested[number] = true;
        } else if (!d.requested[number]) {
            err = EPERM;
        } else if ((request == GPIO_SET || request == GPIO_CLEAR) && number == 82) {
            d.hw->line_level(request == GPIO_SET);
        }
    }
    umockdev_ioctl_client_complete(client, err == 0 ? 0 : -1, err);
    return TRUE;
}

}  // namespace

void attach_gpio_driver(Hardware& hw) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(hw.testbed, GPIO_DESCRIPTION, &error))
        throw std::runtime_error(std::string("gpio: ") + error->message);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    auto* driver = new Driver{&hw, {}};  // lives as long as the testbed
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), driver);
    if (!umockdev_testbed_attach_ioctl(hw.testbed, "/dev/gpio", handler, &error))
        throw std::runtime_error(std::string("gpio handler: ") + error->message);
}

}  // namespace omu::vhw
