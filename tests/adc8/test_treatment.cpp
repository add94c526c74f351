#include "adc8/treatment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "os/byte_functions.h"

using namespace omu;
using namespace omu::adc8;

namespace {

constexpr std::uint8_t UNTOUCHED = 0xAA;
constexpr std::size_t TREATED = 16;  // slots A and B

// One treatment as adc8 runs it: slot A (0x42) and B (0x44) fitted, slot C empty, no rope
// limits, a window of one reading, no jump test, the integer format, unless a test says
// otherwise. Every cell starts as 0xAA so that untouched bytes show; before each cycle the
// acquisition writes the raw readings into bytes 0..1 of the sixteen cells of slots A and B.
struct Cycle {
    local::Settings st{};
    local::FilterSettings filter{
        .length_half_rope = {}, .lungh_array_media = 1, .gap_salta_rotomedia = 0};
    local::Calibration cal{};
    TreatmentOptions options{.float_enabled = false, .debug = false};
    std::unique_ptr<Treatment> treatment;  // built at the first cycle, from the settings then
    std::array<int, TREATED> raw{};
    std::array<std::uint8_t, LOCAL_AREA_SIZE> cells{};

    Cycle() {
        st.modules_slaves = {0x42, 0x44, 0};
        cells.fill(UNTOUCHED);
    }
    void acquire() {
        for (std::size_t n = 0; n < TREATED; ++n) {
            cells[SLOT_SIZE * n] = static_cast<std::uint8_t>(raw[n] >> 8);
            cells[SLOT_SIZE * n + 1] = static_cast<std::uint8_t>(raw[n] & 0xFF);
        }
    }
    int run() {
        if (!treatment) treatment = std::make_unique<Treatment>(st, filter, cal, options);
        return treatment->treath_data(cells);
    }
    Slot cell(std::size_t n) const {
        Slot r{};
        std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(SLOT_SIZE * n), SLOT_SIZE,
                    r.begin());
        return r;
    }
    Slot feed(int v, std::size_t n = 0) {
        raw[n] = v;
        acquire();
        EXPECT_EQ(run(), 1);
        return cell(n);
    }
    // Mode 3 in the integer format publishes (v - 2048) x k1 rounded, which is v - 2048 for
    // v in 2..4094: the filters' output in counts.
    int reading(int v, std::size_t n = 0) { return slot_integer(feed(v, n)) + 2048; }
    void mode(int m, std::size_t n = 0) {
        st.channels_sl_operating_mode[n] = static_cast<std::uint8_t>(m);
    }
};

Slot integer_cell(int v) {
    return {signed_integer_to_byte_h(v), signed_integer_to_byte_l(v), UNTOUCHED, UNTOUCHED};
}

struct Record {
    int rif;
    int dev;
};
constexpr Record NONE{0, 0};

struct Conversion {
    const char* what;
    int mode;
    int raw;
    int factory;
    int user;
    Record record;  // of the table the mode uses
    int integer;
    std::uint32_t float_bits;
};

