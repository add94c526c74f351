// The calibration entries on fakes: what each writes into sat.omu (and sat_user.omu), what it
// prints, how the daemon is restarted, and the answers of the guided calibrations.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include "console_fixture.h"

using namespace omu;
using namespace omu::sattool;
using testing::HasSubstr;
using testing::Not;

namespace {

// The record stride in both settings files. It is 161 bytes: satellite 3's offsets, at record byte
// 17, are expected at file position 2 * 161 + 17 = 339. Within a record the modes lie at 9..16,
// the offsets at 17..64 (three groups of eight 2-byte values) and the non-linearity entries at
// 65..160 (three groups of eight 4-byte entries).
constexpr std::size_t REC = sat::SAT_RECORD_SIZE;

// Each search resumes one character after the last hit, so overlapping matches count too. It
// proves how often a message was printed, where HasSubstr would accept a single one.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host calls of one restart. The long restart leaves the same three events, so only
// clock.slept_us tells them apart: 500'000 for the short one, 1'400'000 for the long one.
const std::vector<std::string> SHORT_RESTART{"take", "release", "start"};

// Helpers for comparing whole files. A test fills sat.omu with a known byte, runs one entry and
// compares every position, so a stray write shows up as well as a missing one.
struct SattoolCalibration : test::ConsoleFixture {
    // One entry from a fresh record of what happened.
    std::string run(int choice, const std::string& typed, Options options = {}) {
        // Clears what an earlier case of the same test left behind, because the loops reuse one
        // fixture while the expected event lists and sleep sums hold for a single entry. The
        // files, the image and on_refresh are kept, so a case that depends on them must set them
        // itself.
        closing.reset();
        exit_status.reset();
        ended_by_input = false;
        host.events.clear();
        host.refreshes = 0;
        clock.slept_us = 0;
        return run_entry(choice, typed, options);
    }
    // A file whose records carry a recognisable byte in every field these entries may change.
    static sat::SatOmuBytes filled(std::uint8_t fill = 0x5A) {
        // The bytes before SAT_CH_MODE stay 0 in each record. The default fill is not zero, so a
        // cleared byte counts as a change, and two fill bytes read as the 16-bit value 0x5A5A =
        // 23130.
        sat::SatOmuBytes b{};
        for (std::size_t s = 0; s < sat::SATS; ++s)
            for (std::size_t p = sat::SAT_CH_MODE; p < REC; ++p) b[s * REC + p] = fill;
        return b;
    }
    // Here s counts from 0 and modes runs from CH1 to CH8. The record is a view, so the setter
    // writes into b itself.
    static void set_modes(sat::SatOmuBytes& b, int s, const std::array<int, 8>& modes) {
        const auto rec = sat::sat_record(b, static_cast<std::size_t>(s));
        for (int ch = 0; ch < 8; ++ch)
            rec.set_sat_ch_mode(ch, static_cast<std::uint8_t>(modes[static_cast<std::size_t>(ch)]));
    }
    // The file positions whose bytes differ between two files.
    static std::set<std::size_t> changed(const sat::SatOmuBytes& a, const sat::SatOmuBytes& b) {
        // Comparing this set, rather than the two arrays, makes a failed test name just the
        // positions that went wrong.
        std::set<std::size_t> out;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) out.insert(i);
        return out;
    }
    static std::set<std::size_t> range(std::size_t from, std::size_t to) {  // [from, to)
        std::set<std::size_t> out;
        for (std::size_t i = from; i < to; ++i) out.insert(i);
        return out;
    }
};

// --- zeroing entries ---

TEST_F(SattoolCalibration, ZeroingEntriesClearTheirBytesOnly) {
    // The positions in cleared must be 0 afterwards, and all other bytes must survive. An empty
    // first_line or last_text skips that check.
    struct Case {
        int choice;
        std::string keys;
        std::set<std::size_t> cleared;  // file positions
        std::size_t zero_lines;
        std::string first_line;
        std::string last_text;
    };
    // Typed satellite numbers count from 1 and records from 0, so satellite 3 starts at 2 * 161 =
    // 322.
    const std::size_t s2 = 2 * REC;  // satellite 3
    std::set<std::size_t> all_entries_mode2;
    // The entries of mode 2 take 32 bytes at record positions 97..128. In the file that is
    // 419..450, the first and last positions printed for entry 101.
    for (int ch = 0; ch < 8; ++ch)
        for (std::size_t k = 0; k < 4; ++k)
            all_entries_mode2.insert(s2 + sat::cal_ref_pos(2, ch) + k);
    // The answers narrow the range. Entries 10 and 40 clear a whole block of the satellite,
    // entries 20 and 50 one channel in the third group, entries 90 and 100 one channel in the
    // typed mode, and entry 101 all channels of one mode. For entry 90, satellite 3, CH2 and mode
    // 2 give 322 + 17 + 16 + 2 = 357, with the low byte at 358.
    const std::vector<Case> cases = {
        {10, "3\n", range(s2 + 17, s2 + 65), 96, "set OFFSET SAT3, pos_buffer:339 to ZERO\n",
         "set OFFSET SAT3, pos_buffer:386 to ZERO\n\nOffset impostato\n"},
        {20,
         "3\n4\n",
         {s2 + 55, s2 + 56},
         2,
         "set OFFSET ADC SAT3, CH4, pos_buffer:377 to ZERO\n",
         "set OFFSET ADC SAT3, CH4, pos_buffer:378 to ZERO\n\nOffset impostato\n"},
        {40, "3\n", range(s2 + 65, s2 + 161), 96, "set CAL ADC SAT3, pos_buffer:387 to ZERO\n",
         "set CAL ADC SAT3, pos_buffer:482 to ZERO\n\nNon linearita' impostata\n"},
        {50, "3\n8\n", range(s2 + 157, s2 + 161), 4,
         "set HIGH REF ADC SAT3, CH8, pos_buffer:479 to ZERO\n",
         "set LOW VAL ADC SAT3, CH8, pos_buffer:482 to ZERO\n"},
        {90,
         "3\n2\n2\n",
         {s2 + 35, s2 + 36},
         2,
         "set OFFSET ADC SAT3, CH2, pos_buffer:357 to ZERO\n",
         "\nOffset impostato\n"},
        {100, "3\n1\n3\n", range(s2 + 129, s2 + 133), 4,
         "set HIGH REF ADC SAT3, CH1, pos_buffer:451 to ZERO\n",
         "set HIGH VAL ADC SAT3, CH1, pos_buffer:453 to ZERO\n"
         "set LOW VAL ADC SAT3, CH1, pos_buffer:454 to ZERO\n"},
        {101, "3\n2\n", all_entries_mode2, 32,
         "set HIGH REF ADC SAT3, CH1, pos_buffer:419 to ZERO\n",
         "set LOW VAL ADC SAT3, CH8, pos_buffer:450 to ZERO\n"},
        // Outside the ranges nothing changes, but the file is still saved and the daemon
        // restarted.
        {10, "17\n", {}, 0, "", ""},
        {20, "3\n9\n", {}, 0, "", ""},
        {40, "0\n", {}, 0, "", ""},
        {50, "-1\n1\n", {}, 0, "", ""},
        {90, "3\n1\n4\n", {}, 0, "", ""},
        {100, "3\n0\n1\n", {}, 0, "", ""},
        {101, "3\n5\n", {}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.choice) + " keys " + c.keys);
        const auto before = filled();
        // Each case starts from a freshly filled file, so zeros left by the previous case cannot
        // hide a missing write.
        write_sat_omu(before);
        const std::string out = run(c.choice, c.keys);
        EXPECT_EQ(closing, Closing::prompt);
        EXPECT_EQ(changed(before, sat_omu_bytes()), c.cleared);
        for (const std::size_t p : c.cleared) EXPECT_EQ(sat_omu_bytes()[p], 0) << p;
        // Entry 10 prints its user-offset lines as well.
        EXPECT_EQ(count(out, " to ZERO\n"), c.zero_lines);
        if (!c.first_line.empty()) {
            EXPECT_THAT(out, HasSubstr(c.first_line));
        }
        if (!c.last_text.empty()) {
            EXPECT_THAT(out, HasSubstr(c.last_text));
        }
        EXPECT_THAT(out, HasSubstr("\nSalvo nel file sat.omu\nDone\n"));
        EXPECT_EQ(host.events, SHORT_RESTART);
        EXPECT_EQ(clock.slept_us, 500'000u);  // 200 ms after the kill, 100 ms, 200 ms
    }
}

