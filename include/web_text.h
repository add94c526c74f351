// Texts that the web programs take from files or from a page and put into a page or an export
// file.
#pragma once

#include <string>
#include <string_view>

#include "text_format.h"

namespace omu {

// For a text read from a file (a label, a name) that goes into a page: & < > " ' become their
// character references, so that it shows as written and cannot end an attribute or a tag.
std::string html_escape(std::string_view text);

// For a text that goes between the single quotes of an export file's value, which importers
// read as XML: ' < > &, control characters (C0, DEL, C1) and the other characters XML refuses
// (U+FFFE, U+FFFF) become '_', and so does each byte that is not part of a UTF-8 character
// (a label cut inside a character, a text in another encoding). Plain labels stay as they are.
std::string clean_sic_value(std::string_view text);

// A value posted by a page comes with or without its surrounding double quotes: a leading and a
// trailing '"' are dropped.
std::string_view unquoted(std::string_view value);

}  // namespace omu
