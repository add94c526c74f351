// The export files through a real XML parser (read_xml.py, Python's expat): what it reports,
// one item a line.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace omu::test {

struct XmlRead {
    bool ok = false;                  // the whole file was read
    std::string error;                // the parser's refusal
    std::vector<std::string> values;  // "<element name>\t<text>" of every element with a text
};

inline XmlRead read_xml(const std::string& host_path) {
    const std::string command =
        std::string(OMU_PYTHON3) + " " + OMU_READ_XML + " '" + host_path + "' 2>&1";
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::popen(command.c_str(), "r"),
                                                              &::pclose);
    XmlRead read;
    if (!out) return read;
    std::string line;
    for (int c = std::fgetc(out.get()); c != EOF; c = std::fgetc(out.get())) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line == "ok")
            read.ok = true;
        else if (line.starts_with("value "))
            read.values.push_back(line.substr(6));
        else
            read.error += line + "\n";
        line.clear();
    }
    return read;
}

}  // namespace omu::test
