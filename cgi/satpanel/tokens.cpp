// The token-list parsers of the satellite pages and the time-unit codes.
#include "satpanel/tokens.h"

#include <cstddef>

namespace omu::sat {

namespace {

// Width is passed explicitly because it cannot be deduced through the conversion from a cell array
// to the span that decode_tokens takes.
template <std::size_t N, std::size_t Width>
void decode(const char* line_argument, Cells<N, Width>& cells) {
    decode_tokens<Width>(line_argument, cells);
}

struct TimeUnit {
    const char* text;
    std::chrono::milliseconds length;
};

// The position in this table is the code itself, so the order of the entries must not change.
constexpr std::array<TimeUnit, 4> time_units{{
    {"msec", std::chrono::milliseconds(1)},
    {"sec", std::chrono::seconds(1)},
    {"min", std::chrono::minutes(1)},
    {"hour", std::chrono::hours(1)},
}};
// Index of the entry used for unknown codes; it must follow that entry if the table is reordered.
constexpr std::size_t SECONDS = 1;

const TimeUnit& time_unit(int code) {
    // The sign is tested first, since a negative code would turn into a huge unsigned number. Code
    // 2 gives min; -1 and 4 both give sec.
    const bool known = code >= 0 && static_cast<unsigned int>(code) < time_units.size();
    return time_units[known ? static_cast<std::size_t>(code) : SECONDS];
}

}  // namespace

void decode_details(const char* line_argument, DetailsCells& cells) {
    decode(line_argument, cells);
}
void decode_offset(const char* line_argument, TableCells& cells) {
    decode(line_argument, cells);
}
void decode_cal(const char* line_argument, TableCells& cells) {
    decode(line_argument, cells);
}
void decode_cal_ref(const char* line_argument, CalRefCells& cells) {
    decode(line_argument, cells);
}
void decode_rotomedia(const char* line_argument, RotomediaCells& cells) {
    decode(line_argument, cells);
}
void decode_fune(const char* line_argument, FuneCells& cells) {
    decode(line_argument, cells);
}
void decode_modes(const char* line_argument, ChannelNumCells& cells) {
    decode(line_argument, cells);
}
void decode_labels(const char* line_argument, LabelCells& cells) {
    decode(line_argument, cells);
}
void decode_ch_disabled(const char* line_argument, ChannelNumCells& cells) {
    decode(line_argument, cells);
}
void decode_arr_events_4car(const char* line_argument, ChannelNumCells& cells) {
    decode(line_argument, cells);
}
// The type of the cell array picks between this overload and the one above; the parsing is the
// same.
void decode_arr_events_4car(const char* line_argument, VersionCells& cells) {
    decode(line_argument, cells);
}
void decode_arr_events_2car(const char* line_argument, ChannelFlagCells& cells) {
    decode(line_argument, cells);
}

// The result points to a string literal, valid for the whole run and not to be freed.
const char* sat_timeunit_to_string(int code) {
    return time_unit(code).text;
}

std::chrono::milliseconds sat_timeunit_duration(int code) {
    return time_unit(code).length;
}

}  // namespace omu::sat
