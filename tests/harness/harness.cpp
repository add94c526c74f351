#include "harness.h"

#include <array>
#include <cctype>
#include <sstream>

namespace omu::harness {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

std::vector<SatFrame> sat_frames(const std::string& log) {
    // A byte is "XX:M" or "XX:S"; a note ("# incomplete") ends the bytes.
    const auto byte = [](const std::string& t) {
        return t.size() == 4 && t[2] == ':' && std::isxdigit(static_cast<unsigned char>(t[0])) &&
                       std::isxdigit(static_cast<unsigned char>(t[1]))
                   ? std::stoi(t.substr(0, 2), nullptr, 16)
                   : -1;
    };
    std::vector<SatFrame> frames;
    for (const auto& l : lines(log)) {
        if (l.rfind("rx ", 0) != 0) continue;
        std::istringstream in(l.substr(3));
        std::array<int, 3> b{-1, -1, -1};
        std::string t;
        for (std::size_t i = 0; i < b.size() && in >> t && (b[i] = byte(t)) >= 0; ++i) {
        }
        if (b[0] < 0) continue;  // space bytes outside a frame
        frames.push_back({b[0], b[1], b[2], l});
    }
    return frames;
}

bool hardware_available() {
    return OMU_HW_SIM_BUILT != 0;
}

}  // namespace omu::harness
