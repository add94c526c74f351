// The registers both benchmarked servers serve, so that the load generator can check every
// value of every answer.
#pragma once

#include <cstdint>

namespace omu::bench {

// Registers 1000..1999: the device's server takes them from the first 2000 bytes of the serial
// image (its default mirrored size).
inline constexpr int SERIAL_FIRST_REGISTER = 1000;
inline constexpr int SERIAL_REGISTERS = 1000;

constexpr std::uint16_t register_value(int m) {
    return static_cast<std::uint16_t>(m * 7919 + 0x1357);
}

}  // namespace omu::bench
