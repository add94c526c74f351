#include "inputs.h"

#include <algorithm>
#include <fstream>

#include "files.h"
#include "sat/settings.h"

namespace omu::server {

namespace {

constexpr int OBS_LINES = 12;
constexpr std::size_t OBS_LINE_MAX = 199;
constexpr std::size_t SMALL_FILE_MAX = 199;

}  // namespace

long long read_obs(const std::string& path) {
    std::ifstream in(path);
    long long sum = 0;
    std::string line;
    for (int i = 0; i < OBS_LINES && std::getline(in, line); ++i) {
        if (i % 2 == 0) continue;
        std::erase(line, '\r');
        if (line.size() > OBS_LINE_MAX) line.resize(OBS_LINE_MAX);
        sum += leading_int(line);
    }
    return sum;
}

MirroredSize mirrored_size(long long sizes_sum) {
    const long long wanted = sizes_sum + static_cast<long long>(IMAGE_SIZE);
    const long long size = std::clamp(wanted, 0LL, static_cast<long long>(SERIAL_IMAGE_SIZE));
    return {static_cast<int>(size), size != wanted};
}

int get_modbus_event_register(const std::string& path) {
    const auto text = read_small_text(path, SMALL_FILE_MAX);
    return text ? leading_int(*text) : 0;
}

std::array<std::uint8_t, SAT_BLOCKS> read_sat_omu() {
    std::array<std::uint8_t, SAT_BLOCKS> flags{};
    if (const auto file = sat::load_sat_omu()) {
        for (std::size_t s = 0; s < SAT_BLOCKS; ++s)
            flags[s] = sat::sat_record(std::span<const std::uint8_t, sat::SAT_OMU_SIZE>(*file), s)
                           .sat_float_array();
    }
    return flags;
}

}  // namespace omu::server
