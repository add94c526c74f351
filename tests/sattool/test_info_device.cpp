// The information page, the generic command, the communication tests and the export of
// sattool.out on a terminal in a virtual device, against the simulated satellites.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>

#include "console_device.h"

namespace omu::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// Runs the same entries in the real program on a virtual device, with an AI satellite at address 1
// and a relay satellite at 2 played by a simulator. Each test starts a console, brings it to the
// menu and types the answers, then checks the screen against the frames logged by the simulator.
// Since the daemon uses the same bus, frames are filtered by address or command before they are
// judged. After an entry the tests also wait for the daemon to poll again, as the line "run
// sat.out" alone would not prove it.
constexpr const char* AI_AND_RELAY =
    "satellites = ("
    "  { address = 1; type = \"AI\"; first_start = false; delay = 2; serial = 258;"
    "    fw = [1, 2, 3]; hw = [0, 1, 4]; build = 7;"
    "    pages = ( [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16] ); },"
    "  { address = 2; type = \"OUT\"; first_start = false; delay = 2; serial = 300;"
    "    relay_fw = [2, 1, 0]; relay_build = 5; daughter_hw = [0, 0, 4]; } );";

// Installs the same two addresses and types as the simulator's configuration above, which must be
// changed together with it. Address 9 stays free for the test of an absent satellite.
sat::SatOmuBytes installed() {
    sat::SatOmuBytes b{};
    install(b, 1, sat::TYPE_AI);
    install(b, 2, sat::TYPE_OUT);
    return b;
}

// " 01:S" sixteen times: the data bytes of a request as the simulator logs them.
std::string data_bytes(const char* byte) {
    std::string text;
    for (int i = 0; i < 16; ++i) text += std::string(" ") + byte + ":S";
    return text;
}

