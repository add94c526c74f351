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
    auto ai = sat::sat_record(b, 0);
    ai.set_sat_id(1);
    ai.set_sat_number_of_samples(16);
    ai.set_sat_type(sat::TYPE_AI);
    for (int ch = 0; ch < 8; ++ch) ai.set_sat_ch_mode(ch, 1);
    auto relay = sat::sat_record(b, 1);
    relay.set_sat_id(2);
    relay.set_sat_number_of_samples(16);
    relay.set_sat_type(sat::TYPE_OUT);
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
    d.frames();
    ASSERT_TRUE(d.answer("\n", "BYE!\nsattool.out END\n"));
    EXPECT_EQ(d.wait_exit(), 0);
    EXPECT_TRUE(d.daemon_running());
}

TEST(SattoolDevice, FloatFlagOfAnEmptySlotStopsBeforeTheMenu) {
    ConsoleDevice d(ONE_AI_ONE_RELAY, installed(true));
    d.start({}, false);
    ASSERT_TRUE(d.answer("3\n", "Disabilitare il float del sat:10\n"));
    EXPECT_EQ(d.wait_exit(), 255);
    EXPECT_THAT(d.screen(), testing::Not(HasSubstr("Menu")));
}

}  // namespace
}  // namespace omu::test
