// Small text and libconfig helpers shared by the simulators' control lines and scenarios.
#pragma once

#include <libconfig.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omu::sim {

std::vector<std::string> split_words(std::string_view line);
// Whole-word integer (decimal, or hex with 0x) within [lo, hi].
std::optional<long> parse_long(std::string_view word, long lo, long hi);
std::optional<double> parse_double(std::string_view word);
// "key=value" split; nothing when the word has no '='.
std::optional<std::pair<std::string, std::string>> key_value(std::string_view word);
std::string hex_bytes(std::span<const std::uint8_t> bytes);  // "FF 0A 01"
std::string join_lines(const std::vector<std::string>& lines);

// The simulators' log commands: "log" (show), "log clear", "log take" (show and clear).
template <class Simulator>
std::string log_command(Simulator& sim, const std::vector<std::string>& words) {
    const bool take = words.size() == 2 && words[1] == "take";
    if (words.size() == 2 && words[1] == "clear") {
        sim.clear_log();
        return "ok";
    }
    if (words.size() != 1 && !take) return "error: log [clear|take]";
    auto text = join_lines(sim.log_lines());
    if (take) sim.clear_log();
    return text;
}

// Scenario values: each returns nothing and sets error ("<path>: ...") when the setting has the
// wrong type or range.
std::string setting_path(const config_setting_t* s);
std::optional<long> setting_long(const config_setting_t* s, long lo, long hi, std::string& error);
std::optional<double> setting_double(const config_setting_t* s, std::string& error);
std::optional<std::string> setting_string(const config_setting_t* s, std::string& error);
// An array or list of n integers at most (exactly n when exact).
std::optional<std::vector<long>> setting_longs(const config_setting_t* s, std::size_t n, bool exact,
                                               long lo, long hi, std::string& error);

}  // namespace omu::sim