TEST(SattoolInfoDevice, InformationPagesAndTheUnsupportedCommand) {
    ConsoleDevice d(AI_AND_RELAY, installed());
    d.start_at_menu(1);

    // The identity shown has to match the simulator's configuration: serial 258 is printed as
    // QM-DEV00258 and fw [1, 2, 3] as 1.2.3.
    const std::string ai = d.run_entry(180, "1\n");
    EXPECT_THAT(ai, HasSubstr("stop sat.out\n\nInfo Satellite ID:1\nSAT[1] FW ver:1.2.3\n"
                              "SAT[1] HW ver:0.1.4\nSAT[1] Quarmel S/N:QM-DEV00258\n"
                              "SAT[1] Gender:1 (AI)\n"));
    EXPECT_THAT(ai, HasSubstr("SAT[1] Flag First Start:0 (NO)\n"));
    EXPECT_THAT(ai, HasSubstr("SAT[1] Param Tarat cmdv:1 values:1 2 3 4 5 6 7 8 9 10 11 12 13 14 "
                              "15 16\n"));
    EXPECT_THAT(ai, HasSubstr("SAT[1] Param Tarat cmdv:9 values:"));
    // An analog satellite gives no relay version, so these lines are missing from its page.
    EXPECT_THAT(ai, Not(HasSubstr("rele FW ver")));
    EXPECT_THAT(ai, HasSubstr("run sat.out\n"));

    const std::string relay = d.run_entry(180, "2\n");
    const auto received = d.frames();
    EXPECT_THAT(relay, HasSubstr("SAT[2] Gender:3 (OUT)\n"));
    EXPECT_THAT(relay, Not(HasSubstr("Param Tarat")));
    EXPECT_THAT(relay, HasSubstr("\nSAT[2] rele FW ver:2.1.0\nSAT[2] rele FW Build ver:5\n"
                                 "SAT[2] rele DaughterBoard HW ver:0.0.4\nSAT Rele Pages\n"));
    EXPECT_THAT(relay, HasSubstr("SAT[2] Rele Pages cmdv:5 values:0 0 4 "));
    EXPECT_THAT(relay, Not(HasSubstr("Rele Pages cmdv:6")));
    // Sets, because relay pages 4 and 5 are requested twice and repetitions do not matter here.
    // What counts is that pages 1 to 9 of both commands reached the satellite, including those it
    // has no values for.
    std::set<int> relay_pages, calibration_pages;
    for (const auto& f : received) {
        if (f.address != 2) continue;
        if (f.cmd == 13) relay_pages.insert(f.cmdv);
        if (f.cmd == 199) calibration_pages.insert(f.cmdv);
    }
    EXPECT_EQ(relay_pages, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(calibration_pages, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(d.wait_daemon_polling());

    // Command 2 has no class: nothing is sent, yet the daemon is paused and started again.
    const std::string generic = d.run_entry(5, "1\n2\n");
    EXPECT_THAT(generic, HasSubstr("(solo enter CMD=10) ?:Scelto:2\nstop sat.out\n"
                                   "SAT[1] CMD:2 CMDV:1    comando non supportato"));
    // The message ends without a line feed, so the daemon's line follows on the same screen line.
    EXPECT_THAT(generic, HasSubstr("comando non supportatorun sat.out\n"));
    for (const auto& f : d.frames()) EXPECT_NE(f.cmd, 2) << f.line;
    EXPECT_TRUE(d.wait_daemon_polling());
}

TEST(SattoolInfoDevice, CommunicationTests) {
    ConsoleDevice d(AI_AND_RELAY, installed());
    d.start_at_menu(1);

    // No satellite at 9: three requests back to back, three lines.
    const std::string absent = d.run_entry(200, "9\n3\n0\n0\n");
    const std::string line =
        "SAT[9] result:-1 FW ver:0.0.0  HW ver:0.0.0 S/N:QM-DEV00000  Gender:0 (da definire)\n";
    EXPECT_THAT(absent, HasSubstr("\nInfo Satellite ID:9; USE CTRL C per stop\n" + line + line +
                                  line + "run sat.out\n"));
    // Counts the frames to 9 exactly. This works beside the daemon because no satellite is
    // installed at that address.
    int to_nine = 0;
    for (const auto& f : d.frames()) {
        if (f.address != 9) continue;
        ++to_nine;
        EXPECT_EQ(f.cmd, 10) << f.line;
        // The logged line begins with the address 09, the command 0A, which is 10, and cmdv 01.
        EXPECT_EQ(f.line.rfind("rx 09:M 0A:S 01:S ", 0), 0u) << f.line;
    }
    EXPECT_EQ(to_nine, 3);

    // The relay: all outputs on, then all off, each answered.
    const std::string relay = d.run_entry(210, "2\n1\n0\n0\n");
    EXPECT_THAT(relay, HasSubstr("\nSatellite ID:2 all LED On all LED Off; USE CTRL C per stop\n"
                                 "SAT[2]  send result:0 cmdv:1 values:"));
    std::vector<std::string> sets;
    for (const auto& f : d.frames())
        if (f.address == 2 && f.cmd == 213 && f.cmdv == 1) sets.push_back(f.line);
    // Looks for the first frame with all sixteen outputs on and then, from there onwards, for one
    // with all off. This checks the order without requiring the two to be neighbours or the first
    // in the log.
    const auto on = std::ranges::find_if(
        sets, [](const std::string& l) { return l.find(data_bytes("01")) != std::string::npos; });
    ASSERT_NE(on, sets.end());
    EXPECT_TRUE(std::any_of(on, sets.end(), [](const std::string& l) {
        return l.find(data_bytes("00")) != std::string::npos;
    }));
    // Two successful lines must follow each other directly. The values are left open, as they are
    // whatever the satellite answers.
    EXPECT_TRUE(
        std::regex_search(relay, std::regex("send result:0 cmdv:1 values:[^\n]*\nSAT\\[2\\]  "
                                            "send result:0 cmdv:1 values:")));

    // Interval 0 to a satellite that answers: the time per request against its wire time.
    constexpr int COUNT = 200;
    ASSERT_TRUE(d.answer("200\n", "?:"));
    // All four answers are typed at once. Waiting for the heading keeps the time spent at the
    // prompts out of the measurement.
    ASSERT_TRUE(d.answer("1\n" + std::to_string(COUNT) + "\n0\n0\n", "USE CTRL C per stop\n"));
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t from = d.screen().size();
    ASSERT_TRUE(d.wait_screen("run sat.out\n", 30s));
    const auto t1 = std::chrono::steady_clock::now();
    const std::string timed = d.screen().substr(from);
    std::size_t answered = 0;
    for (std::size_t at = timed.find("result:0 "); at != std::string::npos;
         at = timed.find("result:0 ", at + 1))
        ++answered;
    // Every one of the 200 requests needs an answer, otherwise time-outs would distort the average
    // below.
    EXPECT_EQ(answered, static_cast<std::size_t>(COUNT));
    // The daemon's start waits 200 ms before "run sat.out".
    const double per_request_ms =
        (std::chrono::duration<double, std::milli>(t1 - t0).count() - 200.0) / COUNT;
    // 28 characters of 11 bits at 57600 bits per second take about 5.35 ms.
    const double wire_ms = (5 + 23) * 11 * 1000.0 / 57600;
    std::smatch delay;
    // Kept in a named string because the match refers to its characters until the text is printed.
    const std::string state = d.device().control("sat state 1");
    std::regex_search(state, delay, std::regex("delay=[0-9]+"));
    // The times are printed for the reader and not checked, so a slow machine does not fail the
    // test.
    std::printf(
        "entry 200, interval 0: %.2f ms per request (%zu answered); wire time %.2f ms; "
        "satellite answer %s ms\n",
        per_request_ms, answered, wire_ms, delay.str().c_str());
    // This run was driven by single answers, so its closing prompt has to be answered here before
    // the next entry can be chosen.
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));

    // The interrupt key ends a test in the middle of a long interval; the daemon runs again.
    ASSERT_TRUE(d.answer("200\n", "?:"));
    // Waits for the first result, so the key arrives during the pause that follows it. At 2000000
    // seconds, about 23 days, that pause cannot end by itself within the test.
    ASSERT_TRUE(d.answer("1\n10000\n1\n2000000\n", "USE CTRL C per stop\nSAT[1] result:0 "));
    d.interrupt();
    // The limit of 5 s shows that the key cuts the pause short, and does not merely take effect
    // after it.
    ASSERT_TRUE(d.wait_screen("\nrun sat.out\n\nPremere enter quando fatto:", 5s));
    EXPECT_THAT(d.screen_since_mark(), Not(HasSubstr("result:")));
    EXPECT_TRUE(d.answer("\n", "(0 per uscire):"));
    EXPECT_TRUE(d.wait_daemon_polling());
}

