#include "entries.h"

namespace omu::sattool {

std::span<const Entry> service_entries() {
    return {};
}

}  // namespace omu::sattool
