#include "backend/reload.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "device/plugins.h"
#include "device/shared_memory.h"
#include "local/settings.h"
#include "os/files.h"
#include "os/process.h"
#include "sat/bus_owner.h"
#include "sat/cfg.h"
#include "sat/line_case.h"
#include "sat/settings.h"

namespace omu::web {
namespace {

constexpr const char* ADC8_NAME = "adc8.out";
constexpr const char* ADC8_PATH = "/home/omu/adc8.out";
constexpr const char* ADC8_UNIT = "omu-adc8.service";
constexpr const char* PLUGIN_UNIT = "omu-plugin.service";

std::optional<double> mtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The active analog-input plug-in's process name, or empty.
std::string active_plugin() {
    std::string name = read_small_text(plugins::AI_PLUGIN_PATH, plugins::MAX_NAME).value_or("");
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
    return is_plain_file_name(name) ? name : std::string();
}

double boot_time() {
    const auto stat = read_small_text("/proc/stat", 1 << 16).value_or("");
    const std::size_t at = stat.find("\nbtime ");
    return at == std::string::npos ? 0.0 : std::strtod(stat.c_str() + at + 7, nullptr);
}

// The start of process pid in seconds since the epoch, from its stat line (field 22, in clock
// ticks since boot; the name in field 2 may hold blanks, so count after its closing bracket).
std::optional<double> process_start(const std::string& pid, double boot) {
    const auto line = read_small_text("/proc/" + pid + "/stat", 4096);
    if (!line) return std::nullopt;
    const std::size_t close = line->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line->substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && (rest >> field); ++i) {
        if (i == 22)
            return boot + std::strtod(field.c_str(), nullptr) /
                              static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

bool sat_runs_pt100() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool pt100 = false;
    while (const dirent* e = ::readdir(proc)) {
        const std::string dir = std::string("/proc/") + e->d_name;
        if (read_small_text(dir + "/comm", 64).value_or("") !=
            std::string(sat::SAT_DAEMON_NAME) + "\n")
            continue;
        const std::string cmdline = read_small_text(dir + "/cmdline", 4096).value_or("");
        pt100 = pt100 || cmdline.find("PT100") != std::string::npos;
    }
    ::closedir(proc);
    return pt100;
}

}  // namespace

std::vector<Daemon> device_daemons() {
    std::vector<Daemon> daemons = {
        {ADC8_NAME,
         {local::ADC8_OMU_PATH, local::ADC8_BK_PATH, local::ADC8_USER_PATH, local::ADC8_F_R_PATH,
          local::ADC8CVG_PATH, local::ADC8CVP_PATH, local::ADC8CCC_PATH, FLOAT_ENABLED_PATH}},
        {sat::SAT_DAEMON_NAME,
         {sat::SAT_OMU_PATH, sat::SAT_USER_OMU_PATH, sat::SAT_F_R_OMU_PATH, SAT_GPIO_PROP,
          sat::SAT_CFG_DIR}},
    };
    if (const std::string plugin = active_plugin(); !plugin.empty())
        daemons.push_back({plugin,
                           {local::ADC8_OMU_PATH, sat::SAT_OMU_PATH, FLOAT_ENABLED_PATH,
                            "/var/www/plug-in/cfg/linear.cfg"}});
    return daemons;
}

std::optional<double> newest_change(const std::vector<std::string>& files) {
    std::optional<double> newest;
    const auto take = [&](const std::string& path) {
        if (const auto t = mtime(path); t && (!newest || *t > *newest)) newest = t;
    };
    for (const std::string& f : files) {
        take(f);
        if (DIR* dir = ::opendir(f.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (is_plain_file_name(e->d_name)) take(f + "/" + e->d_name);
            ::closedir(dir);
        }
    }
    return newest;
}

std::vector<double> start_times(const std::string& name) {
    std::vector<double> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    const double boot = boot_time();
    while (const dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_small_text("/proc/" + pid + "/comm", 64).value_or("") != name + "\n") continue;
        if (const auto t = process_start(pid, boot)) out.push_back(*t);
    }
    ::closedir(proc);
    return out;
}

std::vector<std::string> stale_daemons(
    const std::vector<Daemon>& daemons,
    const std::function<std::optional<double>(const Daemon&)>& changed,
    const std::function<std::vector<double>(const std::string&)>& started) {
    std::vector<std::string> out;
    for (const Daemon& d : daemons) {
        const std::vector<double> starts = started(d.name);
        if (starts.empty()) continue;  // not running: nothing to reload
        const auto change = changed(d);
        if (change && *change >= *std::min_element(starts.begin(), starts.end()))
            out.push_back(d.name);
    }
    return out;
}

bool restart_daemon(const std::string& name) {
    if (name == sat::SAT_DAEMON_NAME) {
        const bool pt100 = sat_runs_pt100();
        sat::kill_daemons();
        return sat::start_daemon(pt100);
    }
    const bool adc8 = name == ADC8_NAME;
    if (os::run_by_systemd())
        return os::run_program(os::SYSTEMCTL,
                               {"--no-block", "restart", adc8 ? ADC8_UNIT : PLUGIN_UNIT}) == 0;
    os::kill_by_name(name, SIGKILL);
    return os::start_detached(adc8 ? ADC8_PATH : plugins::AI_PLUGIN_SH_PATH, {});
}

}  // namespace omu::web
