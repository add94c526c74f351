// The texts of cell arrays, for tests: each cell must hold its terminator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "sat/cells.h"

namespace omu::test {

// Text up to the terminator, which must lie inside the cell.
inline std::string text_of(std::span<const char> cell) {
    const auto end = std::find(cell.begin(), cell.end(), '\0');
    EXPECT_NE(end, cell.end()) << "unterminated cell";
    return {cell.begin(), end};
}

template <std::size_t N, std::size_t W>
std::vector<std::string> texts(const sat::Cells<N, W>& cells) {
    std::vector<std::string> out;
    for (const auto& cell : cells) out.push_back(text_of(cell));
    return out;
}

}  // namespace omu::test
