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

namespace {

// The UTF-8 sequence that begins at text[i] (not ASCII): its length, 0 when the bytes are no
// UTF-8 character (a stray continuation byte, a cut or overlong sequence, a surrogate, beyond
// U+10FFFF), and whether XML takes the character (not U+FFFE, U+FFFF nor a C1 control).
struct Sequence {
    std::size_t length = 0;
    bool allowed = false;
};

Sequence utf8_sequence(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - i < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) return {};
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
    return {length, code > 0x9F && code != 0xFFFE && code != 0xFFFF};
}

}  // namespace

std::string clean_sic_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            const bool refused =
                c == '\'' || c == '<' || c == '>' || c == '&' || u < 0x20 || u == 0x7F;
            out += refused ? '_' : c;
            ++i;
            continue;
        }
        // A character XML refuses becomes one '_', a byte that is no UTF-8 one '_' of its own.
        const Sequence seq = utf8_sequence(text, i);
        if (seq.allowed)
            out.append(text.substr(i, seq.length));
        else
            out += '_';
        i += seq.length > 0 ? seq.length : 1;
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
