// The service commands and relay tests of sattool.out on a terminal in a virtual device, against
// the simulated satellites: the screen and the frames the satellites received.
#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "console_device.h"

namespace omu::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr const char* AI_AND_RELAY =
    "satellites = ("
    "  { address = 1; type = \"AI\"; first_start = false; delay = 2; serial = 258; switch = 4; },"
    "  { address = 2; type = \"OUT\"; first_start = false; delay = 2; serial = 300; } );";

sat::SatOmuBytes installed() {
    sat::SatOmuBytes b{};
    install(b, 1, sat::TYPE_AI);
    const auto ai = sat::sat_record(b, 0);
    ai.set_sat_ch_offset(1, 0, -300);
    ai.set_sat_cal_ref(3, 0, 220 * 256 + 80);  // Y2 high, Y1 low: a PT100 line's references
    install(b, 2, sat::TYPE_OUT);
    return b;
}

// The 16 data bytes of the frames to address with cmd (and cmdv, unless -1), in order.
std::vector<std::vector<int>> data_sent(const std::vector<harness::SatFrame>& frames, int address,
                                        int cmd, int cmdv = -1) {
    std::vector<std::vector<int>> out;
    for (const auto& f : frames) {
        if (f.address != address || f.cmd != cmd || (cmdv >= 0 && f.cmdv != cmdv)) continue;
        const auto& b = f.bytes;
        out.emplace_back(b.size() >= 21 ? b.begin() + 5 : b.end(),
                         b.size() >= 21 ? b.begin() + 21 : b.end());
    }
    return out;
}

