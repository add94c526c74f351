// Event choices of the relay page resolved to the texts the configuration file stores. Kept
// apart from the other parsers: it is the only one that needs libevents.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "device/events.h"
#include "os/files.h"
#include "satpanel/tokens.h"

namespace omu::sat {

namespace {

constexpr std::size_t POSITION_CELL = 6;  // an event position: at most five characters
constexpr std::string_view NOT_AVAILABLE = "N.A.";

void put_event(std::array<char, EVENT_CELL>& cell, std::string_view progs_and_args,
               std::string_view label) {
    cell.fill('\0');
    const std::span<char> halves(cell);
    put_cell_text(halves.first(EVENT_HALF), progs_and_args);
    put_cell_text(halves.subspan(EVENT_HALF), label);
}

}  // namespace

void decode_arr_events(const char* line_argument, EventCells& cells) {
    Cells<CHANNELS, POSITION_CELL> positions;
    decode_tokens<POSITION_CELL>(line_argument, positions);
    // Positions are checked against the lines actually listed: the next-Id file may disagree
    // with the list after a kill. Only the chosen lines are read, not the whole list per line.
    const int listed = get_event_count();
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        event_record ev{};
        init_event(&ev);
        ev.id = leading_int(positions[c].data());
        if (ev.id >= 0 && ev.id < listed && get_label_and_proc(&ev) >= 0) {
            put_event(cells[c], cell_text(ev.progs_and_args), cell_text(ev.label));
        } else {
            put_event(cells[c], NOT_AVAILABLE, NOT_AVAILABLE);
        }
    }
}

}  // namespace omu::sat