// The float bits are the single-precision results of the device's arithmetic, worked out
// operation by operation apart from the code under test.
const Conversion CONVERSIONS[] = {
    {"mode 0", 0, 3000, 0, 0, NONE, 0, 0x00000000},
    {"mode 1 at 4095 (10234.77 mV)", 1, 4095, 0, 0, NONE, 10235, 0x4123c19f},
    {"mode 1 negative, factory offset", 1, 1048, 12, 0, NONE, -4988, 0xc09f9cc7},
    {"mode 1 R 1000 D 10: 990 to 1000", 1, 2048, 990, 0, {1000, 10}, 1000, 0x3f800000},
    {"mode 1 user offset after the correction", 1, 2048, 990, 500, {1000, 10}, 1500, 0x3fc00000},
    {"mode 2", 2, 3048, 0, 0, NONE, 1000, 0x41200a01},
    {"mode 2 negative, both offsets", 2, 1048, -5, 7, NONE, -998, 0xc11fb816},
    {"mode 2 R 1000 D 10", 2, 2048, 990, 0, {1000, 10}, 1000, 0x41200000},
    {"mode 3", 3, 2548, 0, 0, NONE, 500, 0x3f000801},
    {"mode 3 both offsets", 3, 1548, 3, -2, NONE, -499, 0xbeff8cf0},
    {"mode 3 R 1000 D 10", 3, 2048, 990, 0, {1000, 10}, 1000, 0x3f800000},
    {"mode 3 R - D beyond 16 bits", 3, 2048, 990, 0, {32767, -32768}, 495, 0x3efd6fa6},
    {"y = -2.5 rounds to -3", 3, 2048, -5, 0, {1, -1}, -3, 0xbb23d70a},
    {"y = 2.5 rounds to 3", 3, 2048, 5, 0, {1, -1}, 3, 0x3b23d70a},
    // 8421119 + 0.5 is a tie in single precision, taken to the even 8421120.
    {"rounded in single precision", 3, 2048, 32767, 0, {257, 256}, 8421120, 0x4603947a},
    {"mode 4 at 4500", 4, 2048, 4500, 0, NONE, 1, 0x3f800000},
    {"mode 4 at 4499.9", 4, 2948, 0, 0, NONE, 0, 0x00000000},
    {"mode 4 at 4504.9", 4, 2949, 0, 0, NONE, 1, 0x3f800000},
    {"mode 5 at 940", 5, 2048, 940, 0, NONE, 65535, 0xbf800000},
    {"mode 5 at 950", 5, 2048, 950, 0, NONE, 950, 0x3f733333},
    {"mode 5 at 3000 mV", 5, 2648, 0, 0, NONE, 3000, 0x403ffee5},
    {"mode 5 at 5050", 5, 2048, 5050, 0, NONE, 5050, 0x40a1999a},
    {"mode 5 at 5051", 5, 2048, 5051, 0, NONE, 65535, 0xbf800000},
    {"mode 6 at 349", 6, 2048, 349, 0, NONE, 65535, 0xbf800000},
    {"mode 6 at 350", 6, 2048, 350, 0, NONE, 350, 0x40600000},
    {"mode 6 at 12 mA", 6, 3248, 0, 0, NONE, 1200, 0x41400c01},
    {"mode 6 at 2050", 6, 2048, 2050, 0, NONE, 2050, 0x41a40000},
    {"mode 6 at 2051", 6, 2048, 2051, 0, NONE, 65535, 0xbf800000},
    {"mode 7", 7, 2548, 0, 0, NONE, 123, 0x42f66d21},
    {"mode 7 takes no offsets", 7, 2548, 100, 100, NONE, 123, 0x42f66d21},
    {"mode 8", 8, 2548, 0, 0, NONE, 98, 0x42c36fc2},
    {"mode 9 negative", 9, 1548, 0, 0, NONE, -105, 0xc2d1a69f},
    {"mode 10", 10, 2548, 0, 0, NONE, 74, 0x42949fed},
    {"mode 10 corrected by adc8cvp", 10, 2548, 0, 0, {1000, 10}, 75, 0x4296203f},
    {"mode 11 publishes 0", 11, 3000, 0, 0, NONE, 0, 0x00000000},
    {"mode 255 publishes 0", 255, 3000, 0, 0, NONE, 0, 0x00000000},
};

local::NonLinearity& table_of(local::Calibration& cal, int mode) {
    if (mode == 1 || mode == 4 || mode == 5) return cal.vg;
    if (mode == 2 || mode == 6) return cal.cc;
    return cal.vp;
}

}  // namespace

TEST(Adc8Treatment, ConversionsInBothFormats) {
    std::size_t row = 0;
    for (const Conversion& k : CONVERSIONS) {
        for (const bool float_format : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (float_format ? ", float" : ", integer"));
            const std::size_t n = row % TREATED;  // each cell of slots A and B in its turn
            Cycle p;
            p.options.float_enabled = float_format;
            p.mode(k.mode, n);
            p.st.channels_sl_offset[n] = k.factory;
            p.st.channels_user_offset[n] = k.user;
            // The tables the mode does not use double the value, so a wrong choice shows.
            for (auto* t : {&p.cal.vg, &p.cal.vp, &p.cal.cc}) {
                t->rif[n] = 1000;
                t->dev[n] = 500;
            }
            table_of(p.cal, k.mode).rif[n] = k.record.rif;
            table_of(p.cal, k.mode).dev[n] = k.record.dev;

            const Slot got = p.feed(k.raw, n);
            EXPECT_EQ(got, float_format ? slot_from_native(k.float_bits) : integer_cell(k.integer));
            // The neighbours (mode 0) publish 0; slot C is left alone.
            EXPECT_EQ(slot_integer(p.cell((n + 1) % TREATED)), 0);
            EXPECT_TRUE(std::all_of(p.cells.begin() + 64, p.cells.end(),
                                    [](std::uint8_t b) { return b == UNTOUCHED; }));
        }
        ++row;
    }
}

