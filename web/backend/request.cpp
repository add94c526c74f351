#include "backend/request.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "os/files.h"
#include "sat/cfg.h"
#include "sat/settings.h"

namespace omu::web {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// n hexadecimal digits at text[at..], or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return -1;
    long v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = hex_digit(text[at + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

std::optional<std::string> form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            const long v = hex_at(text, i + 1, 2);
            if (v < 0) return std::nullopt;
            c = static_cast<char>(v);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr std::array<std::string_view, 7> PANEL_REQUESTS = {
    "new_1",         "new_connect", "save_conf_new_sat", "new_0",
    "save_conf_sat", "delete_sat",  "renew_status"};

}  // namespace

std::optional<Fields> parse_form(std::string_view body) {
    Fields fields;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        auto name = form_decode(pair.substr(0, eq));
        auto value =
            form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

std::optional<int> plain_number(std::string_view text, std::size_t max_digits) {
    // The digits are checked first: from_chars alone would take a sign.
    if (text.empty() || text.size() > max_digits ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::string> field(const Fields& fields, std::string_view name) {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return std::nullopt;
}

std::optional<int> field_number(const Fields& fields, std::string_view name, int lo, int hi) {
    const auto text = field(fields, name);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    auto v = plain_number(digits, 6);
    if (!v) return std::nullopt;
    if (negative) *v = -*v;
    if (*v < lo || *v > hi) return std::nullopt;
    return v;
}

std::vector<std::string> fields_named(const Fields& fields, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : fields)
        if (n == name) out.push_back(v);
    return out;
}

std::optional<std::string> js_unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            if (text[i] == '\0') return std::nullopt;
            out += text[i];  // a byte that was not escaped stays as it was
            continue;
        }
        const long wide = i + 1 < text.size() && text[i + 1] == 'u' ? hex_at(text, i + 2, 4) : -1;
        const long narrow = hex_at(text, i + 1, 2);
        long v = -1;
        if (wide >= 0) {
            v = wide;
            i += 5;
            if (v >= 0xD800 && v <= 0xDBFF) {
                const long low = text.substr(i + 1, 2) == "%u" ? hex_at(text, i + 3, 4) : -1;
                if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            } else if (v >= 0xDC00 && v <= 0xDFFF) {
                return std::nullopt;
            }
        } else if (narrow >= 0) {
            v = narrow;
            i += 2;
        } else {
            out += '%';
            continue;
        }
        if (v == 0) return std::nullopt;
        append_utf8(out, static_cast<unsigned long>(v));
    }
    return out;
}

std::optional<std::vector<std::string>> split_command(std::string_view cmd) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char c : cmd) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) words.push_back(std::move(word));
    return words;
}

bool is_plugin_name(std::string_view name) {
    if (name.empty()) return false;
    while (true) {
        const std::size_t slash = name.find('/');
        if (!is_plain_file_name(name.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        name = name.substr(slash + 1);
    }
}

std::optional<std::vector<std::string>> panel_arguments(const std::vector<std::string>& words) {
    if (words.size() < 2 || words.size() > MAX_PANEL_WORDS) return std::nullopt;
    const auto index = plain_number(words[0], 2);
    if (!index || *index > 15) return std::nullopt;
    bool known = false;
    for (const std::string_view r : PANEL_REQUESTS) known = known || words[1] == r;
    if (!known) return std::nullopt;
    return words;
}

void keep_stored_status_type(std::vector<std::string>& words, const std::string& dir) {
    // index, request, type or details, two descriptions, the two event lists, the enables, the
    // deactivation states, the last states, then the status types.
    constexpr std::size_t STATUS_TYPE_WORD = 10;
    if (words.size() <= STATUS_TYPE_WORD) return;
    // A new satellite's type is the ninth of its details ("v?v?...").
    const auto detail_type = [&] {
        std::size_t at = 0;
        for (int k = 0; k < 8 && at != std::string::npos; ++k) {
            at = words[2].find('?', at);
            if (at != std::string::npos) ++at;
        }
        return at == std::string::npos ? std::string()
                                       : words[2].substr(at, words[2].find('?', at) - at);
    };
    const bool relay = words[1] == "save_conf_sat"       ? words[2] == "3"
                       : words[1] == "save_conf_new_sat" ? detail_type() == "3"
                                                         : false;
    const auto index = plain_number(words[0], 2);
    if (!relay || !index) return;
    const auto path = sat::sat_cfg_path(*index, sat::TYPE_OUT, dir);
    sat::SatConfig stored;
    if (!path || !stored.read(*path)) return;
    const auto types = stored.get(sat::cfg::RELE_STATUS_TYPE);
    if (!types) return;
    std::string word;
    for (const int t : *types) word += std::to_string(t) + "?";
    words[STATUS_TYPE_WORD] = word;
}

std::optional<std::string> read_request() {
    // A GET comes with CONTENT_LENGTH 0 from some servers: its words are in the query then.
    const char* length = std::getenv("CONTENT_LENGTH");
    const long n = length != nullptr ? std::strtol(length, nullptr, 10) : 0;
    if (length != nullptr && *length != '\0' && n != 0) {
        if (n < 0 || static_cast<std::size_t>(n) > MAX_REQUEST) return std::nullopt;
        std::string body(static_cast<std::size_t>(n), '\0');
        std::size_t got = 0;
        while (got < body.size()) {
            const ssize_t r = ::read(0, body.data() + got, body.size() - got);
            if (r <= 0) return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        return body;
    }
    const char* query = std::getenv("QUERY_STRING");
    const std::string_view q = query != nullptr ? query : "";
    if (q.size() > MAX_REQUEST) return std::nullopt;
    return std::string(q);
}

}  // namespace omu::web
