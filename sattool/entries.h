// The menu entries of the console, by module: each module lists its entries with their choice
// numbers, and the menu looks a choice up in these lists.
#pragma once

#include <cstdint>
#include <span>

#include "sattool/console.h"

namespace omu::sattool {

struct Entry {
    int choice;
    Closing (*run)(Console&);
};

// Parameters written into a satellite and the relay tests.
std::span<const Entry> service_entries();
// The information page, the generic command, the communication tests and the export.
std::span<const Entry> info_entries();
// The calibration procedures that change sat.omu.
std::span<const Entry> calibration_entries();

// The information page of satellite n (entry 180 and the default sets).
void print_info_satellite(Console& console, int n);

// What the entries share: the byte a typed number sends, the satellite range of the entries
// that index the working copy or the image (out of it: "SAT %d fuori range (1..16)\n"), and
// the sixteen answer bytes closing a result line ("values:%d %d ... %d\n").
constexpr std::uint8_t low_byte(int v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
constexpr bool sat_in_range(int n) {
    return n >= 1 && n <= static_cast<int>(sat::SATS);
}
bool refused(int n);
void print_values(const sat::Payload& b);

}  // namespace omu::sattool
