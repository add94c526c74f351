#include "sat/treatment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace omu;
using namespace omu::sat;

namespace {

constexpr std::uint8_t UNTOUCHED = 0xAA;

// The treatment of a device with one analog satellite in slot 0 (address 1, one sample per
// value, no rope, no averaging) unless a test installs more; every value slot starts as 0xAA
// so that untouched bytes show.
struct Pass {
    Settings st{};
    Treatment treatment;
    SatData raw{};
    ModuleData out{};
    Measured measured{};
    int temp = 0;
    bool loaded = false;

    explicit Pass(TreatmentOptions options = {}) : treatment(options) {
        measured.fill(true);
        for (auto& m : out) m.fill(UNTOUCHED);
        install(0, TYPE_AI);
    }
    void install(std::size_t s, int type, std::uint8_t address = 0) {
        st.modules_slaves[s] = address != 0 ? address : static_cast<std::uint8_t>(s + 1);
        st.sat_type[s] = static_cast<std::uint8_t>(type);
        st.sat_num_cicli[s] = 1;
        st.LUNGH_ARRAY_MEDIA[s] = 1;
        st.m_rc_pt100[s].fill(1.0F);
    }
    void set_raw(int v, std::size_t c = 0, std::size_t s = 0) {
        raw[s][2 * c] = signed_integer_to_byte_h(v);
        raw[s][2 * c + 1] = signed_integer_to_byte_l(v);
    }
    void run() {
        if (!loaded) treatment.settings_changed(st);
        loaded = true;
        EXPECT_EQ(treatment.treath_data(
                      st, raw, measured, [this] { return temp; }, out),
                  1);
    }
    Slot slot(std::size_t c = 0, std::size_t s = 0) const {
        Slot r{};
        std::copy_n(out[s].begin() + static_cast<std::ptrdiff_t>(SLOT_SIZE * c), SLOT_SIZE,
                    r.begin());
        return r;
    }
    Slot feed(int v, std::size_t c = 0, std::size_t s = 0) {
        set_raw(v, c, s);
        run();
        return slot(c, s);
    }
    // In mode 3 on an analog satellite the integer layout shows (reading - 2048) * K rounded,
    // which is the reading itself minus 2048 within +-2046 counts: the filters' output.
    int reading(int v) { return slot_integer(feed(v)) + 2048; }
};

Slot integer_bytes(int v) {
    return {signed_integer_to_byte_h(v), signed_integer_to_byte_l(v), UNTOUCHED, UNTOUCHED};
}

struct Conversion {
    const char* what;
    int type;
    int mode;
    int raw;
    int offset;
    int user;
    int ref;  // the group's reference and calibration value
    int nlv;
    int temp;
    bool sattool;
    int integer;               // integer layout
    std::uint32_t float_bits;  // float layout
};

// Inputs chosen away from rounding ties; the float layouts' bits are the single-precision
// results of the device's arithmetic.
const Conversion CONVERSIONS[] = {
    {"mode 0", TYPE_AI, 0, 3000, 0, 0, 0, 0, 0, false, 0, 0x00000000},
    {"mode 1 at +1000 counts", TYPE_AI, 1, 3048, 0, 0, 0, 0, 0, false, 5000, 0x409fff14},
    {"mode 1 negative, offset", TYPE_AI, 1, 1048, 12, 0, 0, 0, 0, false, -4988, 0xc09f9cc7},
    {"mode 1 group 1 correction", TYPE_AI, 1, 3048, 0, 0, 1000, 10, 0, false, 5050, 0x40a19ccf},
    {"mode 1 user offset", TYPE_AI, 1, 3048, 0, -100, 0, 0, 0, false, 4900, 0x409ccbe1},
    {"mode 5 inside", TYPE_AI, 5, 3058, 0, 0, 0, 0, 0, false, 5050, 0x40a198ac},
    {"mode 5 above 5050 mV", TYPE_AI, 5, 3100, 0, 0, 0, 0, 0, false, 65535, 0x428311ec},
    {"mode 5 below 950 mV", TYPE_AI, 5, 2200, 0, 0, 0, 0, 0, false, 65535, 0x428311ec},
    {"mode 4 at 4.5 V", TYPE_AI, 4, 2048, 4500, 0, 0, 0, 0, false, 1, 0x3f800000},
    {"mode 4 at 4.49 V", TYPE_AI, 4, 2048, 4490, 0, 0, 0, 0, false, 0, 0x00000000},
    {"mode 4 at 4504.9 mV", TYPE_AI, 4, 2949, 0, 0, 0, 0, 0, false, 1, 0x3f800000},
    {"mode 4 at 4499.9 mV", TYPE_AI, 4, 2948, 0, 0, 0, 0, 0, false, 0, 0x00000000},
    {"mode 2", TYPE_AI, 2, 3048, 0, 0, 0, 0, 0, false, 1000, 0x41200a01},
    {"mode 2 group 2 correction", TYPE_AI, 2, 1048, -5, 0, 2000, -20, 0, false, -995, 0xc11f3f22},
    {"mode 2 user offset", TYPE_AI, 2, 2048, 0, 7, 0, 0, 0, false, 7, 0x3d8f5c29},
    {"mode 6 at 3.4 mA", TYPE_AI, 6, 2388, 0, 0, 0, 0, 0, false, 65535, 0x4423d666},
    {"mode 6 at 3.5 mA", TYPE_AI, 6, 2398, 0, 0, 0, 0, 0, false, 350, 0x40600e01},
    {"mode 6 above 20.5 mA", TYPE_AI, 6, 4095, 10, 0, 0, 0, 0, false, 65535, 0x4423d666},
    {"mode 3 analog", TYPE_AI, 3, 2548, 0, 0, 0, 0, 0, false, 500, 0x3f000801},
    {"mode 3 analog, group 3", TYPE_AI, 3, 1548, 3, -2, 2000, 100, 0, false, -525, 0xbf06792c},
    {"mode 7 at 25", TYPE_AI, 7, 2454, 0, 0, 0, 0, 25, false, 125, 0x42fa1920},
    {"mode 7 no user offset", TYPE_AI, 7, 2454, 0, 50, 0, 0, 25, false, 125, 0x42fa1920},
    {"mode 7 temp above 99", TYPE_AI, 7, 2454, 0, 0, 0, 0, 150, false, 1150, 0x448fcfb4},
    {"mode 7 temp above 999", TYPE_AI, 7, 2454, 0, 0, 0, 0, 1500, false, 11505, 0x4633c3a1},
    {"mode 8", TYPE_AI, 8, 2454, 0, 0, 0, 0, 25, false, 104, 0x42d0b1ca},
    {"mode 9 below zero", TYPE_AI, 9, 1648, 0, 0, 0, 0, -10, false, -94, 0xc2bbb87f},
    {"mode 10 group 3", TYPE_AI, 10, 2454, 0, 0, 100, 50, 0, false, 121, 0x42f15dd5},
    {"mode 11 publishes 0", TYPE_AI, 11, 3000, 0, 0, 0, 0, 0, false, 0, 0x00000000},
    {"mode 255 publishes 0", TYPE_AI, 255, 3000, 0, 0, 0, 0, 0, false, 0, 0x00000000},
    {"PT100 at 100 ohm", TYPE_PT100, 3, 579, 0, 0, 0, 0, 0, false, 0, 0x00000000},
    {"PT100 at 135 ohm", TYPE_PT100, 3, 1500, 0, 0, 0, 0, 0, false, 910, 0x42b60000},
    {"PT100 ignores offset, group", TYPE_PT100, 3, 1500, 500, 0, 1000, 500, 0, false, 910,
     0x42b60000},
    {"PT100 user offset", TYPE_PT100, 3, 1500, 0, 5, 0, 0, 0, false, 915, 0x42b70000},
    {"PT100 at 222 ohm", TYPE_PT100, 3, 3500, 0, 0, 0, 0, 0, false, 2976, 0x4394cccd},
    {"PT100 resistance", TYPE_PT100, 3, 1500, 0, 0, 0, 0, 0, true, 13507, 0x44a8d666},
};

// The group a mode takes its correction from; the other two groups carry a correction that
// doubles the value, so that a wrong choice shows.
int group_of(int mode) {
    if (mode == 1 || mode == 4 || mode == 5) return 1;
    if (mode == 2 || mode == 6) return 2;
    return 3;
}

void set_group(Settings& st, int group, std::size_t c, int ref, int nlv) {
    auto& r = group == 1 ? st.adc_nlv_rif_vg : group == 2 ? st.adc_nlv_rif_cc : st.adc_nlv_rif_vp;
    auto& n = group == 1 ? st.adc_nlv_vg : group == 2 ? st.adc_nlv_cc : st.adc_nlv_vp;
    r[0][c] = ref;
    n[0][c] = nlv;
}

}  // namespace

