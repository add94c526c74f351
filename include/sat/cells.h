// Cell arrays: the form in which the satellite pages hand values to the configuration-file
// writers and receive them from its readers. Fixed-width text cells, terminator included, that
// hold decimal numbers or strings.
#pragma once

#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "os/files.h"

namespace omu::sat {

template <std::size_t N, std::size_t Width>
using Cells = std::array<std::array<char, Width>, N>;

inline constexpr std::size_t NUM_CELL = 4;       // a number 0..999 or a byte
inline constexpr std::size_t FLAG_CELL = 2;      // a flag or a time-unit code
inline constexpr std::size_t LABEL_CELL = 40;    // a channel label (39 characters)
inline constexpr std::size_t EVENT_CELL = 2048;  // per channel: PROC_ARGS, then LABEL
inline constexpr std::size_t EVENT_HALF = 1024;  // each of the two event texts
inline constexpr std::size_t TABLE_CELLS = 16;   // one mode's offset or calibration table
inline constexpr std::size_t TABLE_MODES = 3;    // modes 1..3
inline constexpr std::size_t CHANNELS = 8;       // of every satellite

using DetailsCells = Cells<17, NUM_CELL>;  // array_details: information record bytes 0..16
// array_offset, array_cal: mode m (0..2), element e at cell 16 m + e, filled row by row.
using TableCells = Cells<TABLE_MODES * TABLE_CELLS, NUM_CELL>;
using CalRefCells = Cells<6, NUM_CELL>;               // array_cal_ref
using RotomediaCells = Cells<4, NUM_CELL>;            // array_rotomedia
using FuneCells = Cells<8, NUM_CELL>;                 // array_fune
using ChannelNumCells = Cells<CHANNELS, NUM_CELL>;    // modes, PT100 disable flags, delays, timers
using ChannelFlagCells = Cells<CHANNELS, FLAG_CELL>;  // RELE_ flags and the _UT codes
using LabelCells = Cells<CHANNELS, LABEL_CELL>;       // array_labels
using VersionCells = Cells<3, NUM_CELL>;              // array_db_fw, array_db_hw
using EventCells = Cells<CHANNELS, EVENT_CELL>;       // array_event_att, array_event_disatt

constexpr std::size_t table_cell(std::size_t mode, std::size_t element) {
    return TABLE_CELLS * mode + element;
}

// The text of a cell, up to its terminator (or the cell's end).
inline std::string_view cell_text(std::span<const char> cell) {
    return {cell.data(), ::strnlen(cell.data(), cell.size())};
}

// The number a cell holds, by the leading-integer rule (atoi's value).
inline int cell_number(std::span<const char> cell) {
    return leading_int(std::string(cell_text(cell)));
}

// Puts a text into a cell, cut to what the cell holds before its terminator.
inline void put_cell_text(std::span<char> cell, std::string_view text) {
    const std::size_t n = std::min(text.size(), cell.size() - 1);
    std::copy_n(text.data(), n, cell.data());
    cell[n] = '\0';
}

// The numbers of cells, each by the leading-integer rule.
template <std::size_t N, std::size_t W>
std::array<int, N> cell_numbers(std::span<const std::array<char, W>, N> cells) {
    std::array<int, N> v{};
    std::transform(cells.begin(), cells.end(), v.begin(),
                   [](const std::array<char, W>& c) { return cell_number(c); });
    return v;
}
template <std::size_t N, std::size_t W>
std::array<int, N> cell_numbers(const Cells<N, W>& cells) {
    return cell_numbers(std::span<const std::array<char, W>, N>(cells));
}

// A number into a cell in decimal, cut like any text when it does not fit.
inline void put_cell_number(std::span<char> cell, int v) {
    std::array<char, 12> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), v).ptr;
    put_cell_text(cell, {digits.data(), end});
}

template <std::size_t N, std::size_t W>
void put_cell_numbers(Cells<N, W>& cells, const std::array<int, N>& v) {
    for (std::size_t i = 0; i < N; ++i) put_cell_number(cells[i], v[i]);
}

}  // namespace omu::sat
