#include "harness.h"

#include <sstream>

namespace omu::harness {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

std::vector<SatFrame> sat_frames(const std::string& log) {
    std::vector<SatFrame> frames;
    for (const auto& l : lines(log)) {
        if (l.rfind("rx ", 0) != 0 || l.size() < 15) continue;
        std::istringstream in(l.substr(3));
        std::string a, c, v;
        in >> a >> c >> v;
        frames.push_back({std::stoi(a.substr(0, 2), nullptr, 16),
                          std::stoi(c.substr(0, 2), nullptr, 16),
                          v.empty() ? -1 : std::stoi(v.substr(0, 2), nullptr, 16), l});
    }
    return frames;
}

bool hardware_available() {
    return OMU_HW_SIM_BUILT != 0;
}

}  // namespace omu::harness