TEST(Treatment, ConversionsInBothLayouts) {
    std::size_t row = 0;
    for (const Conversion& k : CONVERSIONS) {
        for (const bool float_layout : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (float_layout ? ", float" : ", integer"));
            const std::size_t c = row % CHANNELS;  // every channel's place in its turn
            Pass p({.debug = false, .pt100_sattool = k.sattool});
            p.install(0, k.type);
            p.st.sat_float_array[0] = float_layout ? 1 : 0;
            p.st.channels_sl_operating_mode[0][c] = static_cast<std::uint8_t>(k.mode);
            p.st.channels_sl_offset[0][c] = k.offset;
            p.st.channels_sl_offset_user[0][c] = k.user;
            for (int g = 1; g <= 3; ++g) set_group(p.st, g, c, 1000, 500);
            set_group(p.st, group_of(k.mode), c, k.ref, k.nlv);
            p.temp = k.temp;

            const Slot got = p.feed(k.raw, c);
            EXPECT_EQ(got,
                      float_layout ? slot_from_native(k.float_bits) : integer_bytes(k.integer));
            // The other channels are treated too (raw 0, mode 0): zero in either layout.
            const std::size_t other = (c + 1) % CHANNELS;
            EXPECT_EQ(slot_integer(p.slot(other)), 0);
        }
        ++row;
    }
}

