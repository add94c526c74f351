/*
 * Turns the words of a control line and the settings of a libconfig file into checked C++ values,
 * and byte or line lists back into text. A control line is cut into words first, and each word
 * then goes through a parser that answers with an empty optional when it does not fit. The setting
 * readers do the same, but also fill the caller's error text, which starts with the setting's
 * place in the scenario. That text is left untouched on success, so callers test the returned
 * optional and not the string. Nothing is kept between calls.
 */
#include "sim_text.h"

#include <charconv>
#include <cstdio>

namespace omu::sim {

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Each turn skips a run of blanks and then takes a run of non-blanks, so several blanks in a
    // row never give an empty word.
    while (i < line.size()) {
        while (i < line.size() &&
               (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' &&
               line[j] != '\n')
            ++j;
        // With blanks at the end of the line both indexes stand at its end, and no word is added.
        if (j > i) words.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

std::optional<long> parse_long(std::string_view word, long lo, long hi) {
    int base = 10;
    bool negative = false;
    if (!word.empty() && word[0] == '-') {
        negative = true;
        word.remove_prefix(1);
    }
    // The sign is already gone here, so "-0x10" is read as hex 10 and becomes -16. A bare "0x" is
    // too short for this branch; it is read as decimal, stops at the x and is refused.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    long v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, base);
    // Parsing must reach the end of the word: "12ab" stops after 12 and gives nothing, as does a
    // number too large for long.
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) return {};
    if (negative) v = -v;
    if (v < lo || v > hi) return {};
    return v;
}

std::optional<double> parse_double(std::string_view word) {
    double v = 0;
    // from_chars ignores the locale, so the decimal separator is a point everywhere; it takes no
    // leading plus sign.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) return {};
    return v;
}

std::optional<std::pair<std::string, std::string>> key_value(std::string_view word) {
    // Only the first '=' splits: "a=b=c" gives "a" and "b=c", and "=x" gives an empty key.
    const auto eq = word.find('=');
    if (eq == std::string_view::npos) return {};
    return std::pair{std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))};
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const auto b : bytes) {
        // Room for two hex digits and the closing null.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

std::string setting_path(const config_setting_t* s) {
    std::string path;
    // Climbs from the setting to the root, putting each part in front. The root has no parent and
    // is left out, so it adds nothing to the path.
    for (const config_setting_t* p = s; p != nullptr && config_setting_parent(p) != nullptr;
         p = config_setting_parent(p)) {
        std::string part;
        if (const char* name = config_setting_name(p); name != nullptr)
            part = name;
        else
            part = "[" + std::to_string(config_setting_index(p)) + "]";
        // A dot goes between names but not before an index. For field id in the third element of
        // list sats, the path grows as "id", "[2].id", "sats[2].id".
        if (!path.empty() && path[0] != '[') part += '.';
        path = part + path;
    }
    const auto line = config_setting_source_line(s);
    if (line > 0) path += " (line " + std::to_string(line) + ")";
    return path;
}

std::optional<long> setting_long(const config_setting_t* s, long lo, long hi, std::string& error) {
    long v = 0;
    // A boolean counts as 0 or 1 and then has to pass the range check too. A float is refused, not
    // rounded.
    switch (config_setting_type(s)) {
        case CONFIG_TYPE_INT:
            v = config_setting_get_int(s);
            break;
        case CONFIG_TYPE_INT64:
            v = static_cast<long>(config_setting_get_int64(s));
            break;
        case CONFIG_TYPE_BOOL:
            v = config_setting_get_bool(s);
            break;
        default:
            error = setting_path(s) + ": an integer is needed";
            return {};
    }
    if (v < lo || v > hi) {
        error = setting_path(s) + ": " + std::to_string(v) + " is outside " + std::to_string(lo) +
                ".." + std::to_string(hi);
        return {};
    }
    return v;
}

std::optional<double> setting_double(const config_setting_t* s, std::string& error) {
    switch (config_setting_type(s)) {
        case CONFIG_TYPE_INT:
        case CONFIG_TYPE_INT64:
            // Whole numbers are accepted where a double is needed, so a scenario may say 5 for
            // 5.0; the 64-bit getter reads both integer types.
            return static_cast<double>(config_setting_get_int64(s));
        case CONFIG_TYPE_FLOAT:
            return config_setting_get_float(s);
        default:
            error = setting_path(s) + ": a number is needed";
            return {};
    }
}

std::optional<std::string> setting_string(const config_setting_t* s, std::string& error) {
    if (config_setting_type(s) != CONFIG_TYPE_STRING) {
        error = setting_path(s) + ": a string is needed";
        return {};
    }
    return std::string(config_setting_get_string(s));
}

std::optional<std::vector<long>> setting_longs(const config_setting_t* s, std::size_t n, bool exact,
                                               long lo, long hi, std::string& error) {
    // A group is an aggregate for libconfig too, but its members are named fields, so it is turned
    // away along with the scalars.
    if (!config_setting_is_aggregate(s) || config_setting_is_group(s)) {
        error = setting_path(s) + ": an array is needed";
        return {};
    }
    const auto len = static_cast<std::size_t>(config_setting_length(s));
    // With n = 4, three values pass unless exact is set; five never pass. An empty array passes
    // when exact is not set.
    if (len > n || (exact && len != n)) {
        error = setting_path(s) + ": " + (exact ? "exactly " : "at most ") + std::to_string(n) +
                " values are needed";
        return {};
    }
    std::vector<long> values;
    for (std::size_t i = 0; i < len; ++i) {
        const auto v =
            setting_long(config_setting_get_elem(s, static_cast<unsigned>(i)), lo, hi, error);
        // One bad element drops the whole result. The error text comes from setting_long and names
        // that element by its index.
        if (!v) return {};
        values.push_back(*v);
    }
    return values;
}

}  // namespace omu::sim
