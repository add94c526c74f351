// regexport: the register table and the data dictionary made anew. regexport writes the
// beginning and the end of both files and runs the contributors in between, each of which appends
// its zones and "DD" lists and hands the zone numbering on through the generating-info file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "device/shared_memory.h"
#include "export/sic.h"
#include "regexport/contributors.h"
#include "sat/line_case.h"

namespace omu::regexport {

inline constexpr std::size_t DEVICE_NAME_MAX = 24;
// A contributor still running after this is killed, so that the page answers within the web
// server's time-out.
inline constexpr std::chrono::seconds CONTRIBUTOR_LIMIT{10};

inline constexpr std::string_view HEADER = "Content-type: text/html\n\n";

// The beginning of the register table, up to the open "RegisterZoneList".
std::string table_beginning();
// The beginning of the dictionary, up to the open "SVs", with the device's own "DD" list: its
// running, status and reserved values at registers 1, 2, 3 (integer layout) or 1, 3, 5 (float).
std::string dictionary_beginning(std::string_view device_name, bool float_layout);
// The end of the register table (its last "</SI>" without a line end) and of the dictionary.
std::string table_end();
std::string dictionary_end();

struct Paths {
    std::string www = plugins::WWW_DIR;
    std::string satpanel = SATPANEL_PATH;
    std::string core_cfg = CORE_CFG;
    std::string float_enabled = FLOAT_ENABLED_PATH;
    sic::ExportPaths files;
};

struct Outcome {
    bool table_written = false;  // beginning and end both written
    bool dictionary_written = false;
    std::vector<std::string> stopped;  // contributors killed at the limit, in order
};

// The page line of a contributor killed after limit.
std::string stopped_text(const std::string& path, std::chrono::seconds limit);
// The page's last part: the links when both files are complete; otherwise a line for each file
// not written and, after a stopped contributor, that the export is incomplete.
std::string result_text(const Outcome& outcome, const sic::ExportPaths& files);

// The export after the header: both beginnings, the generating-info file reset to zone 0 (a
// contributor that does not run cannot leave the numbering of an earlier export behind), the
// contributors in order, each limited to limit (page flushed before each, as their output goes
// to the same standard output; a stopped contributor's line printed at once), both ends, then
// result_text. A file that cannot be created is skipped and reported on the page.
Outcome run_export(std::FILE* page, const Paths& paths = {},
                   std::chrono::seconds limit = CONTRIBUTOR_LIMIT);

}  // namespace omu::regexport
