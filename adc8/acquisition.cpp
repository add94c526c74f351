#include "acquisition.h"

#include <algorithm>

namespace omu::adc8 {

namespace {

constexpr std::size_t SLOT_BYTES = 32;

void clear_slot(std::span<std::uint8_t, SLOT_BYTES> slot) {
    for (std::size_t c = 0; c < CONVERTER_INPUTS; ++c) {
        slot[SLOT_SIZE * c] = 0;
        slot[SLOT_SIZE * c + 1] = 0;
    }
}

// Stores one converter's results into the cells of its slot; at the first result that does not
// carry its input number, clears the readings of the whole slot instead.
bool store_slot(std::span<const std::uint8_t, RESULT_BYTES> results,
                std::span<std::uint8_t, SLOT_BYTES> slot) {
    for (std::size_t i = 0; i < CONVERTER_INPUTS; ++i) {
        const std::uint8_t high = results[2 * i];
        // Bit 7 is not examined.
        if (static_cast<std::size_t>(high >> 4 & 0x07) != i) {
            clear_slot(slot);
            return false;
        }
        const std::size_t cell = SLOT_SIZE * channel_of_input(i);
        slot[cell] = high & 0x0F;
        slot[cell + 1] = results[2 * i + 1];
    }
    return true;
}

}  // namespace

void clear_readings(std::span<std::uint8_t, LOCAL_AREA_SIZE> module_data) {
    clear_slot(module_data.subspan<0, SLOT_BYTES>());
    clear_slot(module_data.subspan<SLOT_BYTES, SLOT_BYTES>());
}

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

int Acquisition::all_chan_refresh_omu(std::span<std::uint8_t, LOCAL_AREA_SIZE> module_data) {
    // Cleared first: a transfer that failed leaves zeros, which fail the numbering check, so the
    // previous readings are never taken again.
    for (auto& r : results_) std::ranges::fill(r, std::uint8_t{0});
    // The numbering check decides, not the transfer's result: a converter that answered before
    // the other failed still gives its readings.
    (void)bus_.transfer(read_);
    if (!store_slot(results_[0], module_data.subspan<0, SLOT_BYTES>())) return 0;
    if (!store_slot(results_[1], module_data.subspan<SLOT_BYTES, SLOT_BYTES>())) return 0;
    return ACQUIRED;
}

}  // namespace omu::adc8
