// sattool.out on a terminal in a virtual device: start-up, the menu, the ends of the console.
#include <gmock/gmock.h>

#include "console_device.h"

namespace omu::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr const char* ONE_AI_ONE_RELAY =
    "satellites = ( { address = 1; type = \"AI\"; first_start = false; delay = 2; },"
    "               { address = 2; type = \"OUT\"; first_start = false; delay = 2; } );";

sat::SatOmuBytes installed(bool float_flag_at_10 = false) {
    sat::SatOmuBytes b{};
    install(b, 1, sat::TYPE_AI);
    install(b, 2, sat::TYPE_OUT);
    if (float_flag_at_10) sat::sat_record(b, 9).set_sat_float_array(1);
    return b;
}

TEST(SattoolDevice, VersionAnswersAlone) {
    ConsoleDevice d("", installed());
    const auto r = d.device().run({"/home/omu/sattool.out", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "sattool  Version:0.0.24\n");
}

TEST(SattoolDevice, EnterAloneAtTheMenuEndsAndLeavesTheDaemonRunning) {
    ConsoleDevice d(ONE_AI_ONE_RELAY, installed());
    d.start({"-satnum", "3"});
    EXPECT_THAT(d.screen(), HasSubstr("\nsattool\nVersion:0.0.24\n\nMemory located..\n"));
    ASSERT_TRUE(d.answer("\n", "Scelto:1\n\nDefault ID num del satellite = 3\n"));
    ASSERT_TRUE(d.wait_screen(" 340 Export Calibrazione satellite Y on Download folder\n"));
    ASSERT_TRUE(d.wait_screen("Scegli numero e premi invio(0 per uscire):"));
    // Entry 1 changes the type, and with it the menu's group.
    ASSERT_TRUE(d.answer("1\n", "(solo enter per AI)\n"));
    ASSERT_TRUE(d.answer("3\n", "Scelto:3\n"));
    ASSERT_TRUE(d.answer("\n", "\nSAT RELE'\n 134 set RELE' default value nel satellite Y\n"));
    ASSERT_TRUE(d.wait_screen("(0 per uscire):"));
    ASSERT_TRUE(d.answer("1\n", "(solo enter per AI)\n"));
    ASSERT_TRUE(d.answer("2\n", "Scelto:2\n"));
    ASSERT_TRUE(d.answer("\n", "\nSAT PT100\n 135 set AI default value nel satellite Y\n"));
    ASSERT_TRUE(d.wait_screen("        60 calibra CH_X del satY mode3 nel sat.omu per PT100\n"));
    ASSERT_TRUE(d.wait_screen("(0 per uscire):"));
    d.frames();
    ASSERT_TRUE(d.answer("\n", "BYE!\nsattool.out END\n"));
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_TRUE(d.daemon_running());
}

TEST(SattoolDevice, DefaultSatelliteFromTheCommandLine) {
    ConsoleDevice d("", installed());
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"-satnum", "12"}, 12}, {{"-satnum", "0"}, 1}, {{"-satnum", "abc"}, 1}, {{"-satnum"}, 1}};
    for (const auto& [args, n] : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(no number)");
        d.start(args, false);
        ASSERT_TRUE(d.answer("\n", "\nDefault ID num del satellite = " + std::to_string(n) + "\n"));
        ASSERT_TRUE(d.answer("0\n", "BYE!\n"));
        EXPECT_EQ(d.wait_exit(), 0);
    }
}

TEST(SattoolDevice, FloatFlagOfAnEmptySlotStopsBeforeTheMenu) {
    ConsoleDevice d(ONE_AI_ONE_RELAY, installed(true));
    d.start({}, false);
    ASSERT_TRUE(d.answer("3\n", "Disabilitare il float del sat:10\n"));
    EXPECT_EQ(d.wait_exit(), 255);
    EXPECT_THAT(d.screen(), testing::Not(HasSubstr("Menu")));
}

// The technician's terminal closes in the middle of the relay connector test: the test goes no
// further, the daemon runs again, and the console ends as with choice 0.
TEST(SattoolDevice, EndOfInputInsideAnEntryEndsTheConsoleCleanly) {
    ConsoleDevice d(ONE_AI_ONE_RELAY, installed());
    d.start();
    ASSERT_TRUE(d.answer("3\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("189\n", "(1 to 9) (solo enter 1) ?:"));
    ASSERT_TRUE(d.answer("2\n", "Premere enter quando fatto (CTRL-C per interrompere):"));
    d.end_input();
    EXPECT_EQ(d.wait_exit(), 0);
    // Nothing of the test after the pending prompt: the daemon restarted, then the end.
    EXPECT_EQ(d.screen_since_mark(), "run sat.out\nBYE!\nsattool.out END\n");
    EXPECT_TRUE(d.wait_daemon_polling());
}

}  // namespace
}  // namespace omu::test
