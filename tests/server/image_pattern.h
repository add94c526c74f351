// The bytes the integration tests put into the device's images, so that a test can tell which
// byte a register came from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omu::test {

constexpr std::uint8_t server_image_byte(std::size_t i) {
    // Local slot 0, channel 0 holds 12.5 in the float layout (00 00 41 48).
    if (i == 14) return 0x41;
    if (i == 15) return 0x48;
    if (i == 12 || i == 13) return 0;
    return static_cast<std::uint8_t>(i * 37 + i / 256 + 1);
}

constexpr std::uint8_t serial_image_byte(std::size_t i) {
    return static_cast<std::uint8_t>(i * 53 + i / 256 + 3);
}

}  // namespace omu::test
