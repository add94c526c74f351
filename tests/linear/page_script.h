// The configuration page's save as the device's page runs it: the form's fields read from the
// page (-c, through the HTML parser), the script's function (-j) called with them, and its
// argument string split as the shell that runs the plug-in splits it.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "page_parser.h"

namespace omu::test {

// The script's function: its parameters, and its body with the parameters given as values.
struct Script {
    std::vector<std::string> params;
    std::string body;
};

inline Script split_script(const std::string& s) {
    Script out;
    const std::string head = "<script type=\"text/javascript\">function save_linear(";
    if (!s.starts_with(head)) return out;
    const auto close = s.find(")\r\n{");
    std::string list = s.substr(head.size(), close - head.size());
    for (std::size_t p = 0;;) {
        const auto comma = list.find(", ", p);
        out.params.push_back(list.substr(p, comma - p));
        if (comma == std::string::npos) break;
        p = comma + 2;
    }
    out.body = s.substr(close + 4);
    return out;
}

// The value of `var cmd = ...;`: single-quoted literals and parameters joined by " + ".
inline std::string evaluate_cmd(const std::string& body,
                                const std::map<std::string, std::string>& values) {
    const std::string start = "\r\nvar cmd = ";
    if (!body.starts_with(start)) return "(no var cmd)";
    const std::string expr = body.substr(start.size(), body.find(";\r\n") - start.size());
    std::string result;
    std::size_t p = 0;
    while (p < expr.size()) {
        if (expr[p] == '\'') {
            const auto end = expr.find('\'', p + 1);
            result += expr.substr(p + 1, end - p - 1);
            p = end + 1;
        } else {
            const auto end = expr.find(' ', p);
            const std::string name = expr.substr(p, end - p);
            if (!values.contains(name)) return "(unknown " + name + ")";
            result += values.at(name);
            p = end;
        }
        if (expr.compare(p, 3, " + ") == 0)
            p += 3;
        else if (p < expr.size())
            return "(unexpected at " + std::to_string(p) + ")";
    }
    return result;
}

// The shell's words of the argument string: split at the blanks, double quotes taken away.
inline std::vector<std::string> shell_words(const std::string& cmd) {
    std::vector<std::string> args;
    std::istringstream words(cmd);
    for (std::string w; words >> w;)
        args.push_back(w.size() > 1 && w.front() == '"' ? w.substr(1, w.size() - 2) : w);
    return args;
}

// What the page's helpers give the script for each field of the parsed page: get_value a text
// or hidden field's value, is_checked 1 for a checked field and 0 otherwise (the ch_en fields).
inline std::map<std::string, std::string> form_values(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> values;
    for (const std::string& input : items(lines, "input ")) {
        std::map<std::string, std::string> attrs;
        std::istringstream words(input);
        std::string word;
        words >> word;  // the legend
        while (words >> word) {
            const auto eq = word.find('=');
            std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
            for (std::size_t p = 0; (p = value.find("\\s", p)) != std::string::npos;)
                value.replace(p, 2, " ");
            attrs[word.substr(0, eq)] = value;
        }
        const std::string id = attrs["id"];
        if (id.starts_with("ch_en_"))
            values[id] = attrs.contains("checked") ? "1" : "0";
        else if (!id.empty())
            values[id] = attrs["value"];
    }
    return values;
}

}  // namespace omu::test
