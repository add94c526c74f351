#include "regexport/export.h"

#include <array>
#include <cstdio>

#include "os/clock.h"
#include "os/files.h"
#include "os/process.h"
#include "web/text.h"

namespace omu::regexport {

namespace {

constexpr std::string_view XML_LINE = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n\n";

// Leaves RegisterTable and RegisterZoneList open. The first "</SI>" of TABLE_END closes the zone
// list, and its last one closes the table, after the KEEPALIVE list.
constexpr std::string_view TABLE_BEGINNING =
    "<SI name = \"RegisterTable\" type = \"list\">\n"
    "   <SI name = \"Description\" type = \"comment\">'ZT-OMU'</SI>\n"
    "   <SI name = \"CommonOffset\" type = \"int\">'-1'</SI>\n"
    "   <SI name = \"Max_Data\" type = \"int\">'0'</SI>\n"
    "   <SI name = \"Max_Unit\" type = \"int\">'99'</SI>\n"
    "   <SI name = \"RegisterZoneList\" type = \"list\">\n";

// Leaves three lists open, DataDictionnary, DDs and SVs. DICTIONARY_END closes SVs and DDs, adds
// the empty ACKs and closes the outermost list, so a level added here needs its end there.
constexpr std::string_view DICTIONARY_BEGINNING =
    "<SI name = \"DataDictionnary\" type = \"list\">\n"
    "   <SI name = \"Name\" type = \"string\">'dictionary.sic'</SI>\n"
    "   <SI name = \"Description\" type = \"string\"/>\n"
    "   <SI name = \"DDs\" type = \"list\">\n"
    "      <SI name = \"SVs\" type = \"list\">\n";

constexpr std::string_view TABLE_END =
    "   </SI>\n"
    "   <SI name = \"KEEPALIVE\" type = \"list\">\n"
    "      <SI name = \"KEEPALIVE_Function\" type = \"string\">'ReadInputRegisters'</SI>\n"
    "      <SI name = \"KEEPALIVE_SlaveAddress\" type = \"string\">'0'</SI>\n"
    "      <SI name = \"KEEPALIVE_StartingAddress\" type = \"string\">'1'</SI>\n"
    "      <SI name = \"KEEPALIVE_Quantity\" type = \"string\">'1'</SI>\n"
    "      <SI name = \"KEEPALIVE_DataType\" type = \"string\">'UINT'</SI>\n"
    "   </SI>\n"
    "</SI>";

constexpr std::string_view DICTIONARY_END =
    "     </SI>\n"
    "   </SI>\n"
    "   <SI name = \"ACKs\" type = \"list\"/>\n"
    "</SI>\n";

// Ends with a "</center>" it does not open: CREATED opens it on the successful page, and
// result_text opens it before the button on the other.
constexpr std::string_view BACK_BUTTON =
    "<input type=\"button\" onclick=\"window.location.href = 'tools.php';\" class=\"btn_green\" "
    "onmouseover=\"this.className='btn_green_hover'\" onmouseout=\"this.className='btn_green'\" "
    "value=\"Back\"> <br /> <br /></center>";

constexpr std::string_view CREATED =
    "<br /> <center>Sic files created<br /><small>(Click with the right button on the link and "
    "then use the save function to save files)</small><br /> <br /> <a "
    "href=\"registertable.sic\" target=\"_blank\">registertable.sic</a>"
    "<br /><br /> <a href=\"dictionary.sic\" target=\"_blank\">dictionary.sic</a><br /><br /> "
    "<br /> <br />";

// The device values' names: the ID name, the script name.
struct DeviceValue {
    std::string_view id;
    std::string_view script;
};
// The order here sets the register numbers, as dictionary_beginning counts upwards through the
// array. Moving an entry moves its value to another register.
constexpr std::array<DeviceValue, 3> DEVICE_VALUES{{{"_DEVICE_RUNNING", "_OMU_RUNNING"},
                                                    {"_DEVICE_STATUS", "_OMU_FAULT"},
                                                    {"_OMU_RESERVED", "_OMU_RESERVED"}}};

bool append_to(const std::string& path, std::string_view text) {
    sic::Appender file(path);
    // The result is held so that close() runs even after a failed append. Both must succeed, since
    // an error may show first when the file is closed.
    const bool written = file.append(text);
    return file.close() && written;
}

}  // namespace

std::string table_beginning() {
    std::string out(XML_LINE);
    out += TABLE_BEGINNING;
    return out;
}

std::string dictionary_beginning(std::string_view device_name, bool float_layout) {
    const std::string device(device_name);
    std::string out(XML_LINE);
    out += DICTIONARY_BEGINNING;
    // The list opened here is closed by dd_close after the loop, so contributors append their own
    // lists beside it and not inside it.
    out += sic::dd_open(device + "_OMU_STATUS");
    // Registers 1, 2, 3, or two each from 1 in the float layout.
    const int step = float_layout ? 2 : 1;
    int register_number = 1;
    for (const DeviceValue& v : DEVICE_VALUES) {
        out += sic::dd_entry(sic::DEVICE_FORM, device + std::string(v.id),
                             device + std::string(v.script), register_number);
        register_number += step;
    }
    out += sic::dd_close(sic::DEVICE_FORM);
    return out;
}

std::string table_end() {
    return std::string(TABLE_END);
}

std::string dictionary_end() {
    return std::string(DICTIONARY_END);
}

std::string stopped_text(const std::string& path, std::chrono::seconds limit) {
    // The path is escaped because driver and plug-in names come from files and would otherwise
    // enter the page as HTML.
    return "<br /><center>Stopped after " + std::to_string(limit.count()) +
           " s: " + html_escape(path) + "</center>";
}

std::string result_text(const Outcome& outcome, const sic::ExportPaths& files) {
    // The links need all three conditions. With both files written but one contributor stopped,
    // the page says just that the export is incomplete.
    if (outcome.table_written && outcome.dictionary_written && outcome.stopped.empty())
        return std::string(CREATED) + std::string(BACK_BUTTON);
    std::string out;
    const auto not_written = [&out](const std::string& path) {
        out += "<br /><center>Error, " + html_escape(path) + " not written</center>";
    };
    if (!outcome.table_written) not_written(files.register_table);
    if (!outcome.dictionary_written) not_written(files.dictionary);
    // The stopped contributors' parts are missing or cut short; their lines say which.
    if (!outcome.stopped.empty()) out += "<br /><center>The export is incomplete</center>";
    out += "<br /> <br /><center>";
    out += BACK_BUTTON;
    return out;
}

Outcome run_export(std::FILE* page, const Paths& paths, std::chrono::seconds limit) {
    // Any value but 0 selects the float layout.
    const bool float_layout = is_float_enabled(paths.float_enabled.c_str()) != 0;
    const std::string device = sic::read_device_name(paths.core_cfg, DEVICE_NAME_MAX);

    Outcome outcome;
    // Both files are replaced before the first contributor runs, so its parts follow a new
    // beginning and not the text of an earlier export.
    const bool table_begun = write_file_atomic(paths.files.register_table, table_beginning());
    const bool dictionary_begun =
        write_file_atomic(paths.files.dictionary, dictionary_beginning(device, float_layout));
    // A numbering that could not be reset must not stay: without the file the contributors
    // count from zone 0.
    if (!sic::write_generating_info({}, paths.files.generating_info))
        std::remove(paths.files.generating_info.c_str());

    for (const Contributor& c : contributors(paths.www, paths.satpanel)) {
        // Without the flush, text still in this process's buffer would come out after the
        // contributor's own output.
        std::fflush(page);
        // A time-out is the one result recorded here; after any other the loop goes on without a
        // line on the page.
        if (os::run_program(c.path, c.args, limit) == os::PROGRAM_TIMED_OUT) {
            outcome.stopped.push_back(c.path);
            std::fputs(stopped_text(c.path, limit).c_str(), page);
        }
        // sleep_us takes microseconds, so the pause of 5 ms becomes 5000. Contributors with a
        // pause of 0 follow at once.
        if (c.pause_after.count() > 0)
            os::system_clock().sleep_us(static_cast<unsigned int>(
                std::chrono::duration_cast<std::chrono::microseconds>(c.pause_after).count()));
    }

    // An end without its beginning would make a file no importer reads.
    outcome.table_written = table_begun && append_to(paths.files.register_table, table_end());
    outcome.dictionary_written =
        dictionary_begun && append_to(paths.files.dictionary, dictionary_end());
    std::fputs(result_text(outcome, paths.files).c_str(), page);
    std::fflush(page);
    return outcome;
}

}  // namespace omu::regexport