// The edge of the error windows as the image shows them.
TEST(Treatment, ErrorValueInBothLayouts) {
    EXPECT_EQ(integer_bytes(65535), (Slot{0xFF, 0xFF, UNTOUCHED, UNTOUCHED}));
    EXPECT_FLOAT_EQ(slot_float(slot_from_native(0x4423d666)), 655.35F);
    EXPECT_FLOAT_EQ(slot_float(slot_from_native(0x428311ec)), 65.535F);
}

TEST(Treatment, SampleAverageAndGate) {
    Pass p;
    p.st.sat_num_cicli[0] = 2;
    p.st.channels_sl_operating_mode[0][0] = 3;
    EXPECT_EQ(p.reading(6001), 3001);  // 3000.5 + 0.5
    EXPECT_EQ(p.reading(5999), 3000);
    // 8192 / 2 = 4096 is out of range: the slot keeps its value, the filters do not move.
    const Slot before = p.slot();
    EXPECT_EQ(p.feed(8192), before);
    EXPECT_EQ(p.feed(65535), before);

    p.st.channels_sl_operating_mode[0][0] = 2;
    p.st.sat_float_array[0] = 1;
    EXPECT_FLOAT_EQ(slot_float(p.feed(8190)), 20.475F);  // 4095: (4095 - 2048) * K / 100
}

struct RopeCase {
    const char* what;
    std::array<int, 4> h;  // LENGTH_HALF_ROPE_0..3
    std::vector<int> in;
    std::vector<int> out;
};

TEST(Treatment, RopeFilter) {
    const RopeCase cases[] = {
        {"all half-lengths 0: one count at once",
         {0, 0, 0, 0},
         {3000, 3001, 3000, 2999, 3001, 3001},
         {3000, 3001, 3000, 2999, 3001, 3001}},
        {"H1 = 10: a steady +1 after 11 readings",
         {0, 10, 0, 0},
         {3000, 3001, 3001, 3001, 3001, 3001, 3001, 3001, 3001, 3001, 3001, 3001},
         {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 3001}},
        {"H1 = 2: -1 steps, and +1 and -1 cancel",
         {0, 2, 0, 0},
         {3000, 2999, 2999, 2999, 3000, 2998, 3000, 3000, 3000},
         {3000, 3000, 3000, 2999, 2999, 2999, 2999, 2999, 3000}},
        {"+-2 take H2, +-3 take H3",
         {0, 5, 1, 2},
         {3000, 3002, 3002, 2999, 2999, 2999, 3001, 3001, 3002},
         {3000, 3000, 3002, 3002, 3002, 2999, 2999, 3001, 3001}},
        {"a jump of 4 at once, clearing the counters",
         {0, 10, 0, 0},
         {3000, 3001, 3001, 3001, 3001, 3001, 3004, 3005, 3005, 3005, 3005, 3005, 3005, 3000},
         {3000, 3000, 3000, 3000, 3000, 3000, 3004, 3004, 3004, 3004, 3004, 3004, 3004, 3000}},
        {"a steady reading beyond H0 clears the partial counts",
         {2, 3, 0, 0},
         {3000, 3001, 3001, 3001, 3000, 3000, 3000, 3001},
         {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000}},
    };
    for (const RopeCase& k : cases) {
        SCOPED_TRACE(k.what);
        Pass p;
        p.st.channels_sl_operating_mode[0][0] = 3;
        p.st.LENGTH_HALF_ROPE_0[0] = k.h[0];
        p.st.LENGTH_HALF_ROPE_1[0] = k.h[1];
        p.st.LENGTH_HALF_ROPE_2[0] = k.h[2];
        p.st.LENGTH_HALF_ROPE_3[0] = k.h[3];
        std::vector<int> got;
        for (const int v : k.in) got.push_back(p.reading(v));
        EXPECT_EQ(got, k.out);
    }
}