TEST_F(SattoolCalibration, EntryTitlesAndQuestions) {
    // The file holds only zeros here, so this also shows that a line is printed for a byte that
    // was 0 already.
    const std::string ten = run(10, "\n");
    EXPECT_THAT(ten, testing::StartsWith("\nScelto Set offset e offset_user all CH all mode del "
                                         "satY a ZERO nel sat.omu e nel sat_user.omu\nScegli il "
                                         "SATELLITE (1 to 9) (solo enter per 1) ?:set OFFSET "
                                         "SAT1, pos_buffer:17 to ZERO\n"));
    // The typed 2 wins over the default 4 from the options, and Enter at the channel gives CH1.
    // Entry 50 works on the third group of entries: 161 + 129 = 290.
    const std::string fifty = run(50, "2\n\n", Options{4, true, false});
    EXPECT_THAT(fifty, HasSubstr("(solo enter per 4) ?:Scelto:2\nScegli CH (1 to 8)?:Scelto:1\n"
                                 "set HIGH REF ADC SAT2, CH1, pos_buffer:290 to ZERO\n"));
    // Enter takes the default at all three questions: satellite 5 from the options, CH1 and mode
    // 1. The first position is therefore 4 * 161 + 65 = 709.
    const std::string hundred = run(100, "\n\n\n", Options{5, true, false});
    EXPECT_THAT(hundred,
                HasSubstr("(solo enter per 5) ?:Scegli CH (1 to 8)?:Scegli MODE [1(+-10V); "
                          "2(+-20mA); 3(+-2V))?:set HIGH REF ADC SAT5, CH1, "
                          "pos_buffer:709 to ZERO\n"));
}

TEST_F(SattoolCalibration, UserOffsetsOfEntryTen) {
    // The fill differs from the 0x5A used for sat.omu, so saving the wrong buffer into
    // sat_user.omu would show in nearly every byte.
    sat::SatOmuBytes user = filled(0x33);
    dir.write("sat_user.omu", std::vector<std::uint8_t>(user.begin(), user.end()));
    write_sat_omu(filled());
    const std::string out = run(10, "16\n");
    const auto after = dir.read_bytes("sat_user.omu");
    ASSERT_EQ(after.size(), sat::SAT_OMU_SIZE);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Satellite 16 is the last record: its 48 offset bytes run from 15 * 161 + 17 = 2432 to
        // 2479.
        const bool cleared = i >= 15 * REC + 17 && i < 15 * REC + 65;
        EXPECT_EQ(after[i], cleared ? 0 : user[i]) << i;
    }
    EXPECT_EQ(count(out, "set OFFSET USER SAT16, pos_buffer:"), 48u);
    EXPECT_THAT(out, HasSubstr("\nOffset impostato\n\nLeggo il file sat_user.omu\nset OFFSET USER "
                               "SAT16, pos_buffer:2432 to ZERO\n"));
    // The order matters here: sat_user.omu is saved first, then sat.omu, and the daemon is
    // restarted once after both.
    EXPECT_THAT(out, HasSubstr("pos_buffer:2479 to ZERO\n\nOffset user impostato\n\nSalvo nel "
                               "file sat_user.omu\nDone\n\nSalvo nel file sat.omu\nDone\nstop "
                               "sat.out\nrun sat.out\n"));
}

