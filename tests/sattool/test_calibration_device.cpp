// The calibration entries of sattool.out on a terminal in a virtual device, against the real bus
// daemon and a simulated satellite whose field inputs the tests set: what the daemon shows
// before and after each correction, and what ends up in sat.omu.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "console_device.h"
#include "device/analog_gains.h"
#include "device/shared_memory.h"
#include "os/byte_functions.h"

namespace omu::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr int SAMPLES = 16;
constexpr int CENTRE = 2048;

std::string scenario(const char* type, const std::array<int, 8>& inputs) {
    std::string s = std::string("satellites = ( { address = 1; type = \"") + type +
                    "\"; first_start = false; delay = 2; samples = " + std::to_string(SAMPLES) +
                    "; inputs = [";
    for (std::size_t ch = 0; ch < inputs.size(); ++ch)
        s += (ch ? ", \"const " : "\"const ") + std::to_string(inputs[ch]) + "\"";
    return s + "]; } );";
}

sat::SatOmuBytes installed(int type, const std::array<std::uint8_t, 8>& modes) {
    sat::SatOmuBytes b{};
    install(b, 1, type, modes, SAMPLES);
    return b;
}

// What the daemon shows for a steady ±10 V input of `counts` (no filter set up, so the
// reading itself), with the channel's offset and non-linearity entry (r, n).
int shown_10v(int counts, int offset, int r = 0, int n = 0) {
    float y = static_cast<float>(counts - CENTRE) * COUNT_GAIN * DIVIDER_GAIN +
              static_cast<float>(offset);
    if (r != n) y += y * static_cast<float>(n) / static_cast<float>(r - n);
    return round_half_away(y);
}

// A PT100 channel in the daemon's PT100 mode, before any calibration line: hundredths of ohm.
int shown_ohm(int counts) {
    const float r0 = static_cast<float>(counts + CENTRE) * COUNT_GAIN;
    return round_half_away(static_cast<double>(r0) * 100.0 / (1.06 * 24.78686965));
}

std::array<int, 8> image_values(ConsoleDevice& d) {
    std::array<int, 8> v{};
    const auto image = d.device().read_shm(key, IMAGE_SIZE);
    if (!image) return v;
    for (std::size_t ch = 0; ch < 8; ++ch) {
        const std::size_t p = sat_channel_offset(0, ch);
        v[ch] = bytes_to_signed_integer((*image)[p], (*image)[p + 1]);
    }
    return v;
}

// Waits until the image shows want (within tol) on every channel; the last values otherwise.
testing::AssertionResult image_shows(ConsoleDevice& d, const std::array<int, 8>& want, int tol = 0,
                                     std::chrono::milliseconds timeout = 15s) {
    std::array<int, 8> last{};
    const bool ok = harness::wait_until(
        [&] {
            last = image_values(d);
            for (std::size_t ch = 0; ch < 8; ++ch)
                if (std::abs(last[ch] - want[ch]) > tol) return false;
            return true;
        },
        timeout);
    if (ok) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "image shows";
    for (const int v : last) failure << " " << v;
    failure << ", expected";
    for (const int v : want) failure << " " << v;
    return failure;
}

void set_input(ConsoleDevice& d, int ch, int counts) {
    EXPECT_THAT(d.device().control("sat input 1 " + std::to_string(ch) + " const " +
                                   std::to_string(counts)),
                testing::StartsWith("ok"));
}

