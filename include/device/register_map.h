// The device's input registers as a Modbus client reads them: where each register's two bytes
// stand in the served memory (the server image, then the mirrored serial image) for the layout
// the settings files give. The server answers through it; the pages that show a value "as the
// supervisory system reads it" use the same map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/shared_memory.h"

namespace omu {

// Served memory: bytes 0..1999 the server image, from 2000 on the mirrored serial image.
inline constexpr std::size_t DATA_ARRAY_SIZE = 20000;
inline constexpr std::size_t SERIAL_OFFSET = IMAGE_SIZE;

using DataArray = std::array<std::uint8_t, DATA_ARRAY_SIZE>;

struct RegisterLayout {
    bool float_enabled = true;                         // layout of registers 0..53
    std::array<std::uint8_t, SAT_BLOCKS> sat_float{};  // layout of each satellite block
    int memory_size = static_cast<int>(IMAGE_SIZE);    // mirrored serial-image bytes
};

// Byte position in the served memory of the first register, and the distance between two
// registers of the same read (2 or 4): fixed by the starting address alone.
struct Placement {
    std::size_t first;
    std::size_t stride;
};
Placement place(const RegisterLayout& layout, std::uint16_t address);

// The registers of one read from address on into out, two bytes each as they go on the wire,
// placed by the starting address; a register past the end of the mirrored serial image reads
// 0xFFFF.
void read_registers(std::span<const std::uint8_t, DATA_ARRAY_SIZE> data,
                    const RegisterLayout& layout, std::uint16_t address,
                    std::span<std::uint8_t> out);

// The layout from the settings files: float_enabled and each satellite block's float flag in
// sat.omu (all 0 when the file is missing or short); the mirrored size stays the image's.
RegisterLayout read_register_layout();

}  // namespace omu