TEST(Adc8Treatment, OutOfWindowValuesReadMinusOne) {
    EXPECT_EQ(slot_float(slot_from_native(0xbf800000)), -1.0F);
    EXPECT_EQ(integer_cell(65535), (Slot{0xFF, 0xFF, UNTOUCHED, UNTOUCHED}));
    EXPECT_EQ(integer_cell(-3), (Slot{0xFF, 0xFD, UNTOUCHED, UNTOUCHED}));
    EXPECT_FLOAT_EQ(slot_float(slot_from_native(0x4123c19f)), 10.23477F);
}

// N = 20: the first 20 readings pass unfiltered while the rope stays at 0, so the 21st meets
// either a restart (G >= 1) or, through the average, a rope jump.
TEST(Adc8Treatment, FillPhaseThenRestartOrRopeJump) {
    struct Case {
        const char* what;
        int gap;
        int reading;
        int published;
    };
    const Case cases[] = {
        {"G 50: far from the rope at 0, a restart", 50, 3000, 3000},
        {"G 50: within 50 of the rope at 0, averaged", 50, 10, 960},  // (10 + 1001..1019) / 20
        {"G 0: the rounded average", 0, 3000, 1110},                  // 1109.5, half away
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Cycle p;
        p.mode(3);
        p.filter.lungh_array_media = 20;
        p.filter.gap_salta_rotomedia = k.gap;
        for (int i = 0; i < 20; ++i) ASSERT_EQ(p.reading(1000 + i), 1000 + i) << i;
        EXPECT_EQ(p.reading(k.reading), k.published);
    }
}

// The jump test measures from the rope's position, not from the average.
TEST(Adc8Treatment, JumpTestAgainstRopePosition) {
    {
        SCOPED_TRACE("G 50, rope at 2000");
        for (const auto& [reading, published] : {std::pair{2051, 2051}, std::pair{2050, 2013}}) {
            Cycle p;
            p.mode(3);
            p.filter.lungh_array_media = 4;
            p.filter.gap_salta_rotomedia = 50;
            for (int i = 0; i < 5; ++i) p.reading(2000);  // filled, then restarted at 2000
            // 2051: a restart; 2050: (2050 + 3 x 2000) / 4 = 2012.5, rounded to 2013: a jump.
            EXPECT_EQ(p.reading(reading), published) << reading;
            // Refilled with 2051, or averaged: (2 x 2050 + 2 x 2000) / 4.
            EXPECT_EQ(p.reading(reading), reading == 2051 ? 2051 : 2025) << reading;
        }
    }
    {
        SCOPED_TRACE("G 5: the average at 2003 while the rope holds 2000");
        Cycle p;
        p.mode(3);
        p.filter = {.length_half_rope = {1000, 1000, 1000, 1000},
                    .lungh_array_media = 4,
                    .gap_salta_rotomedia = 5};
        for (int i = 0; i < 5; ++i) p.reading(2000);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.reading(2003), 2000);
        // 7 from the rope: a restart at 2007 (from the average, 4: averaged to 2004).
        EXPECT_EQ(p.reading(2007), 2007);
        EXPECT_EQ(p.reading(2007), 2007);
    }
}

namespace {

struct RopeCase {
    const char* what;
    std::array<int, 4> limits;  // L0..L3
    std::vector<int> in;
    std::vector<int> out;
};

// Readings one after the other.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// n readings of v.
std::vector<int> times(std::size_t n, int v) {
    return std::vector<int>(n, v);
}

const std::vector<int> AT_2000 = {2000, 2000};  // filled, then the rope jumps from 0 to 2000

}  // namespace

