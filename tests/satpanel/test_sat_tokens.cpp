// Token lists of the satellite pages into cell arrays, event choices into event texts, and the
// time-unit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cell_texts.h"
#include "device/events.h"
#include "satpanel/tokens.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sat;
using omu::test::text_of;
using omu::test::texts;

namespace {

// Cells full of garbage, as a reused global array would be.
template <std::size_t N, std::size_t W>
Cells<N, W> dirty() {
    Cells<N, W> cells;
    for (auto& cell : cells) cell.fill('x');
    return cells;
}

std::vector<std::string> padded(std::vector<std::string> first, std::size_t n) {
    first.resize(n);
    return first;
}

std::string token_list(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += std::to_string(i) + '?';
    return list;
}

struct Case {
    const char* list;
    std::vector<std::string> cells;  // the first cells; the others empty
};

TEST(TokenLists, NumberCells) {
    const std::vector<Case> cases = {
        {"5?7", {"5", "7"}},
        {"12345", {"123"}},
        {"1?0?3?", {"1", "0", "3"}},
        {"??5?", {"", "", "5"}},
        {"", {}},
        {nullptr, {}},
        {"?", {}},
        {"123?456", {"123", "456"}},
        {"12345?6?7890123?8", {"123", "6", "789", "8"}},
        {"-12?abc? 4 ?", {"-12", "abc", " 4 "}},
        {"1?2?3?4?5?6?7?8?9?10?", {"1", "2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const auto& c : cases) {
        auto cells = dirty<CHANNELS, NUM_CELL>();
        decode_modes(c.list, cells);
        EXPECT_EQ(texts(cells), padded(c.cells, CHANNELS)) << (c.list ? c.list : "null");
    }
}

TEST(TokenLists, FlagCells) {
    const std::vector<Case> cases = {
        {"1?0?12?3", {"1", "0", "1", "3"}},
        {"10?", {"1"}},
        {"??1", {"", "", "1"}},
    };
    for (const auto& c : cases) {
        auto cells = dirty<CHANNELS, FLAG_CELL>();
        decode_arr_events_2car(c.list, cells);
        EXPECT_EQ(texts(cells), padded(c.cells, CHANNELS)) << c.list;
    }
}

TEST(TokenLists, LabelCells) {
    const std::string longest(39, 'a');
    const std::string list = "S1 - CH1?" + longest + "?" + longest + "b?" + longest + "cdef?x";
    auto cells = dirty<CHANNELS, LABEL_CELL>();
    decode_labels(list.c_str(), cells);
    EXPECT_EQ(texts(cells), padded({"S1 - CH1", longest, longest, longest, "x"}, CHANNELS));
}

// Every parser fills exactly its own array, cell after cell (the tables mode by mode), each
// cell cut to its width.
template <std::size_t N, std::size_t W>
void expect_fills_all(void (*parse)(const char*, Cells<N, W>&), const char* name) {
    const std::string list = token_list(60);
    auto cells = dirty<N, W>();
    parse(list.c_str(), cells);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < N; ++i) expected.push_back(std::to_string(i).substr(0, W - 1));
    EXPECT_EQ(texts(cells), expected) << name;
}

TEST(TokenLists, EachParserFillsItsArray) {
    expect_fills_all(decode_details, "details");
    expect_fills_all(decode_offset, "offset");
    expect_fills_all(decode_cal, "cal");
    expect_fills_all(decode_cal_ref, "cal_ref");
    expect_fills_all(decode_rotomedia, "rotomedia");
    expect_fills_all(decode_fune, "fune");
    expect_fills_all(decode_modes, "modes");
    expect_fills_all(decode_labels, "labels");
    expect_fills_all(decode_ch_disabled, "ch_disabled");
    expect_fills_all<CHANNELS, NUM_CELL>(decode_arr_events_4car, "4car");
    expect_fills_all<3, NUM_CELL>(decode_arr_events_4car, "4car versions");
    expect_fills_all(decode_arr_events_2car, "2car");

    TableCells table;
    decode_offset(token_list(48).c_str(), table);
    EXPECT_STREQ(table[table_cell(1, 0)].data(), "16");
    EXPECT_STREQ(table[table_cell(2, 15)].data(), "47");
}

TEST(TokenLists, OversizedRequests) {
    const std::string many = token_list(10000);
    auto numbers = dirty<CHANNELS, NUM_CELL>();
    decode_modes(many.c_str(), numbers);
    EXPECT_EQ(texts(numbers), padded({"0", "1", "2", "3", "4", "5", "6", "7"}, CHANNELS));

    const std::string huge(5000, '9');
    decode_modes((huge + "?7?" + huge).c_str(), numbers);
    EXPECT_EQ(texts(numbers), padded({"999", "7", "999"}, CHANNELS));

    auto labels = dirty<CHANNELS, LABEL_CELL>();
    decode_labels(huge.c_str(), labels);  // no "?" at all
    EXPECT_EQ(texts(labels), padded({std::string(39, '9')}, CHANNELS));
}

TEST(TimeUnits, TextAndLength) {
    using namespace std::chrono_literals;
    const std::vector<std::tuple<int, const char*, std::chrono::milliseconds>> cases = {
        {0, "msec", 1ms},   {1, "sec", 1s},       {2, "min", 60s},
        {3, "hour", 3600s}, {4, "sec", 1s},       {9, "sec", 1s},
        {-1, "sec", 1s},    {INT_MIN, "sec", 1s}, {INT_MAX, "sec", 1s},
    };
    for (const auto& [code, text, length] : cases) {
        EXPECT_STREQ(sat_timeunit_to_string(code), text) << code;
        EXPECT_EQ(sat_timeunit_duration(code), length) << code;
    }
}

// decode_arr_events against event lists in a private directory.
class EventChoices : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = dir_.file("events");
        next_ = dir_.file("events_next_id");
        event_list_filename = list_.c_str();
        next_id_filename = next_.c_str();
        write_list(
            "0,server.out,REG1,0,1,server.out_REG1\n"
            "1,drv -e p 1,AL,1,1,Alarm 1\n"
            "2,plugin,P,2,1,plugin_P\n",
            "3");
    }