std::vector<int> sixteen(std::initializer_list<int> head, int rest = 0) {
    std::vector<int> b(16, rest);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

std::vector<int> text_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<int> cmdvs(const std::vector<harness::SatFrame>& frames, int address, int cmd) {
    std::vector<int> out;
    for (const auto& f : frames)
        if (f.address == address && f.cmd == cmd) out.push_back(f.cmdv);
    return out;
}

TEST(SattoolServiceDevice, ParametersAndCalibrationIntoAnAnalogSatellite) {
    ConsoleDevice d(AI_AND_RELAY, installed());
    d.start_at_menu(1);

    const std::string rope = d.run_entry(150, "1\n\n\n\n\n\n\n");
    auto frames = d.frames();
    EXPECT_THAT(rope, HasSubstr("\nInvio fune\nSAT[1] param:1 ACK\n\nInvio rotomedia\n"
                                "SAT[1] param:2 ACK\nrun sat.out\n"));
    EXPECT_THAT(data_sent(frames, 1, 203, 1),
                testing::ElementsAre(sixteen({10, 0, 50, 0, 30, 0, 30, 0})));
    EXPECT_THAT(data_sent(frames, 1, 204, 1), testing::ElementsAre(sixteen({20, 0, 0, 0})));

    // The serial label; the information page then reads the new identity back.
    const std::string serial = d.run_entry(165, "1\n\n\n\n123\n");
    frames = d.frames();
    EXPECT_THAT(data_sent(frames, 1, 201, 1), testing::ElementsAre(sixteen({0, 1, 4, 0, 0x7B})));
    EXPECT_THAT(data_sent(frames, 1, 202, 1), testing::ElementsAre(text_bytes("QM-DEV00123     ")));
    EXPECT_THAT(serial, HasSubstr("Label will be:\"QM-DEV00123     \"\nInvio label\n"
                                  "SAT[1] param:2 ACK\n\nInfo Satellite ID:1\n"));
    EXPECT_THAT(serial, HasSubstr("SAT[1] Quarmel S/N:QM-DEV00123\n"));

    // Typed labels: nothing, and more than sixteen characters.
    d.run_entry(160, "1\n\n\n\n\n\n");
    EXPECT_THAT(data_sent(d.frames(), 1, 202, 1), testing::ElementsAre(std::vector<int>(16, ' ')));
    d.run_entry(160, "1\n\n\n\n\nABCDEFGHIJKLMNOPQRST\n");
    EXPECT_THAT(data_sent(d.frames(), 1, 202, 1),
                testing::ElementsAre(text_bytes("ABCDEFGHIJKLMNOP")));

    // The stored calibration: -300 of channel 0 in mode 1, the mode-3 references.
    const std::string ai = d.run_entry(140, "1\n");
    frames = d.frames();
    EXPECT_EQ(cmdvs(frames, 1, 200), (std::vector<int>{1, 2, 3, 4, 5, 6, 9}));
    EXPECT_THAT(data_sent(frames, 1, 200, 1), testing::ElementsAre(sixteen({0xD4, 0xFE})));
    EXPECT_THAT(ai, HasSubstr("\nInvio REF MODE 1, 2, 3\nSAT[1] param:9 ACK\nrun sat.out\n"));
    const std::string pt100 = d.run_entry(80, "1\n");
    frames = d.frames();
    EXPECT_EQ(cmdvs(frames, 1, 200), (std::vector<int>{5, 6, 9}));
    EXPECT_THAT(data_sent(frames, 1, 200, 9), testing::ElementsAre(sixteen({0, 0, 0, 0, 80, 220})));
    EXPECT_THAT(pt100, HasSubstr("\nInvio REF MODE3\nSAT[1] param:9 ACK\n"));

    // Sampling: 55 and 300 (its low byte 44) go out, and the satellite refuses both.
    const std::string f55 = d.run_entry(170, "1\n\n\n55\n");
    EXPECT_EQ(cmdvs(d.frames(), 1, 5), (std::vector<int>{55}));
    EXPECT_THAT(f55,
                HasSubstr("\nInvio freq_campionamento:55\nsat:1 NACK\n\nInvio num_campioni:16\n"
                          "SAT[1] param:1 ACK\n"));
    const std::string f300 = d.run_entry(170, "1\n\n\n300\n");
    EXPECT_EQ(cmdvs(d.frames(), 1, 5), (std::vector<int>{44}));
    EXPECT_THAT(f300, HasSubstr("\nInvio freq_campionamento:300\nsat:1 NACK\n"));
    EXPECT_TRUE(d.wait_daemon_polling());
}

// The rotary-switch check on the AI satellite, the relay tests on the relay one.
TEST(SattoolServiceDevice, RelayTestsAndTheLoopsEndedByTheInterruptKey) {
    ConsoleDevice d(AI_AND_RELAY, installed());
    d.start_at_menu(3);

    d.frames();
    ASSERT_TRUE(d.answer("136\n", "?:"));
    ASSERT_TRUE(d.answer("1\n", "Premere CTRL-C per interrompere\n"));
    ASSERT_TRUE(d.wait_screen("Switch ID:4\nSwitch ID:4\n", 5s));
    d.interrupt();
    ASSERT_TRUE(d.wait_screen("run sat.out\n\nPremere enter quando fatto:", 5s));
    EXPECT_THAT(d.screen(), HasSubstr("\nInvio ID check modeSAT[1] cmd:99 cmdv:1 ACK\n"));
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));
    EXPECT_TRUE(d.wait_daemon_polling());

    // The firmware test: counters 1..8 in both sequences, 9 for all on and all off. The log is
    // taken once the daemon is stopped and read before it runs again.
    ASSERT_TRUE(d.answer("190\n", "?:"));
    const std::size_t from = d.screen().size();
    ASSERT_TRUE(d.answer("2\n", "stop sat.out\n"));
    d.frames();
    ASSERT_TRUE(d.wait_screen("per provare\nPremere enter quando fatto:", 30s));
    ASSERT_TRUE(d.answer("\n", "per provare\nPremere enter quando fatto:"));
    ASSERT_TRUE(d.answer("\n", "per provare\nPremere enter quando fatto:"));
    ASSERT_TRUE(d.answer("\n",
                         "\nSpengo tutti i led\nSAT[2] Rele Pages cmdv:1 values:0 0 0 0 0 0 0 "
                         "0 0 0 0 0 0 0 0 0\n"));
    const auto frames = d.frames();
    ASSERT_TRUE(d.wait_screen("run sat.out\n\nPremere enter quando fatto:"));
    const std::string firmware = d.screen().substr(from);
    std::vector<int> counters;
    for (const auto& f : frames)
        if (f.address == 2 && f.cmd == 213 && f.cmdv == 1) counters.push_back(f.bytes.at(4));
    EXPECT_EQ(counters,
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 1, 1}));
    EXPECT_EQ(cmdvs(frames, 2, 213), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                       1, 1, 1, 1, 1, 1, 3, 3, 3, 1, 3, 1}));
    for (int k = 1; k <= 8; ++k) {
        const std::regex line("\nSAT\\[2\\] send result cmdv:" + std::to_string(k) + " values:");
        EXPECT_EQ(std::distance(std::sregex_iterator(firmware.begin(), firmware.end(), line),
                                std::sregex_iterator()),
                  2)
            << k;
    }
    EXPECT_THAT(firmware, HasSubstr("\nAccendo tutti i led\nSAT[2]  send result cmdv:9 values:1 0 "
                                    "1 0 1 0 1 0 1 0 1 0 1 0 1 0\n"));
    EXPECT_THAT(firmware,
                HasSubstr("\nSpengo tutti i led\nSAT[2]  send result cmdv:9 values:0 0 "));
    EXPECT_THAT(firmware, HasSubstr("Default status tutto on\nSAT[2] cmd:13 cmdv:3 ACK\n"));
    EXPECT_THAT(firmware, HasSubstr("Accendo solo CH2,4\nSAT[2] Rele Pages cmdv:1 values:0 0 1 0 0 "
                                    "0 1 0 0 0 0 0 0 0 0 0\n"));
    EXPECT_THAT(firmware, Not(HasSubstr("NACK")));
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));

    // The connector test ends after the prompt that was pending when the key came.
    ASSERT_TRUE(d.answer("189\n", "?:"));
    ASSERT_TRUE(d.answer("2\n", "(CTRL-C per interrompere):"));
    d.interrupt();
    ASSERT_TRUE(d.answer("\n", "\nSpengo tutti i led\n"));
    ASSERT_TRUE(d.wait_screen("(CTRL-C per interrompere):"));
    ASSERT_TRUE(d.answer("\n", "run sat.out\n\nPremere enter quando fatto:"));
    EXPECT_THAT(d.screen().substr(d.screen().rfind("\nSpengo tutti i led\n")),
                Not(HasSubstr("Accendo")));
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));
    EXPECT_TRUE(d.wait_daemon_polling());
    // The handler stays: the key no longer ends the console.
    d.interrupt();
    ASSERT_TRUE(d.answer("0\n", "BYE!\nsattool.out END\n"));
    EXPECT_EQ(d.wait_exit(), 0);
}

