#include "os/i2c_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>

namespace omu::os {

bool I2cDevice::open(const std::string& path) {
    fd_.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return static_cast<bool>(fd_);
}

int I2cDevice::transfer(std::span<const I2cMessage> msgs) {
    if (msgs.size() > I2C_MAX_MESSAGES) {
        errno = EINVAL;
        return -1;
    }
    std::array<i2c_msg, I2C_MAX_MESSAGES> kernel{};
    for (std::size_t i = 0; i < msgs.size(); ++i)
        kernel[i] = {msgs[i].addr, msgs[i].flags, static_cast<__u16>(msgs[i].buf.size()),
                     msgs[i].buf.data()};
    i2c_rdwr_ioctl_data request{kernel.data(), static_cast<__u32>(msgs.size())};
    return ::ioctl(fd_.get(), I2C_RDWR, &request);
}

}  // namespace omu::os