TEST(RollingAverage, FillsThenAveragesThenRefillsOnJumps) {
    RollingAverage avg;
    avg.restart(20);
    // While the window fills the readings pass unaveraged, and the average stays 0 until it is
    // full: the first reading after it is then compared with 0.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(avg.add(1000 + i, 0), static_cast<float>(1000 + i));
    EXPECT_EQ(avg.add(1030, 0), 1011.0F);  // 1001..1019 and 1030

    avg.restart(20);
    for (int i = 0; i < 20; ++i) avg.add(1000, 50);
    EXPECT_EQ(avg.add(1010, 50), 1010.0F);  // 1010 - 0 > 50: refilled at once
    EXPECT_EQ(avg.add(1060, 50), 1012.5F);  // exactly G away: no jump
    EXPECT_EQ(avg.add(1000, 50), 1012.0F);
    EXPECT_EQ(avg.add(2000, 50), 2000.0F);  // a jump refills the whole window
    EXPECT_EQ(avg.add(2000, 50), 2000.0F);
    EXPECT_EQ(avg.add(1900, 50), 1900.0F);  // and downwards
    for (const std::uint16_t e : avg.window()) EXPECT_EQ(e, 1900);
}

namespace {

// The window as the Part's algorithm keeps it: floats, summed in index order on every reading.
class IndexOrderAverage {
  public:
    explicit IndexOrderAverage(int length) : length_(length) {}
    float add(int reading, int gap) {
        const auto x = static_cast<float>(reading);
        if (count_ < length_) {
            store(x);
            ++count_;
            return x;
        }
        if (gap >= 1 &&
            (x - media_ > static_cast<float>(gap) || x - media_ < static_cast<float>(-gap))) {
            std::fill_n(window_.begin(), length_, x);
            pos_ = 0;
        } else {
            store(x);
        }
        float sum = 0.0F;
        for (int i = 0; i < length_; ++i) sum += window_[static_cast<std::size_t>(i)];
        media_ = sum / static_cast<float>(length_);
        return media_;
    }
    const std::array<float, WINDOW_MAX>& window() const { return window_; }

  private:
    void store(float x) {
        window_[static_cast<std::size_t>(pos_)] = x;
        pos_ = (pos_ + 1) % length_;
    }
    std::array<float, WINDOW_MAX> window_{};
    int length_;
    int pos_ = 0;
    int count_ = 0;
    float media_ = 0.0F;
};

}  // namespace

// The running integer sum gives the same bits as the float sum in index order, over random
// walks with jumps and stretches at full scale, for short and full windows.
TEST(RollingAverage, RunningSumIsBitIdenticalToIndexOrderSum) {
    std::mt19937 rng(20261211);
    std::vector<int> lengths = {1, 2, 3, 7, 20, 255, 1000, 1023, 1024};
    for (int i = 0; i < 6; ++i) lengths.push_back(std::uniform_int_distribution<int>(1, 1024)(rng));
    for (const int length : lengths) {
        for (const int gap : {0, 3, 400}) {
            SCOPED_TRACE("L " + std::to_string(length) + " G " + std::to_string(gap));
            RollingAverage fast;
            fast.restart(length);
            IndexOrderAverage reference(length);
            std::uniform_int_distribution<int> step(-6, 6), pick(0, 999), any(0, 4095);
            int v = any(rng);
            const int readings = 3 * length + 1500;
            for (int n = 0; n < readings; ++n) {
                const int p = pick(rng);
                if (p < 5)
                    v = any(rng);  // a jump anywhere
                else if (p < 8)
                    v = p == 5 ? 4095 : 0;  // the ends of the scale
                else
                    v = std::clamp(v + step(rng), 0, 4095);
                const float a = fast.add(v, gap);
                const float b = reference.add(v, gap);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b))
                    << "reading " << n;
            }
            const auto window = fast.window();
            ASSERT_EQ(window.size(), static_cast<std::size_t>(length));
            for (std::size_t i = 0; i < window.size(); ++i)
                ASSERT_EQ(static_cast<float>(window[i]), reference.window()[i]) << i;
        }
    }
}