// To the menu of AI satellites, then the entry's first question.
void open_entry(ConsoleDevice& d, int choice, const std::string& question) {
    ASSERT_TRUE(d.answer("1\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer(std::to_string(choice) + "\n", question));
}

void close_console(ConsoleDevice& d) {
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):", 20s));
    ASSERT_TRUE(d.answer("0\n", "BYE!\n"));
    EXPECT_EQ(d.wait_exit(), 0);
}

// Channel 3 stores an offset of 40 and shows 25: the new offset 15 makes it show 0.
TEST(SattoolCalibrationDevice, OffsetMakesTheShownValueZero) {
    std::array<int, 8> inputs{};
    inputs.fill(CENTRE);
    inputs[2] = CENTRE - 3;
    auto b = installed(sat::TYPE_AI, {1, 1, 1, 1, 1, 1, 1, 1});
    sat::sat_record(b, 0).set_sat_ch_offset(1, 2, 40);
    ConsoleDevice d(scenario("AI", inputs), b);
    d.start();
    ASSERT_EQ(shown_10v(CENTRE - 3, 40), 25);
    ASSERT_TRUE(image_shows(d, {0, 0, 25, 0, 0, 0, 0, 0}));

    open_entry(d, 110, "(solo enter per 1) ?:");
    ASSERT_TRUE(d.answer("1\n", "\nModifico i dati negli offset: 21 - 22 con il val: 15\n\n"));
    EXPECT_THAT(d.screen(), HasSubstr("\n Offset sat_num:0 ch_n:2 = 40\n Type_no sat_num:0 ch_n:2 "
                                      "= 1\n Current value 0-2 = 25\nModifico"));
    ASSERT_TRUE(d.wait_screen("\nSalvo nel file sat.omu\nDone\nstop sat.out\nrun sat.out\n"));
    ASSERT_TRUE(d.wait_screen("\nPremere enter quando fatto:"));
    const auto saved = d.sat_omu();
    EXPECT_EQ(sat::sat_record(saved, 0).sat_ch_offset(1, 2), 15);
    EXPECT_TRUE(image_shows(d, {0, 0, 0, 0, 0, 0, 0, 0}));
    close_console(d);
    EXPECT_TRUE(d.daemon_running());
}

// The multimeter reads 10000 where channel 1 shows 9950: the entry (10000, 50) makes it show
// 10000.
TEST(SattoolCalibrationDevice, NonLinearityEntryFromTheMultimeter) {
    std::array<int, 8> inputs{};
    inputs.fill(CENTRE);
    constexpr int counts = CENTRE + 1990;
    inputs[0] = counts;
    ConsoleDevice d(scenario("AI", inputs), installed(sat::TYPE_AI, {1, 1, 1, 1, 1, 1, 1, 1}));
    d.start();
    ASSERT_EQ(shown_10v(counts, 0), 9950);
    ASSERT_TRUE(image_shows(d, {9950, 0, 0, 0, 0, 0, 0, 0}));

    open_entry(d, 120, "(solo enter per 1) ?:");
    ASSERT_TRUE(d.answer("1\n", "Scegli CH (1 to 8)?:"));
    ASSERT_TRUE(d.answer("1\n", "Valore del multimetro?:"));
    ASSERT_TRUE(d.answer("10000\n", "\ncurrent value[112][113]: 50"));
    ASSERT_TRUE(d.wait_screen("run sat.out\n"));
    const auto raw = d.sat_omu();
    const auto rec = sat::sat_record(raw, 0);
    EXPECT_EQ(rec.sat_cal_ref(1, 0), 10000);
    EXPECT_EQ(rec.sat_cal_val(1, 0), 50);
    EXPECT_THAT(std::vector<int>(raw.begin() + 65, raw.begin() + 69),
                testing::ElementsAre(0x27, 0x10, 0x00, 0x32));
    ASSERT_EQ(shown_10v(counts, 0, 10000, 50), 10000);
    EXPECT_TRUE(image_shows(d, {10000, 0, 0, 0, 0, 0, 0, 0}));
    close_console(d);
}

// A channel that is off ends the console in the middle of entry 130: nothing saved, the daemon
// left running.
TEST(SattoolCalibrationDevice, EightChannelEntriesStopAtAChannelOff) {
    std::array<int, 8> inputs{};
    inputs.fill(CENTRE + 1990);
    const auto b = installed(sat::TYPE_AI, {1, 1, 0, 1, 1, 1, 1, 1});
    ConsoleDevice d(scenario("AI", inputs), b);
    d.start();
    ASSERT_TRUE(image_shows(d, {9950, 9950, 0, 9950, 9950, 9950, 9950, 9950}));
    open_entry(d, 130, "(solo enter per 1) ?:");
    ASSERT_TRUE(d.answer("1\n", "Valore del multimetro?:"));
    ASSERT_TRUE(d.answer("10000\n", "\nchannel[1], ai_value:9950, current value[116][117]: 50"));
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_THAT(d.screen_since_mark(), Not(HasSubstr("channel[2]")));
    EXPECT_THAT(d.screen(), Not(HasSubstr("Salvo")));
    EXPECT_EQ(d.sat_omu(), b);
    EXPECT_TRUE(d.wait_daemon_polling());
}

// The whole ±10 V calibration as a technician runs it: inputs open for the offsets, then the
// calibrator at +10 V, each answer once the daemon shows what the file just saved implies.
TEST(SattoolCalibrationDevice, GuidedTenVoltCalibrationToTheEnd) {
    std::array<int, 8> open{};
    std::array<int, 8> calibrator{};
    std::array<int, 8> open_shown{};
    for (int ch = 0; ch < 8; ++ch) {
        const auto c = static_cast<std::size_t>(ch);
        open[c] = CENTRE + ch - 3;           // what open inputs read: a few counts off centre
        calibrator[c] = CENTRE + 1990 + ch;  // +10 V through the channel's own small error
        open_shown[c] = shown_10v(open[c], 0);
    }
    // Modes of ±20 mA before: the calibration switches them.
    ConsoleDevice d(scenario("AI", open), installed(sat::TYPE_AI, {2, 2, 2, 2, 2, 2, 2, 2}));
    d.start();
    open_entry(d, 300, "Scegli SAT (1 to 9) (solo enter per 1) ?:");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.answer("1\n", "\nPremere enter quando fatto (1=annulla):", 20s));
    EXPECT_THAT(d.screen(), HasSubstr("3(+-2V)]:1\n\nScollegare tutti i canali"));
    ASSERT_TRUE(image_shows(d, open_shown));

    ASSERT_TRUE(d.answer("\n", "\nPremere enter quando fatto (1=esci; 2=ripeti):", 20s));
    std::array<int, 8> offsets{};
    for (std::size_t ch = 0; ch < 8; ++ch) offsets[ch] = -open_shown[ch];
    ASSERT_TRUE(image_shows(d, {0, 0, 0, 0, 0, 0, 0, 0}));
    const auto zeroed = d.sat_omu();

    for (int ch = 0; ch < 8; ++ch) set_input(d, ch, calibrator[static_cast<std::size_t>(ch)]);
    ASSERT_TRUE(d.answer("\n", "\nPremere enter quando fatto (1=esci):"));
    std::array<int, 8> before{};
    for (std::size_t ch = 0; ch < 8; ++ch) before[ch] = shown_10v(calibrator[ch], offsets[ch]);
    ASSERT_TRUE(image_shows(d, before));

    ASSERT_TRUE(d.answer("\n", "\nPremere enter quando fatto (2=ripeti):", 20s));
    std::array<int, 8> full{};
    full.fill(10000);
    ASSERT_TRUE(image_shows(d, full, 1));
    ASSERT_TRUE(d.answer("0\n", "stop sat.out\nrun sat.out\n\nPremere enter quando fatto:"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("guided calibration: %.2f s, %.2f s per channel\n", seconds, seconds / 8);
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("0\n", "BYE!\n"));
    EXPECT_EQ(d.wait_exit(), 0);

    const auto file = d.sat_omu();
    const auto rec = sat::sat_record(file, 0);
    for (int ch = 0; ch < 8; ++ch) {
        const auto c = static_cast<std::size_t>(ch);
        SCOPED_TRACE(ch);
        EXPECT_EQ(rec.sat_ch_mode(ch), 1);
        EXPECT_EQ(rec.sat_ch_offset(1, ch), offsets[c]);
        EXPECT_EQ(sat::sat_record(zeroed, 0).sat_ch_offset(1, ch), offsets[c]);
        EXPECT_EQ(rec.sat_ch_offset(2, ch), 0);
        EXPECT_EQ(rec.sat_cal_ref(1, ch), 10000);
        EXPECT_EQ(rec.sat_cal_val(1, ch), 10000 - before[c]);
        EXPECT_NEAR(shown_10v(open[c], offsets[c], 10000, 10000 - before[c]), 0, 1);
        EXPECT_NEAR(shown_10v(calibrator[c], offsets[c], 10000, 10000 - before[c]), 10000, 1);
    }
    // The other satellites' records and the rest of this one are as they were.
    auto expected = installed(sat::TYPE_AI, {1, 1, 1, 1, 1, 1, 1, 1});
    std::copy(file.begin() + 17, file.begin() + 161, expected.begin() + 17);
    EXPECT_EQ(file, expected);
    EXPECT_TRUE(d.daemon_running());
}

// PT100: the daemon in PT100 mode shows resistances; the readings at 80 and 220 ohm become the
// channel's two points, and the daemon comes back in normal mode.
TEST(SattoolCalibrationDevice, Pt100PointsFromTheDaemonInPt100Mode) {
    constexpr int at_80 = 54;     // counts that read about 80 ohm
    constexpr int at_220 = 3731;  // about 220 ohm
    std::array<int, 8> inputs{};
    inputs.fill(at_80);
    ConsoleDevice d(scenario("PT100", inputs),
                    installed(sat::TYPE_PT100, {3, 3, 3, 3, 3, 3, 3, 3}));
    d.start();
    ASSERT_TRUE(d.answer("2\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("60\n", "(solo enter per 1) ?:"));
    EXPECT_THAT(d.screen(), HasSubstr("stop sat.out\nrun sat.out in mode --PT100, su modbus ora "
                                      "valori in centesimi di Ohm\naspettare stabilita' dei "
                                      "valori\n"));
    ASSERT_TRUE(d.answer("1\n", "Scegli CH (1 to 8)?:"));
    ASSERT_TRUE(d.answer("4\n", "es. 80):"));
    ASSERT_TRUE(d.answer("\n", "es. 220):"));
    ASSERT_TRUE(d.answer("\n", "\nImposta valore 80(X1) su calibratore e premi invio"));
    EXPECT_TRUE(d.daemon_running(true));
    std::array<int, 8> x1{};
    x1.fill(shown_ohm(at_80));
    ASSERT_TRUE(image_shows(d, x1, 1));
    const int x1_shown = image_values(d)[3];

    ASSERT_TRUE(d.answer("\n", "Imposta valore 220(X2) su calibratore e premi invio"));
    set_input(d, 3, at_220);
    auto x2 = x1;
    x2[3] = shown_ohm(at_220);
    ASSERT_TRUE(image_shows(d, x2, 1));
    const int x2_shown = image_values(d)[3];
    ASSERT_TRUE(d.answer("\n", "\nX2 impostato\n"));
    ASSERT_TRUE(d.wait_screen("\nSalvo nel file sat.omu\nDone\nstop sat.out\nrun sat.out\n"));
    char line[96];
    std::snprintf(line, sizeof line, "set X1 ADC SAT1, CH4, to %d\n", x1_shown);
    EXPECT_THAT(d.screen(), HasSubstr(line));
    std::snprintf(line, sizeof line, "set X2 ADC SAT1, CH4, to %d\n", x2_shown);
    EXPECT_THAT(d.screen(), HasSubstr(line));

    const auto file = d.sat_omu();
    const auto rec = sat::sat_record(file, 0);
    EXPECT_EQ(rec.bytes()[129 + 12], 220);
    EXPECT_EQ(rec.bytes()[130 + 12], 80);
    EXPECT_EQ(rec.sat_ch_offset(3, 3), x1_shown);
    EXPECT_EQ(rec.sat_cal_val(3, 3), x2_shown);
    auto expected = installed(sat::TYPE_PT100, {3, 3, 3, 3, 3, 3, 3, 3});
    std::copy_n(rec.bytes().begin() + sat::offset_pos(3, 3), 2,
                expected.begin() + static_cast<long>(sat::offset_pos(3, 3)));
    std::copy_n(rec.bytes().begin() + sat::cal_ref_pos(3, 3), 4,
                expected.begin() + static_cast<long>(sat::cal_ref_pos(3, 3)));
    EXPECT_EQ(file, expected);

    // Normal mode again: temperatures in tenths of a degree, 220 ohm near 322 degrees.
    ASSERT_TRUE(d.wait_daemon_polling());
    EXPECT_FALSE(d.daemon_running(true));
    ASSERT_TRUE(harness::wait_until([&] { return std::abs(image_values(d)[3] - 3224) <= 5; }, 15s))
        << image_values(d)[3];
    close_console(d);
}

}  // namespace
}  // namespace omu::test
