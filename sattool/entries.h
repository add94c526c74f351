// The menu entries of the console, by module: each module lists its entries with their choice
// numbers, and the menu looks a choice up in these lists.
#pragma once

#include <span>

#include "console.h"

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

}  // namespace omu::sattool