// Entry 10 reads sat_user.omu after it has zeroed the offsets in the working copy but before it
// saves anything. Ending there leaves sat.omu as it was and the daemon undisturbed.
TEST_F(SattoolCalibration, EntryTenEndsWhenSatUserCannotServe) {
    struct Case {
        std::size_t size;  // 0: missing
        int status;
        std::string text;
    };
    // A missing file ends the console with status 0. A file one byte short of the required 2576
    // ends it with -1.
    const std::vector<Case> cases = {
        {0, 0, "\nLeggo il file sat_user.omu\nfp == null\n"},
        {2575, -1,
         "\nLeggo il file sat_user.omu\nerrore nella lettura del file sat_user.omu la lunghezza "
         "\xE8 sbagliata\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto before = filled();
        write_sat_omu(before);
        // The fixture's constructor made this file, so it has to go for the missing case. The
        // other case then writes it with the wrong length.
        std::remove(paths.sat_user_omu.c_str());
        if (c.size != 0) dir.write("sat_user.omu", std::vector<std::uint8_t>(c.size, 7));
        const std::string out = run(10, "1\n");
        EXPECT_EQ(exit_status, c.status);
        EXPECT_TRUE(out.ends_with(c.text)) << out.substr(out.size() - 120);
        EXPECT_EQ(sat_omu_bytes(), before);
        if (c.size != 0) {
            EXPECT_EQ(dir.read_bytes("sat_user.omu"), std::vector<std::uint8_t>(c.size, 7));
        }
        EXPECT_TRUE(host.events.empty());
    }
}

// The typed number is kept modulo 256, so 259 is stored as 3 and -1 as 255, while a bare Enter
// gives 1. Satellites 0 and 17 change no byte, yet the daemon is still restarted.
TEST_F(SattoolCalibration, ModeChangeStoresTheTypedModesLowByte) {
    struct Case {
        std::string keys;
        int s;
        int byte;  // -1: unchanged
    };
    const std::vector<Case> cases = {
        {"2\n3\n", 1, 3}, {"2\n259\n", 1, 3}, {"16\n\n", 15, 1},   {"4\n-1\n", 3, 255},
        {"4\n0\n", 3, 0}, {"0\n2\n", 0, -1},  {"17\n2\n", 15, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const auto before = filled();
        write_sat_omu(before);
        const std::string out = run(71, c.keys);
        EXPECT_THAT(out, testing::StartsWith("\nSCELTO change mode di tutti i canali del "
                                             "satellite Y \nScegli il SATELLITE a cui cambiare "
                                             "il mode di tutti i canali (1 to 9) (solo enter per "
                                             "1) ?:Scegli MODE [1(+-10V); 2(+-20mA); 3(+-2V))?:"));
        const auto after = sat_omu_bytes();
        std::set<std::size_t> expected;
        if (c.byte >= 0)
            for (std::size_t ch = 0; ch < 8; ++ch) {
                const std::size_t p = static_cast<std::size_t>(c.s) * REC + 9 + ch;
                EXPECT_EQ(after[p], c.byte);
                // Storing a byte equal to the fill would be no difference, so such a position must
                // not be expected in the set.
                if (c.byte != 0x5A) expected.insert(p);
            }
        EXPECT_EQ(changed(before, after), expected);
        EXPECT_EQ(host.events, SHORT_RESTART);
    }
}

// --- the offset step (entry 110) ---

TEST_F(SattoolCalibration, OffsetStepZeroesTheShownValues) {
    sat::SatOmuBytes b = filled();
    const int s = 1;
    // The mode picks the offset group: 1 and 5 use group 1, 2 and 6 use group 2, and 3 uses group
    // 3. Modes 0 and 4 have none, so CH4 and CH5 must keep their bytes.
    set_modes(b, s, {1, 5, 6, 0, 4, 3, 2, 3});
    const auto rec = sat::sat_record(b, 1);
    // The new offset is the old one minus the shown value: 40 - 25 = 15 for CH1, 10 - 3 = 7 for
    // CH2, 0 - 300 = -300 for CH3 and 100 - 100 = 0 for CH8.
    rec.set_sat_ch_offset(1, 0, 40);
    rec.set_sat_ch_offset(1, 1, 10);
    rec.set_sat_ch_offset(2, 2, 0);
    rec.set_sat_ch_offset(1, 4, 0x1234);  // mode 4: not counted, kept
    // Chosen to leave the 16-bit range: -30000 - 10000 = -40000. CH7 leaves it at the other end,
    // with 0 - (-32768) = 32768, just one above the maximum. Both are reported and the old offset
    // stays.
    rec.set_sat_ch_offset(3, 5, -30000);
    rec.set_sat_ch_offset(2, 6, 0);
    rec.set_sat_ch_offset(3, 7, 100);
    write_sat_omu(b);
    const std::array<int, 8> shown{25, 3, 300, 50, 5, 10000, -32768, 100};
    for (int ch = 0; ch < 8; ++ch) host.set_value(s, ch, shown[static_cast<std::size_t>(ch)]);

    const std::string out = run(110, "2\n");

    struct Expect {
        int group, ch, value;
    };
    auto want = b;
    // Only the four channels whose result fits get a new value. Since want starts as a copy of b,
    // a change to another channel fails the comparison.
    for (const auto& e : {Expect{1, 0, 15}, Expect{1, 1, 7}, Expect{2, 2, -300}, Expect{3, 7, 0}})
        sat::sat_record(want, 1).set_sat_ch_offset(e.group, e.ch, e.value);
    const auto after = sat_omu_bytes();
    EXPECT_EQ(changed(want, after), std::set<std::size_t>{});
    // -300 high byte first.
    EXPECT_EQ(after[REC + sat::offset_pos(2, 2)], 0xFE);
    // 65536 - 300 = 65236, which is 0xFED4.
    EXPECT_EQ(after[REC + sat::offset_pos(2, 2) + 1], 0xD4);
    // One copy of the image per channel, the skipped ones included. Entry 130 differs here: it
    // measures all eight channels from a single copy.
    EXPECT_EQ(host.refreshes, 8);
    EXPECT_EQ(host.events, SHORT_RESTART);

    EXPECT_THAT(out, HasSubstr("\nil mode e' quello attualmente impostato nel satellite\nScegli il "
                               "SATELLITE (1 to 9) (solo enter per 1) ?:\nmode attualmente "
                               "impostato nel satellite [1(+-10V); 2(+-20mA); 3(+-2V)]:1\n"));
    // The satellite and channel numbers in these lines count from 0, unlike the ones typed. 178
    // and 179 are file positions: 161 + 17 and the byte after it.
    EXPECT_THAT(out, HasSubstr("\n Offset sat_num:1 ch_n:0 = 40\n Type_no sat_num:1 ch_n:0 = 1\n "
                               "Current value 1-0 = 25\nModifico i dati negli offset: 178 - 179 "
                               "con il val: 15\n\n"));
    EXPECT_THAT(out, HasSubstr("\n Offset sat_num:1 ch_n:1 = 10\n Type_no sat_num:1 ch_n:1 = 1\n "
                               "Current value 1-1 = 3\nModifico i dati negli offset: 180 - 181 "
                               "con il val: 7\n\n"));
    EXPECT_THAT(out, HasSubstr("ch_n:2 = 2\n Current value 1-2 = 300\nModifico i dati negli "
                               "offset: 198 - 199 con il val: -300\n\n"));
    // Off and mode-4 channels are measured and printed, their bytes kept.
    EXPECT_THAT(out, HasSubstr("\n Offset sat_num:1 ch_n:3 = 0\n Type_no sat_num:1 ch_n:3 = 0\n "
                               "Current value 1-3 = 50\n Offset sat_num:1 ch_n:4 = 0\n Type_no "
                               "sat_num:1 ch_n:4 = 4\n Current value 1-4 = 5\n Offset"));
    EXPECT_THAT(out, HasSubstr("Current value 1-5 = 10000\nCH6: valore -40000 fuori dai 16 bit, "
                               "non modificato\n"));
    EXPECT_THAT(out, HasSubstr("Current value 1-6 = -32768\nCH7: valore 32768 fuori dai 16 bit, "
                               "non modificato\n"));
    EXPECT_EQ(count(out, "Modifico i dati"), 4u);
}

// --- the non-linearity step (entries 120 and 130) ---

TEST_F(SattoolCalibration, OneChannelEntryFromTheMultimeter) {
    struct Case {
        int mode;
        int r, v;
        std::vector<std::uint8_t> entry;  // at the mode's entry; empty: file unchanged
        std::string line;
    };
    // An entry is the typed reference followed by the reference minus the shown value, each in 16
    // bits with the high byte first. 10000 is 0x2710 and 10000 - 9950 = 50 is 0x0032; 2000 - 2010
    // = -10 is 0xFFF6. Modes 4, 5 and 6 store nothing. In the last two cases the reference 40000,
    // or the difference 30000 + 5000 = 35000, does not fit a signed 16-bit value, so the entry
    // keeps its bytes.
    const std::vector<Case> cases = {
        {1, 10000, 9950, {0x27, 0x10, 0x00, 0x32}, "\ncurrent value[132][133]: 50"},
        {2, 10000, 9950, {0x27, 0x10, 0x00, 0x32}, ""},
        {3, 2000, 2010, {0x07, 0xD0, 0xFF, 0xF6}, "current value[132][133]: -10"},
        {4, 10000, 9950, {}, "\ncurrent value[132][133]: 50"},
        {5, 10000, 9950, {}, ""},
        {6, 10000, 9950, {}, ""},
        {1, 40000, 9950, {}, "\nCH6: valore 40000 fuori dai 16 bit, non modificato\n"},
        {1, 30000, -5000, {}, "\nCH6: valore 35000 fuori dai 16 bit, non modificato\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.r));
        auto b = filled();
        set_modes(b, 0, {1, 1, 1, 1, 1, c.mode, 1, 1});
        write_sat_omu(b);
        host.set_value(0, 5, c.v);
        const std::string out = run(120, "1\n6\n" + std::to_string(c.r) + "\n");
        EXPECT_THAT(out, HasSubstr("Scelto:1\nScegli CH (1 to 8)?:Scelto:6\nValore del "
                                   "multimetro?:Scelto:" +
                                   std::to_string(c.r) +
                                   "\n\nmode attualmente impostato nel "
                                   "satellite [1(+-10V); 2(+-20mA); 3(+-2V)]:" +
                                   std::to_string(c.mode) + "\n"));
        if (!c.line.empty()) {
            EXPECT_THAT(out, HasSubstr(c.line));
        }
        auto want = b;
        // With an empty entry this loop does nothing and want stays equal to b, so the same
        // comparison covers the cases that must not change the file.
        for (std::size_t k = 0; k < c.entry.size(); ++k)
            want[sat::cal_ref_pos(c.mode, 5) + k] = c.entry[k];
        EXPECT_EQ(changed(want, sat_omu_bytes()), std::set<std::size_t>{});
        // The daemon is restarted even in the cases that stored no entry.
        EXPECT_EQ(host.events, SHORT_RESTART);
    }
}

// A channel whose mode is 0 ends the console with status 0 before the save. For entry 130 that
// also drops the results already worked out for the channels before it.
TEST_F(SattoolCalibration, ChannelOffEndsTheConsoleBeforeTheSave) {
    for (const int choice : {120, 130}) {
        SCOPED_TRACE(choice);
        auto b = filled();
        // CH4 is the one that is off. Entry 120 is pointed straight at it, while entry 130 gets
        // there after CH1 to CH3.
        set_modes(b, 0, {1, 2, 3, 0, 1, 1, 1, 1});
        write_sat_omu(b);
        for (int ch = 0; ch < 8; ++ch) host.set_value(0, ch, 100 * ch);
        const std::string out = run(choice, choice == 120 ? "1\n4\n1000\n" : "1\n1000\n");
        EXPECT_EQ(exit_status, 0);
        EXPECT_EQ(sat_omu_bytes(), b);
        EXPECT_TRUE(host.events.empty());
        EXPECT_THAT(out, Not(HasSubstr("Salvo")));
        if (choice == 130) {
            // The channels before it were measured from the one copy of the image.
            EXPECT_EQ(host.refreshes, 1);
            // The last number of each line is the typed 1000 minus the shown value: 1000, 900 and
            // 800 for 0, 100 and 200.
            EXPECT_THAT(out, HasSubstr("\nchannel[0], ai_value:0, current value[112][113]: 1000"
                                       "\nchannel[1], ai_value:100, current value[116][117]: 900"
                                       "\nchannel[2], ai_value:200, current value[120][121]: 800"));
            EXPECT_THAT(out, Not(HasSubstr("channel[3]")));
        } else {
            // Entry 120 looks at the mode before it reads the image, so there is no copy at all.
            EXPECT_EQ(host.refreshes, 0);
        }
    }
}

TEST_F(SattoolCalibration, EightChannelsFromOneReading) {
    auto b = filled();
    // CH4 to CH6 have modes 4, 5 and 6, which get no entry. Entry 110 differs for modes 5 and 6,
    // whose offsets it does change.
    set_modes(b, 3, {1, 2, 3, 4, 5, 6, 1, 3});
    write_sat_omu(b);
    const std::array<int, 8> shown{9950, 10000, 10100, 1, 2, 3, -20000, 9999};
    for (int ch = 0; ch < 8; ++ch) host.set_value(3, ch, shown[static_cast<std::size_t>(ch)]);
    const std::string out = run(130, "4\n10000\n");
    auto want = b;
    const auto rec = sat::sat_record(want, 3);
    // Mode, channel counted from 0, and 10000 minus the shown value: 10000 - 10100 = -100 for CH3
    // and 10000 + 20000 = 30000 for CH7. A difference of 0 is stored like the others, so CH2 still
    // gets its reference.
    for (const auto& [mode, ch, d] : std::vector<std::tuple<int, int, int>>{
             {1, 0, 50}, {2, 1, 0}, {3, 2, -100}, {1, 6, 30000}, {3, 7, 1}}) {
        rec.set_sat_cal_ref(mode, ch, 10000);
        rec.set_sat_cal_val(mode, ch, d);
    }
    EXPECT_EQ(changed(want, sat_omu_bytes()), std::set<std::size_t>{});
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(host.events, SHORT_RESTART);
    // The bracketed numbers are not positions in sat.omu. In the expected texts they follow 112 +
    // 36 * s + 4 * ch, whatever the mode: 112 + 36 * 3 = 220 for CH1 of satellite 4 and 220 + 4 *
    // 6 = 244 for CH7. The entry of CH1 itself lies at 3 * 161 + 65 = 548.
    EXPECT_THAT(out, HasSubstr("\nSCELTO calibra 8 canali del satY nel sat.omu per AI\nScegli il "
                               "SATELLITE (1 to 9) (solo enter per 1) ?:Scelto:4\nValore del "
                               "multimetro?:Scelto:10000\n\nmode attualmente impostato nel "
                               "satellite [1(+-10V); 2(+-20mA); 3(+-2V)]:1\n\nchannel[0], "
                               "ai_value:9950, current value[220][221]: 50\nchannel[1]"));
    EXPECT_THAT(out, HasSubstr("\nchannel[6], ai_value:-20000, current value[244][245]: 30000"
                               "\nchannel[7]"));
}

// These entries index the image with the satellite number, so one outside 1..16 is refused with a
// message, and nothing is measured or saved. The prompts name 1 to 9, but 16 is the limit that
// counts.
TEST_F(SattoolCalibration, MeasuringEntriesRefuseASatelliteOutsideTheBus) {
    struct Case {
        int choice;
        std::string keys;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {110, "17\n", {}},
        {120, "0\n1\n100\n", {}},
        {130, "-3\n100\n", {}},
        {300, "99999\n", {}},
        {310, "17\n", {}},
        {320, "0\n", {}},
        // Already switched to PT100 mode: back to normal.
        {60, "17\n", {"take", "release", "start --PT100", "take", "release", "start"}},
    };
    const auto before = filled();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        write_sat_omu(before);
        const std::string out = run(c.choice, c.keys);
        // Takes the satellite number from the front of the keys, so the expected message names
        // what was typed, such as -3 for entry 130.
        const int n = leading_int(c.keys);
        EXPECT_THAT(out, HasSubstr("SAT " + std::to_string(n) + " fuori range (1..16)\n"));
        EXPECT_EQ(closing, Closing::prompt);
        EXPECT_EQ(sat_omu_bytes(), before);
        EXPECT_EQ(host.events, c.events);
        EXPECT_EQ(host.refreshes, 0);
    }
}

// --- entry 60 ---

TEST_F(SattoolCalibration, Pt100TwoPointsFromTheDaemonsReadings) {
    // y1 and y2 are the calibrator's two values in Ohm. x1 and x2 are what the daemon shows for
    // them, in hundredths of an Ohm, so 80 Ohm reads as 8000.
    struct Case {
        std::string keys;
        int ch;
        int y1, y2;
        int x1, x2;
    };
    // The first case takes 80 and 220 by pressing Enter at both questions. The second types the
    // points in falling order and uses a negative reading and the highest 16-bit one.
    const std::vector<Case> cases = {
        {"1\n3\n\n\n\n\n", 2, 80, 220, 8000, 22000},
        {"1\n8\n300\n200\n\n\n", 7, 300, 200, -5, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const auto before = filled();
        write_sat_omu(before);
        int readings = 0;
        // The first copy of the image shows x1 and the second x2. The callback holds references to
        // locals of this iteration, so it is removed from the host right after the run.
        host.on_refresh = [&](auto&) { host.set_value(0, c.ch, readings++ == 0 ? c.x1 : c.x2); };
        const std::string out = run(60, c.keys);
        host.on_refresh = nullptr;
        EXPECT_EQ(readings, 2);
        auto want = before;
        const auto rec = sat::sat_record(want, 0);
        // Entry 60 fills the fields in its own way. The two reference bytes hold Y2 and then Y1,
        // one byte each, so 300 is stored as 300 - 256 = 44. X1 goes into the channel's offset of
        // group 3 and X2 into the value half of the entry.
        rec.bytes()[sat::cal_ref_pos(3, c.ch)] = static_cast<std::uint8_t>(c.y2 & 0xFF);
        rec.bytes()[sat::cal_ref_pos(3, c.ch) + 1] = static_cast<std::uint8_t>(c.y1 & 0xFF);
        rec.set_sat_ch_offset(3, c.ch, c.x1);
        rec.set_sat_cal_val(3, c.ch, c.x2);
        EXPECT_EQ(changed(want, sat_omu_bytes()), std::set<std::size_t>{});
        // The switch to PT100 mode comes before the questions, and the return to normal mode after
        // the save.
        EXPECT_EQ(host.events, (std::vector<std::string>{"take", "release", "start --PT100", "take",
                                                         "release", "start"}));
        // The long restart back to normal mode: 200 ms, 1 s, 200 ms.
        EXPECT_EQ(clock.slept_us, 400'000u + 1'400'000u);
        if (c.ch == 2) {
            // The printed byte pairs are 8000 = 31 * 256 + 64 and 22000 = 85 * 256 + 240. For CH3
            // the entry starts at 129 + 2 * 4 = 137 and the offset at 17 + 32 + 2 * 2 = 53.
            EXPECT_THAT(
                out,
                HasSubstr(
                    "\nSCELTO calibra CH_X del satY mode3 nel sat.omu per PT100\nstop sat.out\nrun "
                    "sat.out in mode --PT100, su modbus ora valori in centesimi di Ohm\naspettare "
                    "stabilita' dei valori\nScegli il SATELLITE (1 to 9) (solo enter per 1) "
                    "?:Scelto:1\nScegli CH (1 to 8)?:Scelto:3\nInserisci valore intero in Ohm di "
                    "Y1(valore voluto(calibratore) es. 80):Inserisci valore intero in Ohm di "
                    "Y2(valore voluto(calibratore) es. 220):set REF High ADC SAT1, CH3, "
                    "pos_buffer:137 to 220  byte:220\nset REF Low ADC SAT1, CH3, pos_buffer:138 to "
                    "80 byte:80\n\nREF impostato\n\nImposta valore 80(X1) su calibratore e premi "
                    "invioset HIGH X1 ADC SAT1, CH3, pos_buffer:53 to 31\nset LOW X1 ADC SAT1, "
                    "CH3, "
                    "pos_buffer:54 to 64\nset X1 ADC SAT1, CH3, to 8000\n\nX1 impostato\nImposta "
                    "valore 220(X2) su calibratore e premi invioset HIGH X2 ADC SAT1, CH3, "
                    "pos_buffer:139 to 85\nset LOW X2 ADC SAT1, CH3, pos_buffer:140 to 240\nset X2 "
                    "ADC SAT1, CH3, to 22000\n\nX2 impostato\n\nSalvo nel file sat.omu\nDone\nstop "
                    "sat.out\nrun sat.out\n"));
        } else {
            EXPECT_THAT(out,
                        HasSubstr("set REF High ADC SAT1, CH8, pos_buffer:157 to 200  byte:200\n"));
            EXPECT_THAT(out,
                        HasSubstr("set REF Low ADC SAT1, CH8, pos_buffer:158 to 300 byte:44\n"));
            // -5 is 0xFFFB in 16 bits, hence the bytes 255 and 251.
            EXPECT_THAT(out, HasSubstr("set HIGH X1 ADC SAT1, CH8, pos_buffer:63 to 255\nset LOW "
                                       "X1 ADC SAT1, CH8, pos_buffer:64 to 251\nset X1 ADC SAT1, "
                                       "CH8, to -5\n"));
        }
    }
}

TEST_F(SattoolCalibration, Pt100EndOfInputBeforeAReadingStoresNothing) {
    const auto before = filled();
    write_sat_omu(before);
    // The keys answer the satellite, the channel, Y1 and Y2, and run out at the prompt that comes
    // before the first reading.
    run(60, "1\n3\n\n\n");
    EXPECT_TRUE(ended_by_input);
    EXPECT_EQ(sat_omu_bytes(), before);
    EXPECT_EQ(host.refreshes, 0);
    // The end of input must not leave the daemon in PT100 mode, so the restart to normal mode is
    // expected here too.
    EXPECT_EQ(host.events, (std::vector<std::string>{"take", "release", "start --PT100", "take",
                                                     "release", "start"}));
}

// --- guided calibrations ---

struct SattoolGuided : SattoolCalibration {
    // The file as the daemon sees it at each measurement.
    std::vector<sat::SatOmuBytes> seen;
};

// The guided entries save the new mode for all eight channels and restart the daemon before their
// first prompt. Answering 1 there returns to the menu but does not undo that save.
TEST_F(SattoolGuided, AbandonedAtTheFirstPromptKeepsTheModesSaved) {
    // Each pair is an entry and the mode it sets. The numbers do not run in parallel: 310 sets
    // mode 3 and 320 sets mode 2.
    for (const auto& [choice, mode] :
         std::vector<std::pair<int, int>>{{300, 1}, {310, 3}, {320, 2}}) {
        SCOPED_TRACE(choice);
        auto before = filled();
        write_sat_omu(before);
        const std::string out = run(choice, "2\n1\n");
        EXPECT_EQ(closing, Closing::menu);
        auto want = before;
        set_modes(want, 1, {mode, mode, mode, mode, mode, mode, mode, mode});
        EXPECT_EQ(sat_omu_bytes(), want);
        EXPECT_EQ(host.events, SHORT_RESTART);
        EXPECT_EQ(clock.slept_us, 1'400'000u);  // the long restart
        EXPECT_EQ(host.refreshes, 0);
        EXPECT_THAT(out, HasSubstr("Scegli SAT (1 to 9) (solo enter per 1) ?:Scelto:2\n\nSalvo nel "
                                   "file sat.omu\nDone\nstop sat.out\nrun sat.out\n\nMode "
                                   "attualmente impostato nel satellite [1(+-10V); 2(+-20mA); "
                                   "3(+-2V)]:" +
                                   std::to_string(mode) +
                                   "\n\nScollegare tutti i canali per eseguire il set "
                                   "dell'offset\n\nPremere enter quando fatto (" +
                                   (choice == 300 ? "1=annulla" : "1=esci") + "):"));
        // Nothing may be printed after the answer that abandons the entry.
        EXPECT_TRUE(out.ends_with("):"));
    }
}

TEST_F(SattoolGuided, AnswersOfTheFullScaleLoop) {
    struct Procedure {
        int choice, mode, reference;
        const char* instruction;
    };
    for (const auto& p : {Procedure{300, 1, 10000,
                                    "\nConnect Calibrator to V+ omu connector, "
                                    "recall preset 1, set +10Volt\n"},
                          Procedure{310, 3, 2000,
                                    "\nConnect Calibrator to mV+ omu connector, "
                                    "recall preset 2, set +2Volt\n"},
                          Procedure{320, 2, 2000,
                                    "\nConnect Calibrator to I omu connector, "
                                    "recall preset 3, set +20mA to calibrator\n"}}) {
        SCOPED_TRACE(p.choice);
        // Another group's entries and the offsets of other satellites stay as they are.
        const auto before = filled();
        write_sat_omu(before);
        seen.clear();
        // Enter (inputs open), Enter (offsets checked), Enter (calibrator on), then at the check:
        // 2 (clear and measure again), 3 (measure again), 0 (done).
        // The inputs open show 7 until the offsets are taken, then the calibrator is on.
        host.on_refresh = [&](auto&) {
            // Keeps the file as it stands at each copy of the image, which shows what had been
            // saved before that measurement.
            seen.push_back(sat_omu_bytes());
            // refreshes already includes the current copy, so 1 to 8 belong to the offset step and
            // show 7. Later copies show the reference less 10 for CH1, up to the reference less 80
            // for CH8.
            for (int ch = 0; ch < 8; ++ch)
                host.set_value(4, ch, host.refreshes <= 8 ? 7 : p.reference - 10 * (ch + 1));
        };
        const std::string out = run(p.choice, "5\n\n\n\n2\n3\n0\n");
        host.on_refresh = nullptr;
        EXPECT_EQ(closing, Closing::prompt);
        ASSERT_EQ(seen.size(), 8u + 3u);  // the offset step, then one copy per measurement

        // At the first measurement: modes M, offsets -7 in group M, no entries yet.
        auto offsets = before;
        set_modes(offsets, 4, {p.mode, p.mode, p.mode, p.mode, p.mode, p.mode, p.mode, p.mode});
        // The file after the first save. Comparing it with seen[0] proves that the modes are on
        // disk before the first offset is measured.
        const auto modes_only = offsets;
        for (int ch = 0; ch < 8; ++ch)
            sat::sat_record(offsets, 4).set_sat_ch_offset(p.mode, ch, 0x5A5A - 7);
        EXPECT_EQ(seen[0], modes_only);
        EXPECT_EQ(seen[8], offsets);
        // After the first measurement and the answer 2: exactly the eight entries of mode M
        // cleared.
        auto cleared = offsets;
        std::set<std::size_t> entries;
        for (int ch = 0; ch < 8; ++ch)
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t pos = 4 * REC + sat::cal_ref_pos(p.mode, ch) + k;
                cleared[pos] = 0;
                entries.insert(pos);
            }
        EXPECT_EQ(changed(offsets, seen[9]), entries);
        EXPECT_EQ(seen[9], cleared);
        // The answer 3 measures again without clearing: the previous entries are in place.
        auto measured = offsets;
        // The reference minus the shown value gives 10 for CH1 up to 80 for CH8. The readings stay
        // the same from one measurement to the next, so the third one and the final file must both
        // match this.
        for (int ch = 0; ch < 8; ++ch) {
            sat::sat_record(measured, 4).set_sat_cal_ref(p.mode, ch, p.reference);
            sat::sat_record(measured, 4).set_sat_cal_val(p.mode, ch, 10 * (ch + 1));
        }
        EXPECT_EQ(seen[10], measured);
        EXPECT_EQ(sat_omu_bytes(), measured);

        EXPECT_THAT(out, HasSubstr("\nCheck offset on modbus\n\nPremere enter quando fatto "
                                   "(1=esci; 2=ripeti):"));
        EXPECT_THAT(out, HasSubstr(std::string(p.instruction) +
                                   "\nVerify on modbus\n\nPremere enter quando fatto (1=esci):"));
        EXPECT_EQ(count(out,
                        "\nCheck non linearity on modbus\n\nPremere enter quando fatto "
                        "(2=ripeti):"),
                  3u);
        EXPECT_EQ(count(out, "\nReset non linearita'\n"), 1u);
        // The first entry of satellite 5 in each mode: 4 * 161 = 644 plus 65, 97 or 129, which is
        // 709 for mode 1, 741 for mode 2 and 773 for mode 3.
        const int first = 4 * static_cast<int>(REC) + static_cast<int>(sat::cal_ref_pos(p.mode, 0));
        EXPECT_THAT(out,
                    HasSubstr("\nReset non linearita'\nset HIGH REF ADC SAT5, CH1, pos_buffer:" +
                              std::to_string(first) + " to ZERO\n"));
        // One for the offsets and one for each of the three measurements. The save of the modes
        // prints "Salvo nel file sat.omu" instead, so it is not counted.
        EXPECT_EQ(count(out, "\nSalvo valori nel file sat.omu\n"), 4u);
        // Long restarts after the saves, short after the clearing, then the closing restart: each
        // a take, a release and a start.
        EXPECT_EQ(host.events.size(), 3u * (1 + 1 + 3 + 1 + 1));
        // Five long restarts, one short one and 400'000 for the closing one add up to 7.9
        // simulated seconds.
        EXPECT_EQ(clock.slept_us, 5 * 1'400'000u + 500'000u + 400'000u);
        EXPECT_TRUE(out.ends_with("(2=ripeti):stop sat.out\nrun sat.out\n"));
    }
}

TEST_F(SattoolGuided, OffsetLoopAnswers) {
    struct Case {
        std::string keys;
        Closing closing;
        int refreshes;
    };
    // One pass of the offset step takes 8 copies of the image, so refreshes tells how many passes
    // ran. In the third case 9 repeats the step, 0 then accepts the offsets as Enter does, and 1
    // leaves at the calibrator's prompt. That makes 16 copies, where a second repeat would give
    // 24.
    const std::vector<Case> cases = {
        {"1\n\n1\n", Closing::menu, 8},         // 1: back to the menu
        {"1\n\n2\n1\n", Closing::menu, 16},     // 2: the offsets again
        {"1\n\n9\n0\n1\n", Closing::menu, 16},  // any other answer repeats as well
        {"1\n\n\n1\n", Closing::menu, 8},       // 1 at the calibrator's prompt
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        write_sat_omu(filled());
        // With inputs that show 0, each pass subtracts 0, so repeating the step leaves the offsets
        // where they were.
        for (int ch = 0; ch < 8; ++ch) host.set_value(0, ch, 0);
        const std::string out = run(300, c.keys);
        EXPECT_EQ(closing, c.closing);
        EXPECT_EQ(host.refreshes, c.refreshes);
        EXPECT_THAT(out, Not(HasSubstr("Check non linearity")));
    }
}

TEST_F(SattoolGuided, EndOfInputMeasuresAndSavesNothingMore) {
    // At the first prompt, at the offsets' check, at the calibrator's prompt.
    const std::vector<std::pair<std::string, int>> cases = {
        {"1\n", 0}, {"1\n\n", 8}, {"1\n\n\n", 8}};
    for (const auto& [k, refreshes] : cases) {
        SCOPED_TRACE(k);
        write_sat_omu(filled());
        const std::string out = run(300, k);
        EXPECT_TRUE(ended_by_input);
        const auto after = sat_omu_bytes();
        // No calibrator reading was taken: the entries of mode 1 keep their bytes.
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(sat::sat_record(after, 0).sat_cal_ref(1, ch), 0x5A5A);
        EXPECT_EQ(host.refreshes, refreshes);
        // Although the input ended inside the entry, the last host call is a start, so the daemon
        // is not left stopped.
        EXPECT_EQ(host.events.back(), "start");
        // The output must stop at the unanswered prompt.
        EXPECT_TRUE(out.ends_with(":")) << out.substr(out.size() - 60);
    }
}

// The keys, and a change to sat.omu made just before one of them is read.
class KeysThatChangeTheFile final : public Keyboard {
  public:
    // at counts the calls of read from 1. The change runs after the console has printed its prompt
    // and before it gets the answer, a moment that a plain string of keys cannot reach.
    KeysThatChangeTheFile(test::FakeKeyboard& keys, int at, std::function<void()> change)
        : keys_(keys), at_(at), change_(std::move(change)) {}
    std::optional<std::string> read(std::size_t max) override {
        // The count equals at_ just once, so the change is not repeated on later reads.
        if (++reads_ == at_) change_();
        return keys_.read(max);
    }

  private:
    test::FakeKeyboard& keys_;
    int at_;
    std::function<void()> change_;
    int reads_ = 0;
};

TEST_F(SattoolGuided, ReloadThatFailsEndsTheConsole) {
    write_sat_omu(filled());
    keys.keys = "1\n\n";
    // The first read takes the satellite and the second the Enter at the first prompt. The modes
    // have been saved by then, so the 100-byte file meets the reload that comes before the offsets
    // are measured.
    KeysThatChangeTheFile changing(
        keys, 2, [this] { dir.write("sat.omu", std::vector<std::uint8_t>(100, 0)); });
    // Built here because run_entry passes the fixture's own keyboard to the console.
    console = std::make_unique<Console>(changing, bus, host, clock, Options{}, paths);
    test::StdoutCapture out;
    // run_choice works on the copy and tables loaded here, so this has to come first, and it must
    // still find the whole file.
    console->menu_pass_loads();
    try {
        console->run_choice(300);
    } catch (const ConsoleExit& e) {
        exit_status = e.status;
    }
    EXPECT_EQ(exit_status, 0);
    EXPECT_TRUE(out.text().ends_with("(1=annulla):Read sat.omu Configuration error\n"));
    // The failed reload ends the console before the image is read even once.
    EXPECT_EQ(host.refreshes, 0);
}

// --- saves that cannot write ---

// Runs an entry as a user who may read the settings but not replace the named files.
struct SattoolUnwritable : SattoolCalibration {
    // File permissions do not bind root, so the entry has to run as another user, and only root
    // can switch to one. The fixture's constructor has run before this, so the settings files
    // belong to root.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
        // Opens the directory itself to the other user, so that the ownership of the single files
        // decides which save is refused.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    }
    // Only the effective ids change. The real user id stays root, which is what allows the switch
    // back after the run.
    std::string run_as_nobody(int choice, const std::string& typed) {
        constexpr uid_t nobody = 65534;
        // The group goes first, because after giving up the effective user id the process may no
        // longer change its group.
        if (::setegid(nobody) != 0 || ::seteuid(nobody) != 0) ADD_FAILURE() << "seteuid";
        std::string out = run(choice, typed);
        // The reverse order: the user id has to be root again before the group can be set.
        if (::seteuid(0) != 0 || ::setegid(0) != 0) ADD_FAILURE() << "seteuid back";
        return out;
    }
};

// A save that fails does not end the entry. It prints the error, leaves the old file whole and
// still restarts the daemon.
TEST_F(SattoolUnwritable, AFailedSaveKeepsTheOldFile) {
    const auto before = filled();
    write_sat_omu(before);
    const std::string out = run_as_nobody(40, "1\n");
    EXPECT_THAT(out, HasSubstr("\nSalvo nel file sat.omu\nError while saving settings.. Please try "
                               "again. \nstop sat.out\n"));
    EXPECT_EQ(sat_omu_bytes(), before);
    EXPECT_EQ(host.events, SHORT_RESTART);
}

TEST_F(SattoolUnwritable, AFailedUserSaveKeepsTheOldFileAndSavesSatOmu) {
    const auto user = filled(0x33);
    dir.write("sat_user.omu", std::vector<std::uint8_t>(user.begin(), user.end()));
    write_sat_omu(filled());
    // sat.omu now belongs to the user the entry runs as, so its save succeeds, while sat_user.omu
    // still belongs to root and is refused.
    ASSERT_EQ(::chown(paths.sat_omu.c_str(), 65534, 65534), 0);
    const std::string out = run_as_nobody(10, "1\n");
    EXPECT_THAT(out, HasSubstr("\nSalvo nel file sat_user.omu\nError while saving settings.. "
                               "Please try again. \n\nSalvo nel file sat.omu\nDone\n"));
    EXPECT_EQ(dir.read_bytes("sat_user.omu"), std::vector<std::uint8_t>(user.begin(), user.end()));
    // The 48 offset bytes of satellite 1, whose record starts at position 0, prove that sat.omu
    // was saved despite the failure before it.
    for (std::size_t p = 17; p < 65; ++p) EXPECT_EQ(sat_omu_bytes()[p], 0);
}

}  // namespace
