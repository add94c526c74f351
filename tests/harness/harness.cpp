#include "harness.h"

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
        std::vector<std::uint8_t> bytes;
        for (std::string t; in >> t && byte(t) >= 0;)
            bytes.push_back(static_cast<std::uint8_t>(byte(t)));
        if (bytes.empty()) continue;  // space bytes outside a frame
        const auto at = [&](std::size_t i) { return i < bytes.size() ? int{bytes[i]} : -1; };
        frames.push_back({at(0), at(1), at(2), std::move(bytes), l});
    }
    return frames;
}

bool hardware_available() {
    return OMU_HW_SIM_BUILT != 0;
}

}  // namespace omu::harness
