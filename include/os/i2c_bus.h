// I2C bus seam: the local converters are read with combined transfers (I2C_RDWR), several
// messages joined by repeated starts, so that both converters are sampled in one transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "os/fd.h"

namespace omu::os {

inline constexpr const char* I2C_DEVICE = "/dev/i2c-0";

// One message of a combined transfer: a write of buf, or a read into it.
struct I2cMessage {
    std::uint16_t addr = 0;  // 7-bit address
    std::uint16_t flags = 0;
    std::span<std::uint8_t> buf;
};
inline constexpr std::uint16_t I2C_READ = 0x0001;  // I2C_M_RD
// The most messages one transfer carries (the kernel takes up to 42).
inline constexpr std::size_t I2C_MAX_MESSAGES = 8;

class I2cBus {
  public:
    virtual ~I2cBus() = default;
    // One combined transfer of the messages in order: as the ioctl answers, the number of
    // messages on success, -1 with errno set on failure (EREMOTEIO: a device did not
    // acknowledge; the messages before it took effect).
    virtual int transfer(std::span<const I2cMessage> msgs) = 0;
};

// The real bus: an i2c-dev node.
class I2cDevice final : public I2cBus {
  public:
    // Opens the node for reading and writing; false (errno set) when it cannot be opened.
    bool open(const std::string& path = I2C_DEVICE);
    // More than I2C_MAX_MESSAGES: -1, errno EINVAL. Not open: -1, errno EBADF.
    int transfer(std::span<const I2cMessage> msgs) override;

  private:
    Fd fd_;
};

}  // namespace omu::os