    void write_list(const std::string& lines, const std::string& next_id) const {
        dir_.write("events", lines);
        dir_.write("events_next_id", next_id);
    }

    using Texts = std::pair<std::string, std::string>;  // PROC_ARGS, LABEL

    // The two halves of each channel's cell; both must be terminated.
    std::vector<Texts> decode(const char* list) {
        for (auto& cell : cells_) cell.fill('x');
        decode_arr_events(list, cells_);
        std::vector<Texts> out;
        for (const auto& cell : cells_) {
            const std::span<const char> halves(cell);
            out.emplace_back(text_of(halves.first(EVENT_HALF)),
                             text_of(halves.subspan(EVENT_HALF)));
        }
        return out;
    }

    const Texts reg1{"server.out", "REG1"};
    const Texts al{"drv -e p 1", "AL"};
    const Texts p{"plugin", "P"};
    const Texts na{"N.A.", "N.A."};

    test::TempDir dir_;
    std::string list_;
    std::string next_;
    EventCells cells_{};
};

TEST_F(EventChoices, PositionsInsideTheList) {
    // Missing tokens are empty, and an empty position is line 0, as any non-numeric one.
    EXPECT_EQ(decode("2?0?1?2"), (std::vector{p, reg1, al, p, reg1, reg1, reg1, reg1}));
}

TEST_F(EventChoices, PositionsOutsideTheListAreNotAvailable) {
    // -1, n, beyond the list, cut to five characters; then the leading-integer rule.
    EXPECT_EQ(decode("-1?3?99999?123456?abc? 1?1x?-0?"),
              (std::vector{na, na, na, na, reg1, al, al, reg1}));
}

TEST_F(EventChoices, ListedLinesCountNotTheNextIdFile) {
    const std::string lines = "0,a,b,0,1,a_b\n1,c,d,1,1,c_d\n";
    const Texts ab{"a", "b"};
    const Texts cd{"c", "d"};
    // A next Id beyond the list, one behind it (a writer killed after its line), or none.
    for (const char* next_id : {"1000", "1", ""}) {
        write_list(lines, next_id);
        if (*next_id == '\0') std::filesystem::remove(next_);
        EXPECT_EQ(decode("2?1?0?5?0?0?0?0?"), (std::vector{na, cd, ab, na, ab, ab, ab, ab}))
            << next_id;
    }
    // An unterminated last line is no event.
    write_list("0,a,b,0,1,a_b\n1,c,d", "2");
    EXPECT_EQ(decode("1?0?0?0?0?0?0?0?"), (std::vector{na, ab, ab, ab, ab, ab, ab, ab}));
}

TEST_F(EventChoices, NoListIsNotAvailableEverywhere) {
    const std::vector<Texts> none(CHANNELS, na);
    write_list("", "0");
    EXPECT_EQ(decode("0?0?0?0?0?0?0?0?"), none);
    std::filesystem::remove(list_);
    EXPECT_EQ(decode("0?1?2?0?1?2?0?1?"), none);
    EXPECT_EQ(decode(nullptr), none);
}

TEST_F(EventChoices, LongEventTextsStayInTheirHalves) {
    const std::string program(1500, 'p');
    const std::string label(1500, 'l');
    write_list("0," + program + "," + label + ",0,1,m\n", "1");
    const Texts cut{program.substr(0, 1023), label.substr(0, 1023)};
    EXPECT_EQ(decode("0?1"), (std::vector{cut, na, cut, cut, cut, cut, cut, cut}));
}

}  // namespace
