// The local converters on the I2C bus: two 8-channel 12-bit converters at 0x21 (slot A) and 0x22
// (slot B), enabled by the slots' hardware ids and read together in one combined transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/shared_memory.h"
#include "local/settings.h"
#include "os/i2c_bus.h"

namespace omu::adc8 {

inline constexpr std::uint16_t CONVERTER_A = 0x21;
inline constexpr std::uint16_t CONVERTER_B = 0x22;
// The hardware ids (adc8.omu) of the cards whose converter is enabled at 0x21 and 0x22.
inline constexpr std::uint8_t ID_CONVERTER_A = 0x42;
inline constexpr std::uint8_t ID_CONVERTER_B = 0x44;
// What the acquisition functions return when they succeeded.
inline constexpr int ACQUIRED = 255;

inline constexpr std::size_t CONVERTER_INPUTS = 8;
inline constexpr std::size_t RESULT_BYTES = 2 * CONVERTER_INPUTS;

// The working copy of the local slot area: cell of channel c of slot s at 32 s + 4 c. The
// acquisition puts the raw reading in bytes 0..1 of a cell, the treatment the published value.
using ModuleData = std::array<std::uint8_t, LOCAL_AREA_SIZE>;

// The board wires converter input i to slot channel (i div 2) + 4 (i mod 2).
constexpr std::size_t channel_of_input(std::size_t input) {
    return input / 2 + 4 * (input % 2);
}

// The three transfers, built once: the enable write of each converter and the read of both.
// The messages point into the object's own buffers, so it is neither copied nor moved.
class Acquisition {
  public:
    explicit Acquisition(os::I2cBus& bus);
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Turns on the conversion of all eight inputs of the converter that the hardware id names
    // (0x42: 0x21, 0x44: 0x22). ACQUIRED when the transfer succeeded or the id names no
    // converter, 0 when the transfer failed.
    int enable_all_adc8_channels(std::uint8_t id);

    // Reads both converters in one transfer and checks each converter's eight results on their
    // own: when all carry their input numbers they go into the cells of the converter's slot
    // (A for 0x21, B for 0x22), which is marked in `refreshed`; otherwise that slot's cells stay
    // as they were. A transfer stopped by a converter that did not answer never reached 0x22
    // when 0x21 was the one: 0x22 is then read on its own. ACQUIRED when both slots were
    // refreshed, 0 otherwise. Marks are only added, never cleared; slot C is never written.
    int all_chan_refresh_omu(std::span<std::uint8_t, LOCAL_AREA_SIZE> module_data,
                             local::SlotFlags& refreshed);

  private:
    os::I2cBus& bus_;
    std::array<std::uint8_t, 3> enable_data_{0x02, 0x0F, 0xF0};  // configuration 0x0FF0
    std::array<std::uint8_t, 1> convert_command_{0x70};
    std::array<std::array<std::uint8_t, RESULT_BYTES>, 2> results_{};
    std::array<os::I2cMessage, 1> enable_a_;
    std::array<os::I2cMessage, 1> enable_b_;
    std::array<os::I2cMessage, 4> read_;
    std::span<const os::I2cMessage, 2> read_b_{read_.data() + 2, 2};  // 0x22 on its own
};

}  // namespace omu::adc8
