/*
 * Prepares text for web pages: escaping for HTML, masking characters with underscores, and
 * stripping outer quotes.
 */
#include "web_text.h"

namespace omu {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Replaces byte for byte, so the length stays: a<b becomes a_b. The unsigned cast keeps UTF-8
// bytes from counting as below 0x20 where char is signed.
std::string clean_sic_value(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'' || c == '<' || c == '>' || u < 0x20 || u == 0x7F) c = '_';
    }
    return out;
}

// Each end loses at most one quote, matched or not. The result points into the caller's text,
// which must outlive it.
std::string_view unquoted(std::string_view value) {
    if (value.starts_with('"')) value.remove_prefix(1);
    if (value.ends_with('"')) value.remove_suffix(1);
    return value;
}

}  // namespace omu
