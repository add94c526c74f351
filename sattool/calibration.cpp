#include "entries.h"

namespace omu::sattool {

std::span<const Entry> calibration_entries() {
    return {};
}

}  // namespace omu::sattool
