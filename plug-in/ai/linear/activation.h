// The save (-s): the configuration from the page, and linear as the device's active analog-input
// plug-in from the next start on. The running plug-in is not restarted; a different plug-in that
// is active is stopped, since only one may run.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modules.h"
#include "os/clock.h"

namespace omu::linear {

// /var/www/ai-plugin names the active plug-in; the device's start-up runs /var/www/ai-plugin.sh.
inline constexpr std::string_view AI_PLUGIN_TEXT = "linear.cgi\n";
inline constexpr std::string_view AI_PLUGIN_SH_TEXT =
    "#!/bin/bash\n/var/www/plug-in/ai/linear.cgi -r &\n";
// The start-up must be able to run the script, whatever mode an earlier file had.
inline constexpr unsigned int AI_PLUGIN_SH_MODE = 0755;

// The pages that the save prints (the line ends included).
inline constexpr std::string_view SAVED_PAGE =
    "<center><br><b>Configuration saved.</b> <br />To start the data acquisition and use new "
    "settings please <b>reboot</b> the device now! <br><br> <input type=\"button\" "
    "value=\"Reboot\" class=\"btn_red\" onmouseover=\"this.className='btn_red_hover'\" "
    "onmouseout=\"this.className='btn_red'\" onclick=\"reboot();\"> - <input type=\"button\" "
    "class=\"btn_green\" onmouseover=\"this.className='btn_green_hover'\" "
    "onmouseout=\"this.className='btn_green'\" value=\"Back\" onclick=\"window.location = "
    "'inputs-configuration.php'\"> <br /><br /></center>\n";
inline constexpr std::string_view SAVE_ERROR_PAGE =
    "Error while saving settings.. <br> Please try again. <center><input type=\"button\" "
    "onclick=\"window.location.href = 'inputs-configuration.php';\" class=\"btn_green\" "
    "onmouseover=\"this.className='btn_green_hover'\" onmouseout=\"this.className='btn_green'\" "
    "value=\"Back\"> <br /> <br /></center> \n\n";

// Longest name a program can have.
inline constexpr std::size_t PLUGIN_NAME_MAX = 255;

// The plug-in to stop, from the text of /var/www/ai-plugin (std::nullopt: no file): its
// characters without carriage returns and line feeds. Nothing when that is empty or begins with
// "linear" (this plug-in), or when it cannot be the name of a program (not a plain file name, or
// longer than a file name can be): a name from a file never selects processes beyond the one
// program it names.
std::optional<std::string> plugin_to_stop(const std::optional<std::string>& ai_plugin);

// Sends SIGKILL to every process of the program named (on the device: by the kernel's process
// name).
using StopPlugin = std::function<void(const std::string& name)>;
void kill_plugin(const std::string& name);

// The whole save: linear.cfg from the values after the option (parse_save_values), the stop of
// the previous plug-in, the two activation files. Returns the page to print: SAVE_ERROR_PAGE,
// with nothing else changed, when linear.cfg could not be written, and also when the activation
// files could not be (they are then left as they were, linear.cfg saved), since the device
// would not start linear then; SAVED_PAGE otherwise. The whole save holds the settings lock of
// linear.cfg, waited for on clock: when another save keeps it, SAVE_ERROR_PAGE and nothing
// changed.
std::string save_request(std::span<const std::string_view> values, const Files& files = {},
                         const StopPlugin& stop = kill_plugin,
                         os::Clock& clock = os::system_clock());

}  // namespace omu::linear
