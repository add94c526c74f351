// The register table and the data dictionary that a supervisory system imports, and the
// generating-info file through which their contributors hand on the zone numbering.
//
// regexport writes the beginning and end of both files; in between each contributor (the
// analog-input plug-in, the satellite panel, the drivers) appends its zones and its "DD" lists.
// The contributors' texts really differ in places (the indent of an entry's ID line, the line
// that closes the IDs list) and the importers have always seen them so: each form is kept here as
// data, none is normalised. Where a zone ends, and which numbers go into the generating-info file,
// is each contributor's own arithmetic.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files.h"

namespace omu::sic {

inline constexpr const char* REGISTER_TABLE_PATH = "/var/www/registertable.sic";
inline constexpr const char* DICTIONARY_PATH = "/var/www/dictionary.sic";
inline constexpr const char* GENERATING_INFO_PATH = "/var/www/drivers/cfg/generating_info.inf";

// Register numbers count from 1. An INT value takes one register, a REAL value two.
enum class Format { INT, REAL };

constexpr Format format_of(bool float_layout) {
    return float_layout ? Format::REAL : Format::INT;
}
constexpr int registers_per_value(Format format) {
    return format == Format::REAL ? 2 : 1;
}
// The last register of the value whose first register is first: the end of a zone that closes
// with that value (the panel's "last + 1" and the plug-in's "2i + 8" of a REAL zone).
constexpr int value_end(int first, Format format) {
    return first + registers_per_value(format) - 1;
}

// The eleven lines of a zone of the register table: registers first..last, both included.
std::string zone_block(int zone, int first, int last, Format format);

// How a contributor lays out its "DD" lists: what comes before "<SI" on an entry's ID line and
// the line that closes the IDs list.
struct ListForm {
    std::string_view id_indent;
    std::string_view ids_close;
};
inline constexpr ListForm PLUGIN_FORM{"\t\t\t", "             </SI>\n"};      // 13 spaces
inline constexpr ListForm PANEL_FORM{"\t\t\t      ", "            </SI>\n"};  // 12 spaces
// regexport's own list of the device values.
inline constexpr ListForm DEVICE_FORM = PLUGIN_FORM;

// Names go between single quotes: a quote, an angle bracket, an ampersand, a character XML
// refuses or a byte that is no UTF-8 in a name becomes '_' (clean_sic_value, web_text.h), so
// that no label or device name can break the files for an XML reader.

// The opening of a "DD" list named name: its DD, DVMappingType and IDs lines.
std::string dd_open(std::string_view name);
// The entry of one value: its ID line named id, its script named script, its register number.
std::string dd_entry(const ListForm& form, std::string_view id, std::string_view script,
                     int register_number);
inline std::string dd_entry(const ListForm& form, std::string_view name, int register_number) {
    return dd_entry(form, name, name, register_number);
}
// The end of a "DD" list: the line closing its IDs list, then its DVs part.
std::string dd_close(const ListForm& form);

// One of the export files, opened for appending. A file that cannot be opened is skipped:
// nothing is written to it and the contributor goes on.
class Appender {
  public:
    explicit Appender(const std::string& path);

    bool is_open() const { return file_ != nullptr; }
    // False when the file is skipped or the text could not be written.
    bool append(std::string_view text);
    // Flushes and closes the file; false when it was skipped or the flush failed.
    bool close();

  private:
    File file_;
};

// The generating-info file: the next zone number and a register number handed on to the next
// contributor, each "%d\r\n".
struct GeneratingInfo {
    int next_zone = 0;
    int handed_on = 0;
};

std::string generating_info_text(const GeneratingInfo& info);
// Replaces the file whole; false when it could not be written.
bool write_generating_info(const GeneratingInfo& info,
                           const std::string& path = GENERATING_INFO_PATH);
// Lines end at carriage returns, line feeds are dropped wherever they are; the first two lines
// (their first 255 characters each) are read with leading_int, a missing line as 0.
// std::nullopt when the file cannot be read: what that means is the reader's own rule.
std::optional<GeneratingInfo> read_generating_info(const std::string& path = GENERATING_INFO_PATH);

// The device's name, with which the names in the dictionary begin: line 8 of core.cfg without
// its line-end characters, cut to max characters (each contributor has its own limit); empty when
// the file or its eighth line cannot be read.
std::string read_device_name(const std::string& core_cfg, std::size_t max);

// Where a contributor's part goes (the device's paths unless a test says otherwise).
struct ExportPaths {
    std::string register_table = REGISTER_TABLE_PATH;
    std::string dictionary = DICTIONARY_PATH;
    std::string generating_info = GENERATING_INFO_PATH;
};
// A contributor's part: its zones appended to the register table, its "DD" lists to the
// dictionary (a file that cannot be opened is skipped), then the generating-info file for the
// next contributor.
void append_contribution(std::string_view zones, std::string_view dictionary,
                         const GeneratingInfo& info, const ExportPaths& paths = {});

}  // namespace omu::sic
