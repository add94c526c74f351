// A reader of the SIC notation as the importers take it: one element a line, every list closed,
// each line indented as the templates indent it (three spaces a level, with the templates' own
// exceptions: ID lines after tabs, the IDs list closed at 13 spaces in the device and plug-in
// form, the SVs list at 5).
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace omu::test {

struct SicCheck {
    std::string error;               // empty when the text is well formed
    std::vector<std::string> zones;  // names of the RegisterZoneList's children, in order
    int lists = 0;                   // lists opened (and closed)
};

inline SicCheck check_sic(const std::string& text) {
    SicCheck out;
    const std::string xml = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n\n";
    if (text.rfind(xml, 0) != 0) return {"no XML line", {}, 0};
    static const std::regex open_list(
        R"re(<SI name = "([A-Za-z0-9_]+)" type = "list">('[^'<>]*'<SI name = "Description" type = "string"/>)?)re");
    static const std::regex scalar(
        R"re(<SI name = "[A-Za-z0-9_]+" type = "(int|string|bool|comment)">'[^'<>]*'</SI>)re");
    static const std::regex empty(
        R"re(<SI name = "[A-Za-z0-9_]+" type = "(string|list|float)"/>)re");
    std::vector<std::string> stack;
    std::size_t pos = xml.size();
    int number = 2;
    const auto fail = [&](const std::string& why, const std::string& line) {
        out.error = "line " + std::to_string(number) + ": " + why + ": [" + line + "]";
        return out;
    };
    while (pos < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', pos);
        const std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos && line != "</SI>") return fail("no line end", line);

        const std::size_t body_at = line.find_first_not_of(" \t");
        if (body_at == std::string::npos) return fail("empty line", line);
        const std::string indent = line.substr(0, body_at);
        const std::string body = line.substr(body_at);
        const std::string level(3 * stack.size(), ' ');
        std::smatch m;
        if (body == "</SI>") {
            if (stack.empty()) return fail("closing without opening", line);
            const std::string closed = stack.back();
            stack.pop_back();
            const std::string want(3 * stack.size(), ' ');
            const bool quirk = (closed == "IDs" && indent == std::string(13, ' ')) ||
                               (closed == "SVs" && indent == std::string(5, ' '));
            if (indent != want && !quirk) return fail("closing of " + closed + " indented", line);
        } else if (std::regex_match(body, m, open_list)) {
            const bool id = m[1] == "ID";
            if (id ? indent != "\t\t\t" && indent != "\t\t\t      " : indent != level)
                return fail("list indented", line);
            if (!stack.empty() && stack.back() == "RegisterZoneList") out.zones.push_back(m[1]);
            stack.push_back(m[1]);
            ++out.lists;
        } else if (std::regex_match(body, scalar) || std::regex_match(body, empty)) {
            if (indent != level) return fail("element indented", line);
        } else {
            return fail("not an element", line);
        }
        if (stack.empty() && pos < text.size()) return fail("text after the end", line);
    }
    if (!stack.empty()) return fail(stack.back() + " not closed", "");
    return out;
}

}  // namespace omu::test
