// Page fragments of the web programs through a real HTML parser (check_page.py, Python's
// html.parser): what it reports, one item a line.
#pragma once

#include <string>
#include <vector>

namespace omu::test {

// The parser's lines for a fragment; the last one is "ok" when the whole fragment was read.
std::vector<std::string> parse_page(const std::string& fragment);

// The lines that begin with prefix, without it.
std::vector<std::string> items(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace omu::test
