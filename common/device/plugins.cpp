#include "device/plugins.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "os/files.h"

namespace omu::plugins {

std::string serial_file(int port, const std::string& www) {
    return www + SERIAL_FILE_PREFIX + std::to_string(port);
}

std::optional<std::string> read_serial_driver_name(int port, const std::string& www) {
    // One character more than a name may hold marks an over-long content.
    return read_small_text(serial_file(port, www), MAX_NAME + 1);
}

std::optional<std::array<std::string, SERIAL_PORTS>> driver_programs(const std::string& www) {
    std::array<std::string, SERIAL_PORTS> programs;
    for (int port = 1; port <= SERIAL_PORTS; ++port) {
        const auto name = read_serial_driver_name(port, www);
        if (!name) return std::nullopt;
        if (name->size() <= MAX_NAME && is_plain_file_name(*name))
            programs[static_cast<std::size_t>(port - 1)] = www + DRIVERS_DIR + *name;
    }
    return programs;
}

std::vector<std::string> other_plugins(const std::string& www) {
    std::vector<std::string> programs;
    const std::string dir = www + OTHERS_DIR;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator() && programs.size() < MAX_OTHERS;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !is_plain_file_name(name)) continue;
        programs.push_back(dir + name);
    }
    return programs;
}

ObsLines read_obs(const std::string& path) {
    ObsLines lines;
    const File f = open_regular_stream(path);
    std::size_t line = 0;
    bool open_line = false;
    if (f) {
        for (int c; line < OBS_LINES && (c = std::fgetc(f.get())) != EOF;) {
            if (c == '\n') {
                ++line;
                open_line = false;
            } else if (c != '\r') {
                open_line = true;
                if (lines[line].size() < OBS_LINE_MAX) lines[line] += static_cast<char>(c);
            }
        }
    }
    if (open_line) ++line;
    for (; line < OBS_LINES; ++line) lines[line] = "0";
    return lines;
}

std::array<int, SERIAL_PORTS> obs_byte_counts(const ObsLines& lines) {
    std::array<int, SERIAL_PORTS> counts{};
    for (std::size_t port = 0; port < counts.size(); ++port)
        counts[port] = leading_int(lines[2 * port + 1]);
    return counts;
}

std::int64_t obs_total_bytes(const ObsLines& lines) {
    std::int64_t total = 0;
    for (const int count : obs_byte_counts(lines)) total += count;
    return total;
}

}  // namespace omu::plugins
