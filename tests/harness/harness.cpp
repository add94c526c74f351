#include "harness.h"

#include <sstream>

namespace omu::harness {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

bool hardware_available() {
    return OMU_HW_SIM_BUILT != 0;
}

}  // namespace omu::harness
