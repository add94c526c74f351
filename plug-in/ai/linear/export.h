// The plug-in's part of the register-table and dictionary export (-g): the local channels. A
// channel takes part when its slot has a card and its mode is set. Its registers follow the
// server image: in the float layout the header takes registers 1..6 and channel i registers
// 2 i + 7 and 2 i + 8; in the integer layout the header takes 1..3 and channel i register i + 4.
#pragma once

#include <string>

#include "export/sic.h"
#include "linear/modules.h"
#include "local/settings.h"

namespace omu::linear {

struct LocalExport {
    std::string zones;       // for the register table
    std::string dictionary;  // the "DD" lists of the slots
    // The zones written and the last register of a dictionary entry (0 if none).
    sic::GeneratingInfo info;
};

// Zone 0 always holds the header registers; each run of consecutive registers of active channels
// extends the open zone or starts the next one. A slot with a card and a channel whose mode is
// set gets a "DD" list named SLOT_A, SLOT_B or SLOT_C with an entry, named by its label, for
// each active channel.
LocalExport local_export(const Modules& modules, const local::Labels& labels);

// On the device: appends the zones and the lists to the two export files (a file that cannot be
// opened is skipped), rewrites the generating-info file and returns the line printed.
std::string export_request(const Files& files = {});

}  // namespace omu::linear