// The default sets give the restarted satellite more than the 5 s they announce.
TEST(SattoolServiceDevice, DefaultSetsWaitAfterTheRestart) {
    ConsoleDevice d(AI_AND_RELAY, installed());
    d.start_at_menu(1);
    struct Case {
        int choice;
        int address;
        double wait_s;
    };
    for (const Case c : {Case{135, 1, 8.0}, Case{134, 2, 9.0}}) {
        ASSERT_TRUE(d.answer(std::to_string(c.choice) + "\n", "?:"));
        ASSERT_TRUE(d.answer(std::to_string(c.address) + "\n", "stop sat.out\n"));
        d.frames();
        const std::string ack = "SAT[" + std::to_string(c.address) + "] cmd:100 ACK\n";
        ASSERT_TRUE(d.wait_screen(ack, 20s)) << c.choice;
        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(d.wait_screen("\nInfo Satellite ID:" + std::to_string(c.address) + "\n", 20s));
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
        EXPECT_GE(waited, c.wait_s - 0.1) << c.choice;
        ASSERT_TRUE(d.wait_screen("run sat.out\n\nPremere enter quando fatto:", 20s));
        // The console's requests up to the information page (the daemon may re-initialise the
        // restarted satellite once it runs again).
        std::vector<int> cmds;
        std::vector<int> pages;
        for (const auto& f : d.frames()) {
            // An address byte alone: the stopped daemon's last frame, cut by its kill.
            if (f.address != c.address || f.cmd < 0) continue;
            if (f.cmd == 10) break;
            if (f.cmd == 200)
                pages.push_back(f.cmdv);
            else
                cmds.push_back(f.cmd);
        }
        std::vector<int> expected{201, 5, 3, 4, 202, 14, 203, 204};
        if (c.choice == 134) expected.insert(expected.end(), {213, 213, 213});
        expected.push_back(100);
        EXPECT_EQ(cmds, expected) << c.choice;
        EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << c.choice;
        EXPECT_THAT(d.screen(), HasSubstr("\nRiavvio il sat num:" + std::to_string(c.address) +
                                          "\nAttendo 5 secondi" + ack));
        ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));
    }
    EXPECT_TRUE(d.wait_daemon_polling());
}

}  // namespace
}  // namespace omu::test
