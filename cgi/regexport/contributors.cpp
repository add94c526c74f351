#include "regexport/contributors.h"

#include <climits>

#include "os/files.h"

namespace omu::regexport {

namespace {

constexpr std::size_t AI_PLUGIN_TEXT_MAX = 1024;

void add_ai_plugin(std::vector<Contributor>& out, const std::string& www) {
    auto name = read_small_text(www + AI_PLUGIN_FILE, AI_PLUGIN_TEXT_MAX);
    if (!name) return;
    std::erase_if(*name, [](char c) { return c == '\r' || c == '\n'; });
    // Longer than a file name can be: cut, it would name another program.
    if (name->size() > NAME_MAX || !is_plain_file_name(*name)) return;
    out.push_back({www + AI_PLUGIN_DIR + *name, {"-g"}});
}

void add_drivers(std::vector<Contributor>& out, const std::string& www) {
    const auto drivers = plugins::driver_programs(www);
    if (!drivers) return;
    // The port number comes from the index, not from a count of entries added: when the first path
    // is empty, the second is still given "2".
    for (std::size_t i = 0; i < drivers->size(); ++i) {
        const std::string& path = (*drivers)[i];
        if (path.empty()) continue;
        const auto pause = i + 1 < drivers->size() ? DRIVER_PAUSE : std::chrono::milliseconds{0};
        out.push_back({path, {"-g", "p", std::to_string(i + 1)}, pause});
    }
}

}  // namespace

std::vector<Contributor> contributors(const std::string& www, const std::string& satpanel) {
    std::vector<Contributor> out;
    add_ai_plugin(out, www);
    out.push_back({satpanel, {"-g"}});
    add_drivers(out, www);
    for (const std::string& path : plugins::other_plugins(www)) out.push_back({path, {"-g"}});
    return out;
}

}  // namespace omu::regexport