TEST(RollingAverage, FullScaleWindowStaysExact) {
    RollingAverage avg;
    avg.restart(1024);
    for (int i = 0; i < 1024; ++i) avg.add(4095, 0);
    EXPECT_EQ(avg.add(4095, 0), 4095.0F);
    EXPECT_EQ(avg.add(0, 0), 4095.0F * 1023.0F / 1024.0F);
}

// A window length that changes restarts the window; the same length, loaded again, keeps it.
TEST(Treatment, WindowRestartsWhenItsLengthChanges) {
    Pass p;
    p.st.channels_sl_operating_mode[0][0] = 3;
    p.st.LUNGH_ARRAY_MEDIA[0] = 3;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.reading(3000), 3000);
    EXPECT_EQ(p.reading(3300), 3100);  // (3000 + 3000 + 3300) / 3

    p.treatment.settings_changed(p.st);  // a recall that left the length as it was
    EXPECT_EQ(p.reading(3300), 3200);

    p.st.LUNGH_ARRAY_MEDIA[0] = 2;
    p.treatment.settings_changed(p.st);
    EXPECT_EQ(p.reading(3600), 3600);  // filling again
    EXPECT_EQ(p.reading(3000), 3000);
    EXPECT_EQ(p.reading(3000), 3000);  // (3000 + 3000) / 2: the old readings are gone
}

TEST(Treatment, GuardsOfSamplesAndLengths) {
    {
        SCOPED_TRACE("0 samples count as 1");
        Pass p;
        p.st.sat_num_cicli[0] = 0;
        p.st.channels_sl_operating_mode[0][0] = 3;
        EXPECT_EQ(p.reading(3000), 3000);
    }
    for (const int length : {0, -5}) {
        SCOPED_TRACE("length " + std::to_string(length) + ": no averaging");
        Pass p;
        p.st.LUNGH_ARRAY_MEDIA[0] = length;
        p.st.channels_sl_operating_mode[0][0] = 3;
        for (const int v : {3000, 3100, 3200, 3100}) EXPECT_EQ(p.reading(v), v);
    }
    {
        SCOPED_TRACE("above 1024: cut, with a line");
        Pass p;
        p.st.LUNGH_ARRAY_MEDIA[0] = 5000;
        p.st.LUNGH_ARRAY_MEDIA[4] = 5000;  // an empty slot: cut without a line
        p.st.channels_sl_operating_mode[0][0] = 3;
        testing::internal::CaptureStdout();
        p.treatment.settings_changed(p.st);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "LUNGH_ARRAY_MEDIA[0]: 5000 cut to 1024\n");
        p.loaded = true;
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(p.reading(i % 2 == 0 ? 3000 : 3010), i % 2 == 0 ? 3000 : 3010);
        EXPECT_EQ(p.reading(3500), 3006);  // (511 x 3000 + 512 x 3010 + 3500) / 1024
    }
}

// Slots are treated by their address byte 1..15 and their type 1..3; the others keep their
// value slots as they were.
TEST(Treatment, WhichSlotsAreTreated) {
    Pass p;
    p.install(0, TYPE_AI, 16);
    p.install(1, TYPE_AI, 15);
    p.install(2, TYPE_AI);
    p.st.modules_slaves[2] = 0;
    p.install(3, 4);
    p.install(4, 0);
    p.install(15, TYPE_PT100, 7);
    p.install(12, TYPE_AI, 255);
    p.install(5, TYPE_AI);
    p.install(6, TYPE_OUT);
    p.measured[5] = false;  // no answer to its last request: neither value nor filter moves
    p.measured[6] = false;
    p.run();
    const std::array<bool, SATS> written = {false, true,  false, false, false, false, false, false,
                                            false, false, false, false, false, false, false, true};
    for (std::size_t s = 0; s < SATS; ++s) {
        const bool untouched = std::ranges::all_of(p.out[s], [](auto b) { return b == UNTOUCHED; });
        EXPECT_EQ(untouched, !written[s]) << "slot " << s;
    }
}

