#include "export/sic.h"

#include <array>
#include <cstdio>
#include <initializer_list>

#include "web/text.h"

namespace omu::sic {

namespace {

// The lines exactly as the importers know them; "%d" and "%s" mark where a number or a name goes.
constexpr std::string_view ZONE_OPEN = "      <SI name = \"Zone%d\" type = \"list\">\n";
constexpr std::string_view ZONE_BASE = "         <SI name = \"Base\" type = \"int\">'0'</SI>\n";
constexpr std::string_view ZONE_MIN =
    "         <SI name = \"Range_IDMin\" type = \"int\">'%d'</SI>\n";
constexpr std::string_view ZONE_MAX =
    "         <SI name = \"Range_IDMax\" type = \"int\">'%d'</SI>\n";
constexpr std::string_view ZONE_FORMAT_INT =
    "         <SI name = \"Format\" type = \"string\">'INT'</SI>\n";
constexpr std::string_view ZONE_FORMAT_REAL =
    "         <SI name = \"Format\" type = \"string\">'REAL'</SI>\n";
constexpr std::string_view ZONE_REGUSED_INT =
    "         <SI name = \"RegUsed\" type = \"int\">'1'</SI>\n";
constexpr std::string_view ZONE_REGUSED_REAL =
    "         <SI name = \"RegUsed\" type = \"int\">'2'</SI>\n";
constexpr std::string_view ZONE_TAIL =
    "         <SI name = \"Function\" type = \"string\">'ReadInputRegisters'</SI>\n"
    "         <SI name = \"SeveralDataByReg\" type = \"bool\">'false'</SI>\n"
    "         <SI name = \"Granularity\" type = \"int\">'0'</SI>\n"
    "         <SI name = \"RevertRegister\" type = \"bool\">'false'</SI>\n"
    "      </SI>\n";

constexpr std::string_view DD_OPEN =
    "         <SI name = \"DD\" type = \"list\">'%s'<SI name = \"Description\" type = "
    "\"string\"/>\n"
    "            <SI name = \"DVMappingType\" type = \"string\">'Leaf'</SI>\n"
    "            <SI name = \"IDs\" type = \"list\">\n";
// Follows the form's indent.
constexpr std::string_view ENTRY_ID =
    "<SI name = \"ID\" type = \"list\">'%s'<SI name = \"Description\" type = \"string\"/>\n";
constexpr std::string_view ENTRY_BODY =
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"string\">'%s'</SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"SVidx\" type = \"string\">'0.0.0.%d'</SI>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "               </SI>\n";
constexpr std::string_view DD_DVS =
    "            <SI name = \"DVs\" type = \"list\">\n"
    "               <SI name = \"DV\" type = \"list\">\n"
    "                  <SI name = \"Description\" type = \"string\"/>\n"
    "                  <SI name = \"Paths\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"list\">\n"
    "                        <SI name = \"Path\" type = \"string\"/>\n"
    "                     </SI>\n"
    "                     <SI name = \"DataID\" type = \"list\">\n"
    "                        <SI name = \"Path\" type = \"string\"/>\n"
    "                     </SI>\n"
    "                  </SI>\n"
    "                  <SI name = \"Mapping\" type = \"list\">\n"
    "                     <SI name = \"Script\" type = \"float\"/>\n"
    "                     <SI name = \"DataID\" type = \"string\"/>\n"
    "                  </SI>\n"
    "               </SI>\n"
    "            </SI>\n"
    "         </SI>\n";

constexpr std::string_view GENERATING_INFO_LINE = "%d\r\n";
constexpr std::size_t GENERATING_INFO_LINE_MAX = 255;

// Appends a template to out, with the values in place of its "%d" and "%s" marks in turn.
void fill(std::string& out, std::string_view text, std::initializer_list<std::string_view> values) {
    const auto* value = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += text[i];
        }
    }
}

}  // namespace

std::string zone_block(int zone, int first, int last, Format format) {
    const bool real = format == Format::REAL;
    std::string out;
    fill(out, ZONE_OPEN, {std::to_string(zone)});
    out += ZONE_BASE;
    fill(out, ZONE_MIN, {std::to_string(first)});
    fill(out, ZONE_MAX, {std::to_string(last)});
    out += real ? ZONE_FORMAT_REAL : ZONE_FORMAT_INT;
    out += real ? ZONE_REGUSED_REAL : ZONE_REGUSED_INT;
    out += ZONE_TAIL;
    return out;
}

std::string dd_open(std::string_view name) {
    std::string out;
    fill(out, DD_OPEN, {clean_sic_value(name)});
    return out;
}

std::string dd_entry(const ListForm& form, std::string_view id, std::string_view script,
                     int register_number) {
    std::string out(form.id_indent);
    fill(out, ENTRY_ID, {clean_sic_value(id)});
    fill(out, ENTRY_BODY, {clean_sic_value(script), std::to_string(register_number)});
    return out;
}

std::string dd_close(const ListForm& form) {
    std::string out(form.ids_close);
    out += DD_DVS;
    return out;
}

Appender::Appender(const std::string& path) : file_(std::fopen(path.c_str(), "ae")) {}

bool Appender::append(std::string_view text) {
    if (!file_) return false;
    return std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size();
}

bool Appender::close() {
    if (!file_) return false;
    return std::fclose(file_.release()) == 0;
}

std::string generating_info_text(const GeneratingInfo& info) {
    std::string out;
    fill(out, GENERATING_INFO_LINE, {std::to_string(info.next_zone)});
    fill(out, GENERATING_INFO_LINE, {std::to_string(info.handed_on)});
    return out;
}

bool write_generating_info(const GeneratingInfo& info, const std::string& path) {
    return write_file_atomic(path, generating_info_text(info));
}

std::optional<GeneratingInfo> read_generating_info(const std::string& path) {
    const File file = open_regular_stream(path);
    if (!file) return std::nullopt;
    std::array<std::string, 2> lines;
    std::size_t n = 0;
    for (int c = std::getc(file.get()); c != EOF && n < lines.size(); c = std::getc(file.get())) {
        if (c == '\r')
            ++n;
        else if (c != '\n' && lines[n].size() < GENERATING_INFO_LINE_MAX)
            lines[n] += static_cast<char>(c);
    }
    return GeneratingInfo{leading_int(lines[0]), leading_int(lines[1])};
}

std::string read_device_name(const std::string& core_cfg, std::size_t max) {
    const File f = open_regular_stream(core_cfg);
    if (!f) return {};
    std::string line;
    int number = 1;
    for (int ch; (ch = std::fgetc(f.get())) != EOF;) {
        if (ch == '\n') {
            if (number == 8) break;
            ++number;
            line.clear();
        } else if (number == 8 && ch != '\r' && line.size() < max) {
            line.push_back(static_cast<char>(ch));
        }
    }
    return number == 8 ? line : std::string();
}

void append_contribution(std::string_view zones, std::string_view dictionary,
                         const GeneratingInfo& info, const ExportPaths& paths) {
    Appender table(paths.register_table);
    table.append(zones);
    table.close();
    Appender dict(paths.dictionary);
    dict.append(dictionary);
    dict.close();
    write_generating_info(info, paths.generating_info);
}

}  // namespace omu::sic
