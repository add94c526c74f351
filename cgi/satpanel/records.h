// The pages' cells and the configuration file's records, one into the other.
#pragma once

#include <optional>
#include <string_view>

#include "sat/cfg.h"
#include "satpanel/pages.h"

namespace omu::satpanel {

// A new satellite's identity from its index text and information cells (cell 8: the type), the
// numbers by the leading-integer rule, the serial from cells 6 (high) and 7 (low) each taken
// modulo 256. std::nullopt when the index and type texts name no configuration file ("3", not
// "03" or "3x"), so that no file or directory is made for them.
std::optional<sat::cfg::Identity> identity_record(std::string_view s_id,
                                                  const sat::DetailsCells& details);

// The calibration tables of a new AI or PT100 satellite as the page sends them.
struct CalibrationCells {
    sat::TableCells offset{};
    sat::TableCells cal{};
    sat::CalRefCells cal_ref{};
    sat::RotomediaCells rotomedia{};
    sat::FuneCells fune{};
};

// Numbers by the leading-integer rule.
sat::cfg::Calibration calibration_record(const CalibrationCells& cells);

// Numbers by the leading-integer rule, as the page's lists were decoded; the event cells as
// they are.
void relay_record(const RelaySettings& cells, sat::cfg::Relay& record);
// Numbers in decimal, cut like any text when they do not fit their cells.
void relay_cells(const sat::cfg::Relay& record, RelaySettings& cells);

}  // namespace omu::satpanel