TEST(Treatment, RelayStatesPassThrough) {
    for (const bool debug : {false, true}) {
        Pass p({.debug = debug, .pt100_sattool = false});
        p.install(2, TYPE_OUT);
        p.st.sat_float_array[2] = 1;
        for (std::size_t c = 0; c < CHANNELS; ++c)
            p.set_raw(static_cast<int>(0x0100 * c + 3 * c), c, 2);
        testing::internal::CaptureStdout();
        p.run();
        const std::string text = testing::internal::GetCapturedStdout();
        for (std::size_t c = 0; c < CHANNELS; ++c) {
            const auto n = static_cast<std::uint8_t>(c);
            EXPECT_EQ(p.slot(c, 2),
                      (Slot{n, static_cast<std::uint8_t>(3 * c), UNTOUCHED, UNTOUCHED}));
        }
        if (!debug) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text,
                  "sat num:2\n"
                  "CH 0 --> [H] [L] = [0] [0]\n"
                  "CH 1 --> [H] [L] = [1] [3]\n"
                  "CH 2 --> [H] [L] = [2] [6]\n"
                  "CH 3 --> [H] [L] = [3] [9]\n"
                  "CH 4 --> [H] [L] = [4] [12]\n"
                  "CH 5 --> [H] [L] = [5] [15]\n"
                  "CH 6 --> [H] [L] = [6] [18]\n"
                  "CH 7 --> [H] [L] = [7] [21]\n"
                  "\n");
    }
}

TEST(Rtd, TablePointsAndOutside) {
    const float C[31] = {-60.0045F, -45.7730F, -31.4705F, -17.1012F, -2.66779F, 11.8279F, 26.3860F,
                         41.0076F,  55.6934F,  70.4443F,  85.2612F,  100.145F,  115.096F, 130.117F,
                         145.206F,  160.367F,  175.599F,  190.904F,  206.282F,  221.736F, 237.265F,
                         252.871F,  268.556F,  284.319F,  300.164F,  316.090F,  332.099F, 348.193F,
                         364.372F,  380.639F,  396.994F};
    for (int k = 0; k <= 30; ++k)
        EXPECT_NEAR(T_rtd(static_cast<float>(76.3278 + 5.65766 * k)), C[k], 1e-3) << k;
    EXPECT_NEAR(T_rtd(100.0F), 0.0, 1e-3);
    EXPECT_NEAR(T_rtd(138.5F), 100.0, 0.2);  // the usual PT100 point, by the table's segments
    // Outside 76.3278..246.0576 ohm the end segments go on.
    EXPECT_NEAR(T_rtd(76.0F), -60.8291, 1e-3);
    EXPECT_NEAR(T_rtd(60.0F), -101.0761, 1e-3);
    EXPECT_NEAR(T_rtd(250.0F), 408.3906, 1e-3);
    EXPECT_NEAR(T_rtd(300.0F), 552.9290, 1e-3);
}

// The calibration line of a PT100 channel maps the readings taken at its two reference
// resistances (the offset and the group-3 calibration value) onto the references.
TEST(Treatment, Pt100CalibrationLine) {
    for (const bool sattool : {true, false}) {
        SCOPED_TRACE(sattool ? "resistance" : "temperature");
        Pass p({.debug = false, .pt100_sattool = sattool});
        p.install(0, TYPE_PT100);
        p.st.channels_sl_operating_mode[0][1] = 3;
        p.st.adc_nlv_rif_vp[0][1] = bytes_to_signed_integer(200, 100);  // 200 and 100 ohm
        p.st.channels_sl_offset[0][1] = 10100;                          // read at 100 ohm
        p.st.adc_nlv_vp[0][1] = 20200;                                  // read at 200 ohm
        calc_m_q_retta_calibrazione(p.st);
        // Raw 605 reads 10099.9 hundredths of ohm, raw 3258 20199.8.
        EXPECT_EQ(slot_integer(p.feed(605, 1)), sattool ? 10000 : 0);
        EXPECT_EQ(slot_integer(p.feed(3258, 1)), sattool ? 20000 : 2663);
        p.st.sat_float_array[0] = 1;
        EXPECT_EQ(slot_float(p.feed(3258, 1)), sattool ? 2000.0F : 266.3F);

        // Equal offset bytes: no line, the reading as it is.
        p.st.channels_sl_offset[0][1] = 0x0101;
        calc_m_q_retta_calibrazione(p.st);
        EXPECT_EQ(slot_float(p.feed(1500, 1)), sattool ? 1350.7F : 91.0F);
    }
}