// Window of one reading, so that the average is the reading itself.
TEST(Adc8Treatment, RopeCounters) {
    const std::array<int, 4> L1_300 = {1000, 300, 1000, 1000};
    const RopeCase cases[] = {
        {"L1 300: one count up on the 301st cycle", L1_300, AT_2000 + times(301, 2001),
         AT_2000 + times(300, 2000) + times(1, 2001)},
        {"L1 300: back at the rope in between, f0 rises and f1 keeps", L1_300,
         AT_2000 + times(150, 2001) + times(10, 2000) + times(151, 2001),
         AT_2000 + times(310, 2000) + times(1, 2001)},
        {"L0 5: f0 beyond L0 clears f1 too",
         {5, 300, 1000, 1000},
         AT_2000 + times(150, 2001) + times(6, 2000) + times(301, 2001),
         AT_2000 + times(456, 2000) + times(1, 2001)},
        {"L1 2: one count down",
         {1000, 2, 1000, 1000},
         AT_2000 + times(3, 1999),
         AT_2000 + times(2, 2000) + times(1, 1999)},
        {"L2 2: two counts up",
         {1000, 1000, 2, 1000},
         AT_2000 + times(3, 2002),
         AT_2000 + times(2, 2000) + times(1, 2002)},
        {"L3 1: three counts down",
         {1000, 1000, 1000, 1},
         AT_2000 + times(2, 1997),
         AT_2000 + times(1, 2000) + times(1, 1997)},
        {"L1 2 and L2 2: +2 moves by one, the first rule wins",
         {1000, 2, 2, 1000},
         AT_2000 + times(3, 2002) + times(1, 2002),
         AT_2000 + times(2, 2000) + times(2, 2001)},
        {"all limits 0: +3 moves by one each cycle",
         {0, 0, 0, 0},
         AT_2000 + times(4, 2003),
         AT_2000 + std::vector<int>{2001, 2002, 2003, 2003}},
        {"a jump of 4 at once, clearing the counters",
         {1000, 2, 1000, 1000},
         AT_2000 + times(2, 2001) + times(1, 2004) + times(3, 2005) + times(1, 1996),
         AT_2000 + times(2, 2000) + times(1, 2004) + times(2, 2004) + times(1, 2005) +
             times(1, 1996)},
    };
    for (const RopeCase& k : cases) {
        SCOPED_TRACE(k.what);
        Cycle p;
        p.mode(3);
        p.filter.length_half_rope = k.limits;
        std::vector<int> got;
        for (const int v : k.in) got.push_back(p.reading(v));
        EXPECT_EQ(got, k.out);
    }
}

// The cells of the channels after a rejected reading keep their bytes, and nothing is
// treated further; the message comes with or without --debug.
TEST(Adc8Treatment, OutOfRangeReading) {
    for (const int bad : {4096, 0xFFFF}) {
        for (const std::size_t at : {std::size_t{3}, std::size_t{12}}) {
            SCOPED_TRACE("raw " + std::to_string(bad) + " at " + std::to_string(at));
            Cycle p;
            for (std::size_t n = 0; n < TREATED; ++n) {
                p.mode(3, n);
                p.raw[n] = 2048 + 100 * static_cast<int>(n);
            }
            p.raw[at] = bad;
            p.acquire();
            const auto before = p.cells;
            testing::internal::CaptureStdout();
            EXPECT_EQ(p.run(), 0);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), " fuori range; ");
            for (std::size_t n = 0; n < at; ++n)
                EXPECT_EQ(slot_integer(p.cell(n)), 100 * static_cast<int>(n)) << n;
            EXPECT_TRUE(std::ranges::equal(std::span(p.cells).subspan(SLOT_SIZE * at),
                                           std::span(before).subspan(SLOT_SIZE * at)));

            // A good reading is treated again in the next cycle.
            p.raw[at] = 2100;
            p.acquire();
            EXPECT_EQ(p.run(), 1);
            EXPECT_EQ(slot_integer(p.cell(at)), 52);
        }
    }
}

