#include "activation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "files.h"
#include "os/file_lock.h"
#include "os/process.h"

namespace omu::linear {

std::optional<std::string> plugin_to_stop(const std::optional<std::string>& ai_plugin) {
    if (!ai_plugin) return std::nullopt;
    std::string name = *ai_plugin;
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
    if (name.empty() || name.starts_with("linear")) return std::nullopt;
    if (name.size() > PLUGIN_NAME_MAX || !is_plain_file_name(name)) return std::nullopt;
    return name;
}

namespace {

// More than a name and its line end can take: a longer text is no name.
constexpr std::size_t AI_PLUGIN_READ_MAX = 1024;
// A start script put back after a failed save is read up to this; a longer one stays replaced.
constexpr std::size_t AI_PLUGIN_SH_READ_MAX = 65536;

// The mode is set explicitly: a replaced file would keep the mode of the one before. Where it is
// right already, nothing is changed (a web user may write the file without owning it).
bool has_mode(const std::string& path, unsigned int mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 07777) == mode || ::chmod(path.c_str(), mode) == 0;
}

}  // namespace

void kill_plugin(const std::string& name) {
    os::kill_by_name(name, SIGKILL);
}

std::string save_request(std::span<const std::string_view> values, const Files& files,
                         const StopPlugin& stop, os::Clock& clock) {
    // Two saves at once (two pages, a double click) would each replace the files the other is
    // writing and putting back: one whole save after the other.
    const os::Fd lock = os::lock_settings_file(files.linear_cfg, clock);
    if (!lock) return std::string(SAVE_ERROR_PAGE);
    const CfgBytes cfg = encode_linear_cfg(parse_save_values(values));
    if (!write_file_atomic(files.linear_cfg, cfg)) return std::string(SAVE_ERROR_PAGE);

    if (const auto name = plugin_to_stop(read_small_text(files.ai_plugin, AI_PLUGIN_READ_MAX)))
        stop(*name);

    // The start script before the name: a save cut short in between leaves a device that starts
    // linear and still names the plug-in before, never a name without its script. A failure
    // after the script puts it back, so that the start-up and the name agree.
    const bool had_script = file_exists(files.ai_plugin_sh);
    const auto script = read_file_prefix(files.ai_plugin_sh, AI_PLUGIN_SH_READ_MAX + 1);
    if (!write_file_atomic(files.ai_plugin_sh, AI_PLUGIN_SH_TEXT, AI_PLUGIN_SH_MODE))
        return std::string(SAVE_ERROR_PAGE);
    if (has_mode(files.ai_plugin_sh, AI_PLUGIN_SH_MODE) &&
        write_file_atomic(files.ai_plugin, AI_PLUGIN_TEXT))
        return std::string(SAVED_PAGE);
    if (!had_script)
        ::unlink(files.ai_plugin_sh.c_str());
    else if (script && script->size() <= AI_PLUGIN_SH_READ_MAX)
        write_file_atomic(files.ai_plugin_sh, std::span<const std::uint8_t>(*script));
    return std::string(SAVE_ERROR_PAGE);
}

}  // namespace omu::linear
