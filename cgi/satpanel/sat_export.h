// The satellites' part of the register-table and dictionary export (-g). Each installed
// satellite s owns the 18 registers from 55 + 18 s: its status first, then its channels (one
// register each, two in the float layout; relay satellites always one). A satellite gives one
// zone per run of used registers, the status register opening the first run, and one "DD" list
// with its status and an entry per used channel.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/sic.h"
#include "sat/cells.h"
#include "satpanel/state.h"

namespace omu::satpanel {

inline constexpr int SAT_FIRST_REGISTER = 55;
inline constexpr int SAT_REGISTERS = 18;
inline constexpr std::size_t DEVICE_NAME_MAX = 26;

// One installed satellite as the export sees it.
struct ExportedSat {
    int index = 0;
    int type = 0;       // 1, 2, 3, or another code (status only)
    bool real = false;  // float layout (never for type 3)
    // Types 1, 2: mode non-zero; type 3: RELE_CH_ON_OFF exactly 1 (the same test for zones,
    // runs and entries, so that they cannot disagree).
    std::array<bool, sat::CHANNELS> used{};
    std::array<std::string, sat::CHANNELS> labels;
};

struct SatExport {
    std::string zones;       // for the register table
    std::string dictionary;  // the "DD" lists
    sic::GeneratingInfo info;
};

// The zones from first_zone on and the lists; info holds the next zone and the last register of
// an entry plus 1 (1 with no satellite).
SatExport satellite_export(std::span<const ExportedSat> sats, std::string_view device_name,
                           int first_zone);

// The installed satellites with their channels from the configuration files: labels of types 1
// and 2 (empty when the file cannot be read), relay settings of type 3 (no channel used when the
// file cannot be read).
std::vector<ExportedSat> exported_sats(const PanelState& state, const std::string& cfg_dir);

// On the device: appends to the export files (a file that cannot be opened is skipped) and
// rewrites the generating-info file. The zone numbering continues from that file (0 without it).
void export_request(const PanelState& state, const Files& files);

}  // namespace omu::satpanel
