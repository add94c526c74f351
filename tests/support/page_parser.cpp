/*
 * Writes a fragment to a temporary file, runs the checking script on it through a shell pipe and
 * splits the output into lines, which items() then filters by prefix.
 */
#include "page_parser.h"

#include <cstdio>
#include <memory>

#include "temp_dir.h"

namespace omu::test {

std::vector<std::string> parse_page(const std::string& fragment) {
    const TempDir dir;
    dir.write("page.html", fragment);
    const std::string command =
        std::string(OMU_PYTHON3) + " " + OMU_CHECK_PAGE + " " + dir.file("page.html");
    // Declared after dir and so destroyed before it: pclose waits for the script to end before its
    // input file is removed.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::popen(command.c_str(), "r"),
                                                              &::pclose);
    std::vector<std::string> lines;
    if (!out) return lines;
    std::string line;
    for (int c = std::fgetc(out.get()); c != EOF; c = std::fgetc(out.get())) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Text after the last newline is dropped.
    return lines;
}

std::vector<std::string> items(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.starts_with(prefix)) found.push_back(l.substr(prefix.size()));
    return found;
}

}  // namespace omu::test
