// The relay page's cells and the configuration file's relay record, one into the other.
#pragma once

#include "sat/cfg.h"
#include "satpanel/pages.h"

namespace omu::satpanel {

// Numbers by the leading-integer rule, as the page's lists were decoded; the event cells as
// they are.
void relay_record(const RelaySettings& cells, sat::cfg::Relay& record);
// Numbers in decimal, cut like any text when they do not fit their cells.
void relay_cells(const sat::cfg::Relay& record, RelaySettings& cells);

}  // namespace omu::satpanel
