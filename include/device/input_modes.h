// The operating modes of the analog inputs, the same codes on the satellites and the local slots.
#pragma once

namespace omu {

// Offset and calibration group of an operating mode: 1 (10 V) for modes 1, 4, 5; 2 (20 mA) for
// modes 2, 6; 3 (2 V) for mode 3; 0 (none, offset 0) for every other mode.
constexpr int mode_group(int mode) {
    switch (mode) {
        case 1:
        case 4:
        case 5:
            return 1;
        case 2:
        case 6:
            return 2;
        case 3:
            return 3;
        default:
            return 0;
    }
}

}  // namespace omu
