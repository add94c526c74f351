// Token lists: the form in which a satellite page's request carries several values, each token
// followed by a "?" ("1?0?3?"; the last "?" may be missing). The parsers turn one request
// argument into the cell array the configuration-file writers take. Also the time-unit codes
// of the relay delays and timers.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "sat/cells.h"

namespace omu::sat {

// Clears every cell, then fills cell after cell with the next token. A token longer than a
// cell holds is cut (the rest of it, up to its "?", is dropped); once the list ends the
// remaining cells stay empty and tokens beyond the last cell are ignored. A null argument (a
// request without it) is an empty list.
template <std::size_t Width>
void decode_tokens(const char* line_argument, std::span<std::array<char, Width>> cells) {
    static_assert(Width > 0);
    for (auto& cell : cells) cell.fill('\0');
    std::string_view rest = line_argument != nullptr ? line_argument : "";
    for (auto& cell : cells) {
        if (rest.empty()) break;
        const std::size_t end = std::min(rest.find('?'), rest.size());
        const std::string_view token = rest.substr(0, std::min(end, Width - 1));
        std::copy(token.begin(), token.end(), cell.begin());
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

void decode_details(const char* line_argument, DetailsCells& cells);
void decode_offset(const char* line_argument, TableCells& cells);  // mode by mode
void decode_cal(const char* line_argument, TableCells& cells);     // mode by mode
void decode_cal_ref(const char* line_argument, CalRefCells& cells);
void decode_rotomedia(const char* line_argument, RotomediaCells& cells);
void decode_fune(const char* line_argument, FuneCells& cells);
void decode_modes(const char* line_argument, ChannelNumCells& cells);
void decode_labels(const char* line_argument, LabelCells& cells);
void decode_ch_disabled(const char* line_argument, ChannelNumCells& cells);
// Delays and timers; the relay page sends the daughter-board versions in the same form.
void decode_arr_events_4car(const char* line_argument, ChannelNumCells& cells);
void decode_arr_events_4car(const char* line_argument, VersionCells& cells);
void decode_arr_events_2car(const char* line_argument, ChannelFlagCells& cells);

// Eight event positions (lines of the event list, counted from 0) resolved to the events'
// program-and-arguments text (first half of each channel's cell) and label (second half).
// "N.A." in both halves for a position that is not a line of the list, and for every channel
// when there is no list. Reads the event list: only programs linked with libevents call it.
void decode_arr_events(const char* line_argument, EventCells& cells);

// Time-unit codes of the relay delays and timers: 0 msec, 1 sec, 2 min, 3 hour. Any other code
// counts as seconds, in its text and in its length, as the relay logic takes it.
const char* sat_timeunit_to_string(int code);
std::chrono::milliseconds sat_timeunit_duration(int code);

}  // namespace omu::sat