// Slots with hardware id 0 are skipped, and slot C (no converter) always is: its cells, never
// refreshed, cannot hold back the others.
TEST(Adc8Treatment, SlotsByHardwareId) {
    struct Case {
        std::array<std::uint8_t, 3> ids;
        std::array<bool, 3> treated;
    };
    const Case cases[] = {
        {{0x42, 0x44, 0}, {true, true, false}},  {{0, 0x44, 0}, {false, true, false}},
        {{0x42, 0, 0x42}, {true, false, false}}, {{0xFF, 0x44, 0x44}, {true, true, false}},
        {{0, 0, 0xFF}, {false, false, false}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{k.ids[0]} << " " << int{k.ids[1]} << " " << int{k.ids[2]});
        Cycle p;
        p.st.modules_slaves = k.ids;
        for (std::size_t n = 0; n < TREATED; ++n) p.mode(1, n);
        p.acquire();
        // Skipped slots would be rejected: their raw bytes are out of range.
        const auto slot = [](auto& cells, std::size_t s) {
            return std::span(cells).subspan(32 * s, 32);
        };
        for (std::size_t s = 0; s < 3; ++s)
            if (!k.treated[s]) std::ranges::fill(slot(p.cells, s), UNTOUCHED);
        const auto before = p.cells;
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.run(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (std::size_t s = 0; s < 3; ++s)
            EXPECT_EQ(std::ranges::equal(slot(p.cells, s), slot(before, s)), !k.treated[s])
                << "slot " << s;
    }
}

// A slot that no read refreshed in the cycle is skipped: its cells stay as published (bytes that
// would be out of range as a raw reading), its window and rope do not move, and the other slot
// is treated. Afterwards it goes on as if the cycle had not been.
TEST(Adc8Treatment, ASlotNotRefreshedKeepsItsCellsAndItsFilter) {
    Cycle skipping;
    Cycle reference;
    for (Cycle* c : {&skipping, &reference}) {
        c->filter.lungh_array_media = 4;
        c->mode(3, 0);
        c->mode(3, 8);
    }
    const int readings[] = {2100, 2150, 2300, 2450, 2500, 2520, 2700, 2710};
    for (std::size_t i = 0; i < std::size(readings); ++i) {
        if (i == 3 || i == 6) {
            skipping.raw[0] = 3000 + static_cast<int>(i);
            skipping.raw[8] = 0xFFFF;
            skipping.acquire();
            const auto before = skipping.cells;
            EXPECT_EQ(skipping.treatment->treath_data(skipping.cells, {true, false, false}), 1);
            EXPECT_TRUE(std::equal(before.begin() + 32, before.end(), skipping.cells.begin() + 32));
            EXPECT_FALSE(std::equal(before.begin(), before.begin() + 4, skipping.cells.begin()))
                << "slot A is treated";
            // Slot B's cell holds its published value again, as the acquisition leaves it.
            std::copy(before.begin() + 32, before.begin() + 64, skipping.cells.begin() + 32);
        }
        EXPECT_EQ(skipping.reading(readings[i], 8), reference.reading(readings[i], 8)) << i;
    }
}

// The prints of slot A channel 0, in order: fill, restart, averages with the rope step, a rope
// jump, a rejected reading. Slot A channel 1 and slot B are treated silently.
TEST(Adc8Treatment, DebugPrintsOfSlotAChannel0) {
    Cycle p;
    p.options.debug = true;
    p.filter = {.length_half_rope = {1000, 5, 1000, 1000},
                .lungh_array_media = 2,
                .gap_salta_rotomedia = 50};
    for (const std::size_t n : {0U, 1U, 8U}) p.mode(3, n);
    testing::internal::CaptureStdout();
    for (const int v : {1000, 1002, 1001, 1003, 1008}) {
        p.raw = {};
        p.raw[0] = p.raw[1] = p.raw[8] = v;
        p.acquire();
        EXPECT_EQ(p.run(), 1);
    }
    p.raw[0] = 4096;
    p.acquire();
    EXPECT_EQ(p.run(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " 0 0 raw:1000.0 fune;1000.0;\n"
              " 0 0 raw:1002.0 fune;1002.0;\n"
              " 0 0 raw:1001.0     gap; val;1001.000000 fune;1001.0;\n"
              " 0 0 raw:1003.0 med;1002.000000; round;1002.0; oav;1001.0;  f0;  0; f1;  1; "
              "f2;  0; f3;  0; fune;1001.0;\n"
              " 0 0 raw:1008.0 med;1005.500000; round;1006.0; oav;1001.0;  f0;  0; f1;  0; "
              "f2;  0; f3;  0; fune;1006.0;\n"
              " 0 0 raw:4096.0  fuori range; ");
}

TEST(Adc8Treatment, ClearStartsTheFillPhaseAgain) {
    Cycle p;
    p.mode(3);
    p.filter.lungh_array_media = 3;
    for (const int v : {1000, 1000, 1000, 1000}) p.reading(v);
    EXPECT_EQ(p.reading(1030), 1010);  // (1030 + 1000 + 1000) / 3
    p.treatment->clear();
    // Filling again, and then the rope jumps from 0 (from 1010 it would step to 1011).
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.reading(1012), 1012) << i;
}

namespace {

// The window as the device keeps it: floats, added up in index order on every reading.
class SummedWindow {
  public:
    explicit SummedWindow(int length) : length_(length) {}
    void store(float x) {
        array_valori_[static_cast<std::size_t>(pos_)] = x;
        pos_ = pos_ < length_ - 1 ? pos_ + 1 : 0;
        if (contatore_ < length_) ++contatore_;
    }
    void refill(float x) {
        std::fill_n(array_valori_.begin(), length_, x);
        pos_ = 0;
    }
    bool filling() const { return contatore_ < length_; }
    float average() const {
        float sum = 0.0F;
        for (int i = 0; i < length_; ++i) sum += array_valori_[static_cast<std::size_t>(i)];
        return sum / static_cast<float>(length_);
    }
    const std::array<float, local::WINDOW_MAX>& entries() const { return array_valori_; }

  private:
    std::array<float, local::WINDOW_MAX> array_valori_{};
    int length_;
    int pos_ = 0;
    int contatore_ = 0;
};

// The smoothing of one channel as the device does it, in single precision, on the summed
// window.
struct ReferenceChannel {
    SummedWindow window;
    float old_adc_value = 0.0F;
    int f0 = 0, f1 = 0, f2 = 0, f3 = 0;

    float step(float x, int gap, const std::array<int, 4>& L) {
        if (window.filling()) {
            window.store(x);
            return x;
        }
        if (gap >= 1 && (x - old_adc_value > static_cast<float>(gap) ||
                         x - old_adc_value < static_cast<float>(-gap))) {
            window.refill(x);
            f0 = f1 = f2 = f3 = 0;
            old_adc_value = x;
            return x;
        }
        window.store(x);
        const float u = std::trunc(window.average() + 0.5F);
        switch (static_cast<int>(u - old_adc_value)) {
            case 0:
                ++f0;
                break;
            case 1:
                ++f1;
                break;
            case 2:
                ++f1, ++f2;
                break;
            case 3:
                ++f1, ++f2, ++f3;
                break;
            case -1:
                --f1;
                break;
            case -2:
                --f1, --f2;
                break;
            case -3:
                --f1, --f2, --f3;
                break;
            default:
                old_adc_value = u;
                f0 = f1 = f2 = f3 = 0;
                return old_adc_value;
        }
        bool rule = true;
        if (f0 > L[0]) {
        } else if (f1 > L[1]) {
            old_adc_value += 1;
        } else if (f1 < -L[1]) {
            old_adc_value -= 1;
        } else if (f2 > L[2]) {
            old_adc_value += 2;
        } else if (f2 < -L[2]) {
            old_adc_value -= 2;
        } else if (f3 > L[3]) {
            old_adc_value += 3;
        } else if (f3 < -L[3]) {
            old_adc_value -= 3;
        } else {
            rule = false;
        }
        if (rule) f0 = f1 = f2 = f3 = 0;
        return old_adc_value;
    }
};

// Random walks of whole counts: small steps for the rope, jumps anywhere, stretches at the
// ends of the scale.
class Walk {
  public:
    Walk(std::uint32_t seed, int low, int high) : rng_(seed), low_(low), high_(high) {
        v_ = std::uniform_int_distribution<int>(low, high)(rng_);
    }
    int next() {
        const int p = std::uniform_int_distribution<int>(0, 999)(rng_);
        if (p < 4)
            v_ = std::uniform_int_distribution<int>(low_, high_)(rng_);
        else if (p < 6)
            v_ = p == 4 ? high_ : low_;
        else if (p < 700)
            v_ = std::clamp(v_ + std::uniform_int_distribution<int>(-4, 4)(rng_), low_, high_);
        return v_;
    }

  private:
    std::mt19937 rng_;
    int low_, high_, v_;
};

}  // namespace

// The running integer sum gives the bits of the float sum in index order, over long random
// sequences with restarts, for short and full windows, full scale included.
TEST(Adc8AverageWindow, RunningSumIsBitIdenticalToTheSummedWindow) {
    std::mt19937 rng(20261213);
    std::vector<int> lengths = {1, 2, 3, 7, 20, 255, 1000, 1023, 1024};
    for (int i = 0; i < 5; ++i) lengths.push_back(std::uniform_int_distribution<int>(1, 1024)(rng));
    for (const int length : lengths) {
        SCOPED_TRACE("N " + std::to_string(length));
        AverageWindow fast;
        fast.clear(length);
        SummedWindow reference(length);
        Walk walk(static_cast<std::uint32_t>(rng()), 0, 4095);
        std::uniform_int_distribution<int> restart(0, 499);
        const int readings = 3 * length + 2000;
        for (int i = 0; i < readings; ++i) {
            const int x = walk.next();
            if (!fast.filling() && restart(rng) == 0) {
                fast.refill(x);
                reference.refill(static_cast<float>(x));
            } else {
                fast.store(x);
                reference.store(static_cast<float>(x));
            }
            ASSERT_EQ(fast.filling(), reference.filling()) << i;
            if (fast.filling()) continue;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.average()),
                      std::bit_cast<std::uint32_t>(reference.average()))
                << "reading " << i;
        }
        const auto entries = fast.entries();
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < entries.size(); ++i)
            ASSERT_EQ(static_cast<float>(entries[i]), reference.entries()[i]) << i;
    }
}

