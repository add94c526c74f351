// sattool.out and the other owners of the bus and of sat.omu in a virtual device: the signals
// that end the console, the one-master lock while it talks, the switched transceiver, the save
// beside another writer, measuring without a daemon.
#include <gmock/gmock.h>

#include <csignal>
#include <functional>

#include "console_device.h"

namespace omu::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr const char* AI_PT100_RELAY =
    "satellites = ("
    "  { address = 1; type = \"AI\"; first_start = false; delay = 2; serial = 258; },"
    "  { address = 2; type = \"PT100\"; first_start = false; delay = 2; },"
    "  { address = 3; type = \"OUT\"; first_start = false; delay = 2; } );";

sat::SatOmuBytes installed() {
    sat::SatOmuBytes b{};
    install(b, 1, sat::TYPE_AI);
    install(b, 2, sat::TYPE_PT100, {3, 3, 3, 3, 3, 3, 3, 3});
    install(b, 3, sat::TYPE_OUT);
    return b;
}

bool one_normal_daemon(ConsoleDevice& d) {
    return harness::wait_until(
        [&] { return d.daemon_command_lines() == std::vector<std::string>{"/home/omu/sat.out "}; },
        10s);
}

// Ctrl-C before an entry took the key, or a dropped session: the console ends with 128 + the
// signal, and exactly one sat.out runs, in normal mode, and polls.
TEST(SattoolHandoverDevice, SignalsLeaveOneDaemonInNormalMode) {
    struct Case {
        const char* what;
        std::function<void(ConsoleDevice&)> reach;
        int sig;
    };
    const std::vector<Case> cases = {
        {"190 power-cycle prompt",
         [](ConsoleDevice& d) {
             ASSERT_TRUE(d.answer("3\n", "(0 per uscire):"));
             ASSERT_TRUE(d.answer("190\n", "?:"));
             ASSERT_TRUE(d.answer("3\n", "per provare\nPremere enter quando fatto:", 30s));
             EXPECT_FALSE(d.daemon_running());
         },
         SIGINT},
        {"60 X1 prompt",
         [](ConsoleDevice& d) {
             ASSERT_TRUE(d.answer("2\n", "(0 per uscire):"));
             ASSERT_TRUE(d.answer("60\n", "(solo enter per 1) ?:"));
             ASSERT_TRUE(d.answer("2\n", "Scegli CH (1 to 8)?:"));
             ASSERT_TRUE(d.answer("1\n", "es. 80):"));
             ASSERT_TRUE(d.answer("\n", "es. 220):"));
             ASSERT_TRUE(d.answer("\n", "(X1) su calibratore e premi invio"));
             EXPECT_TRUE(d.daemon_running(true));
         },
         SIGINT},
        {"menu prompt", [](ConsoleDevice& d) { ASSERT_TRUE(d.answer("1\n", "(0 per uscire):")); },
         SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleDevice d(AI_PT100_RELAY, installed());
        d.start();
        c.reach(d);
        const auto before = d.sat_omu();
        if (c.sig == SIGINT)
            d.interrupt();
        else
            d.signal(c.sig);
        EXPECT_EQ(d.wait_exit(), 128 + c.sig);
        EXPECT_TRUE(one_normal_daemon(d)) << testing::PrintToString(d.daemon_command_lines());
        EXPECT_TRUE(d.wait_daemon_polling());
        EXPECT_EQ(d.sat_omu(), before);
    }
}

// While entry 189 talks to the relay satellite the console holds the one-master lock: a second
// taker and a panel connection are refused; the daemon started afterwards gets it.
TEST(SattoolHandoverDevice, ConsoleHoldsTheBusWhileItTalks) {
    ConsoleDevice d(AI_PT100_RELAY, installed());
    d.start();
    ASSERT_TRUE(d.answer("3\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("189\n", "?:"));
    ASSERT_TRUE(d.answer("3\n", "(CTRL-C per interrompere):"));
    harness::StartOptions plain;
    plain.hardware_env = false;
    const auto second = d.device().run({"flock", "-n", "/tmp/sat.out.lock", "true"}, {}, 5s, plain);
    EXPECT_NE(second.status, 0);
    EXPECT_FALSE(d.daemon_running());
    // A panel connection meanwhile finds the bus taken: its communication page, and neither a
    // frame of its own nor a daemon started in the middle of the console's entry.
    d.device().control("sat log take");
    const auto panel = d.device().run({"/var/www/cgi/satpanel.cgi", "0", "new_connect"}, {}, 30s);
    EXPECT_EQ(panel.status, 0);
    EXPECT_THAT(panel.out, HasSubstr("Communication Problems with satellite ID:1")) << panel.output;
    for (const auto& frame : harness::sat_frames(d.device().control("sat log take")))
        EXPECT_NE(frame.address, 1) << "the panel sent on the console's bus";
    EXPECT_FALSE(d.daemon_running());
    // The console's exchange goes on undisturbed: the pass's second prompt, then the interrupt
    // key ends the test at the check that follows it.
    ASSERT_TRUE(d.answer("\n", "(CTRL-C per interrompere):"));
    d.interrupt();
    ASSERT_TRUE(d.answer("\n", "run sat.out\n\nPremere enter quando fatto:"));
    EXPECT_TRUE(one_normal_daemon(d));
    EXPECT_TRUE(d.wait_daemon_polling());
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("0\n", "BYE!\n"));
    EXPECT_EQ(d.wait_exit(), 0);
}

// A board with a transceiver switched by line 82 through /dev/gpio: the console drives the line
// around its frames as the daemon does, so the satellite hears it.
TEST(SattoolHandoverDevice, InformationPageOverASwitchedTransceiver) {
    ConsoleDevice d(std::string("board = { gpio_device = true; transceiver = \"switched\"; };") +
                        AI_PT100_RELAY,
                    installed());
    d.device().write_file("/home/omu/sat_gpio.prop",
                          "VERSION = \"1.0\";\nGPIO_EXIST = 1;\nAUTOSENSING = 0;\n");
    d.start_at_menu(1);
    const std::string out = d.run_entry(180, "1\n");
    EXPECT_THAT(out, HasSubstr("SAT[1] Quarmel S/N:QM-DEV00258\n"));
    EXPECT_THAT(out, HasSubstr("SAT[1] Gender:1 (AI)\n"));
    // Settled values are only read, never rewritten.
    EXPECT_EQ(d.device().read_file("/home/omu/sat_gpio.prop"),
              "VERSION = \"1.0\";\nGPIO_EXIST = 1;\nAUTOSENSING = 0;\n");
    EXPECT_TRUE(d.wait_daemon_polling());
}

// The panel installs satellite 5 while entry 40 waits for its satellite number: the save keeps
// it and changes only satellite 1's record.
TEST(SattoolHandoverDevice, AnotherWritersRecordSurvivesTheSave) {
    auto b = installed();
    for (int ch = 0; ch < 8; ++ch) sat::sat_record(b, 0).set_sat_cal_val(1, ch, 77);
    ConsoleDevice d(AI_PT100_RELAY, b);
    d.start_at_menu(1);
    ASSERT_TRUE(d.answer("40\n", "?:"));
    auto panel = b;
    install(panel, 5, sat::TYPE_AI);
    d.device().write_file(
        sat::SAT_OMU_PATH,
        std::string_view(reinterpret_cast<const char*>(panel.data()), panel.size()));
    ASSERT_TRUE(d.answer("1\n", "\nPremere enter quando fatto:"));
    auto want = panel;
    const auto rec = sat::sat_record(want, 0);
    for (std::size_t p = sat::SAT_CAL; p < sat::SAT_RECORD_SIZE; ++p) rec.bytes()[p] = 0;
    EXPECT_EQ(d.sat_omu(), want);
}

TEST(SattoolHandoverDevice, MeasuringWithTheDaemonStoppedChangesNothing) {
    ConsoleDevice d(AI_PT100_RELAY, installed());
    d.start({}, false);
    ASSERT_TRUE(d.answer("1\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("110\n", "?:"));
    ASSERT_TRUE(d.answer("1\n",
                         "sat.out non attivo o satellite in errore: nessuna misura\n"
                         "\nPremere enter quando fatto:"));
    EXPECT_EQ(d.sat_omu(), installed());
    EXPECT_FALSE(d.daemon_running());
    ASSERT_TRUE(d.answer("\n", "(0 per uscire):"));
    ASSERT_TRUE(d.answer("0\n", "BYE!\n"));
    EXPECT_EQ(d.wait_exit(), 0);
}

}  // namespace
}  // namespace omu::test
