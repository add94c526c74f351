#include "adc8/acquisition.h"

#include <algorithm>

namespace omu::adc8 {

namespace {

constexpr std::size_t SLOT_BYTES = 32;

bool numbered(std::span<const std::uint8_t, RESULT_BYTES> results) {
    for (std::size_t i = 0; i < CONVERTER_INPUTS; ++i)
        // Bit 7 is not examined.
        if (static_cast<std::size_t>(results[2 * i] >> 4 & 0x07) != i) return false;
    return true;
}

// Stores one converter's results into the cells of its slot, only when every result carries its
// input number: a slot is refreshed whole or not at all.
bool store_slot(std::span<const std::uint8_t, RESULT_BYTES> results,
                std::span<std::uint8_t, SLOT_BYTES> slot) {
    if (!numbered(results)) return false;
    for (std::size_t i = 0; i < CONVERTER_INPUTS; ++i) {
        const std::size_t cell = SLOT_SIZE * channel_of_input(i);
        slot[cell] = results[2 * i] & 0x0F;
        slot[cell + 1] = results[2 * i + 1];
    }
    return true;
}

}  // namespace

Acquisition::Acquisition(os::I2cBus& bus)
    : bus_(bus),
      enable_a_{{{CONVERTER_A, 0, enable_data_}}},
      enable_b_{{{CONVERTER_B, 0, enable_data_}}},
      read_{{{CONVERTER_A, 0, convert_command_},
             {CONVERTER_A, os::I2C_READ, results_[0]},
             {CONVERTER_B, 0, convert_command_},
             {CONVERTER_B, os::I2C_READ, results_[1]}}} {}

int Acquisition::enable_all_adc8_channels(std::uint8_t id) {
    std::span<const os::I2cMessage> transfer;
    if (id == ID_CONVERTER_A)
        transfer = enable_a_;
    else if (id == ID_CONVERTER_B)
        transfer = enable_b_;
    else
        return ACQUIRED;
    return bus_.transfer(transfer) < 0 ? 0 : ACQUIRED;
}

int Acquisition::all_chan_refresh_omu(std::span<std::uint8_t, LOCAL_AREA_SIZE> module_data,
                                      local::SlotFlags& refreshed) {
    // Cleared first: a transfer that failed leaves zeros, which fail the numbering check, so the
    // previous readings are never taken again.
    for (auto& r : results_) std::ranges::fill(r, std::uint8_t{0});
    // The numbering check decides which slots are refreshed: a converter that answered before
    // the other failed still gives its readings.
    if (bus_.transfer(read_) < 0 && !numbered(results_[1])) {
        std::ranges::fill(results_[1], std::uint8_t{0});
        (void)bus_.transfer(read_b_);
    }
    const bool a = store_slot(results_[0], module_data.subspan<0, SLOT_BYTES>());
    const bool b = store_slot(results_[1], module_data.subspan<SLOT_BYTES, SLOT_BYTES>());
    refreshed[0] = refreshed[0] || a;
    refreshed[1] = refreshed[1] || b;
    return a && b ? ACQUIRED : 0;
}

}  // namespace omu::adc8