// The whole treatment against the device's smoothing on the summed window: sixteen channels of
// random walks, for several N, G and rope limits, cycle by cycle.
TEST(Adc8Treatment, MatchesTheSummedWindowTreatment) {
    struct Config {
        int length;
        int gap;
        std::array<int, 4> limits;
    };
    const Config configs[] = {
        {1, 0, {0, 0, 0, 0}},      {2, 3, {1, 1, 1, 1}},      {20, 50, {10, 5, 3, 2}},
        {20, 0, {2, 8, 4, 2}},     {255, 6, {30, 20, 10, 5}}, {1000, 12, {3, 40, 20, 10}},
        {1024, 0, {100, 3, 2, 1}}, {1024, 400, {0, 2, 2, 2}},
    };
    std::uint32_t seed = 7;
    for (const Config& k : configs) {
        SCOPED_TRACE(testing::Message() << "N " << k.length << " G " << k.gap);
        Cycle p;
        p.filter = {.length_half_rope = k.limits,
                    .lungh_array_media = k.length,
                    .gap_salta_rotomedia = k.gap};
        std::vector<ReferenceChannel> reference;
        std::vector<Walk> walks;
        for (std::size_t n = 0; n < TREATED; ++n) {
            p.mode(3, n);
            reference.push_back({SummedWindow(k.length)});
            walks.emplace_back(seed++, 10, 4090);  // where mode 3 shows the counts exactly
        }
        const int cycles = 2 * k.length + 1500;
        for (int i = 0; i < cycles; ++i) {
            for (std::size_t n = 0; n < TREATED; ++n) p.raw[n] = walks[n].next();
            p.acquire();
            ASSERT_EQ(p.run(), 1);
            for (std::size_t n = 0; n < TREATED; ++n) {
                const float v = reference[n].step(static_cast<float>(p.raw[n]), k.gap, k.limits);
                ASSERT_EQ(slot_integer(p.cell(n)) + 2048, static_cast<int>(v))
                    << "cycle " << i << " channel " << n;
            }
        }
    }
}
