#include "device/register_map.h"

#include <algorithm>

#include "sat/settings.h"

namespace omu {

namespace {

constexpr std::size_t LOCAL_LAST_ADDRESS = 53;
constexpr std::size_t SAT_FIRST_ADDRESS = 54;
constexpr std::size_t SAT_BLOCK_REGISTERS = 18;
constexpr std::size_t SERIAL_FIRST_ADDRESS = 1000;

}  // namespace

Placement place(const RegisterLayout& layout, std::uint16_t address) {
    const std::size_t k = address;
    if (k <= LOCAL_LAST_ADDRESS) {
        const std::size_t w = layout.float_enabled ? 1 : 2;
        return {2 * w * k, 2 * w};
    }
    if (k < SERIAL_FIRST_ADDRESS) {
        const std::size_t block = (k - SAT_FIRST_ADDRESS) / SAT_BLOCK_REGISTERS;
        const std::size_t position = (k - SAT_FIRST_ADDRESS) % SAT_BLOCK_REGISTERS;
        // Blocks past the sixteen satellites have no float flag: integer layout.
        const bool float_layout =
            block < SAT_BLOCKS && sat::sat_float_layout(layout.sat_float[block]);
        const std::size_t w = float_layout ? 1 : 2;
        return {sat_block_offset(block) + 2 * w * position, 2 * w};
    }
    return {2 * k, 2};
}

void read_registers(std::span<const std::uint8_t, DATA_ARRAY_SIZE> data,
                    const RegisterLayout& layout, std::uint16_t address,
                    std::span<std::uint8_t> out) {
    // Only bytes below the end of the mirrored serial image are served; the rest reads 0xFFFF.
    const std::size_t served_end =
        SERIAL_OFFSET + static_cast<std::size_t>(std::max(layout.memory_size, 0));
    const Placement pl = place(layout, address);
    std::size_t p = pl.first;
    for (std::size_t v = 0; v + 1 < out.size(); v += 2, p += pl.stride) {
        if (p + 1 < served_end) {
            out[v] = data[p];
            out[v + 1] = data[p + 1];
        } else {
            out[v] = out[v + 1] = 0xFF;
        }
    }
}

RegisterLayout read_register_layout() {
    RegisterLayout layout;
    layout.float_enabled = is_float_enabled() != 0;
    if (const auto file = sat::load_sat_omu()) {
        for (std::size_t s = 0; s < SAT_BLOCKS; ++s)
            layout.sat_float[s] =
                sat::sat_record(std::span<const std::uint8_t, sat::SAT_OMU_SIZE>(*file), s)
                    .sat_float_array();
    }
    return layout;
}

}  // namespace omu