TEST(SattoolInfoDevice, ExportOfTheCalibrationFiles) {
    ConsoleDevice d(AI_AND_RELAY, installed());
    d.start_at_menu(1);
    const std::string archive = "/var/www/download/sat_AI_qmdev00258.tar.gz";

    // Puts a known file into the calibration directory, so the listing can show that the
    // directory's contents are archived and not just its name.
    d.device().write_file("/home/omu/sat/sat_0_1.cfg", "[sat]\n");
    const std::string done = d.run_entry(340, "1\n");
    EXPECT_THAT(done, HasSubstr("\nInfo Satellite ID:1\nstop sat.out\nSAT[1] FW ver:1.2.3\n"
                                "SAT[1] HW ver:0.1.4\nSAT[1] Quarmel S/N:QM-DEV00258\n"
                                "SAT[1] Gender:1 (AI)\nrun sat.out\n"));
    EXPECT_THAT(done, HasSubstr("\nbackup tarature exported into " + archive + "\n"));
    // Lists the archive on the device itself, since the success message alone does not prove what
    // is inside. The names come without their leading slash.
    const auto listing = d.device().run({"/bin/tar", "-tzf", archive});
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_THAT(listing.out, HasSubstr("home/omu/sat/\n"));
    EXPECT_THAT(listing.out, HasSubstr("home/omu/sat/sat_0_1.cfg\n"));
    EXPECT_THAT(listing.out, HasSubstr("home/omu/sat.omu\n"));
    EXPECT_THAT(listing.out, HasSubstr("home/omu/sat_f_r.omu\n"));
    EXPECT_THAT(listing.out, Not(HasSubstr("sat_user.omu")));

    // Without its download folder tar fails, and the console says so instead of a success.
    ASSERT_EQ(d.device().run({"rm", "-r", "/var/www/download"}).status, 0);
    const std::string failed = d.run_entry(340, "1\n");
    EXPECT_THAT(failed, HasSubstr("\nexport non riuscito, tar:2\n"));
    EXPECT_THAT(failed, Not(HasSubstr("backup tarature")));
    // The failure comes from tar, after the daemon has been started again, so polling goes on as
    // usual.
    EXPECT_TRUE(d.wait_daemon_polling());
}

}  // namespace
}  // namespace omu::test
