// The console and the other owners of the bus and of sat.omu: the one-master lock, the signals
// that end the console, the direction line, the save beside other writers, measuring only on a
// running daemon.
#include <gmock/gmock.h>

#include <csignal>

#include "console_fixture.h"
#include "os/file_lock.h"
#include "sat/bus.h"

using namespace omu;
using namespace omu::sattool;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Holds the whole line with its newline, so that checking it with ends_with also proves that
// nothing was printed after the refusal.
constexpr const char* REFUSAL = "sat.out non attivo o satellite in errore: nessuna misura\n";

// Puts one satellite at address 1 on the fixture's serial line; its requests list is how the tests
// below count the frames that went out.
struct Handover : test::ConsoleFixture {
    test::FakeSatellite sat{serial, 1};
};

TEST_F(Handover, BusHeldByAnotherProgramSendsNothing) {
    host.bus_held_elsewhere = true;
    for (const int choice : {180, 190, 40}) {
        SCOPED_TRACE(choice);
        // Cleared in each round so that "busy" can be the only event: a "take", "release" or
        // "start" would mean the console had touched a bus or a daemon that belongs to the holder.
        host.events.clear();
        const std::string out = run_entry(choice, "1\n");
        EXPECT_THAT(out, HasSubstr("stop sat.out\nbus occupato da un altro programma: nessun "
                                   "invio\n"));
        EXPECT_TRUE(sat.requests.empty());
        // The holder starts the daemon when it is done.
        EXPECT_THAT(host.events, ElementsAre("busy"));
        EXPECT_EQ(closing, Closing::prompt);
    }
}

// SIGINT before an entry took the key, SIGHUP and SIGTERM: no key read and no frame sent after
// it, the daemon in normal mode, the exit status 128 + the signal.
TEST_F(Handover, InterruptEndsTheConsoleWithTheDaemonInNormalMode) {
    struct Case {
        const char* what;
        std::string keys;
        std::vector<std::string> events;
    };
    // The \x03 in the keys stands for the interrupt key. At the menu no entry has stopped the
    // daemon, so no event is expected. Entry 60 has already restarted it with --PT100 when the key
    // arrives, so a second take, release and start must bring it back to normal mode.
    const std::vector<Case> cases = {
        {"menu prompt", "1\n\x03\n0\n", {}},
        {"190 power-cycle prompt", "3\n190\n1\n\x03\n\n\n", {"take", "release", "start"}},
        {"60 X1 prompt",
         "2\n60\n1\n1\n\n\n\x03\n\n",
         {"take", "release", "start --PT100", "take", "release", "start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The signal is kept in a global that outlives a run, so each case has to start from zero
        // or it would begin with the previous case's interrupt.
        endSignal = 0;
        host.events.clear();
        const auto before = sat_omu();
        const std::string out = run_console(c.keys);
        EXPECT_EQ(status, 128 + SIGINT);
        EXPECT_EQ(host.events, c.events);
        EXPECT_FALSE(host.daemon_pt100);
        EXPECT_EQ(sat_omu(), before);
        EXPECT_TRUE(out.ends_with("BYE!\nsattool.out END\n")) << out;
        // The read position stands just past the interrupt key, although more keys follow it in
        // every case: none of them may be consumed.
        EXPECT_EQ(keys.pos, keys.keys.find('\x03') + 1);
    }
}

TEST_F(Handover, TerminationDuringAnExchangeSendsNothingMore) {
    // The request index counts from 0, so the signal arrives during the third request. Returning
    // false lets the satellite answer it, so the exchange in progress is not cut short by silence;
    // the page's further reads must then not follow, which leaves three requests.
    sat.silent = [](std::size_t n, const test::MasterRequest&) {
        if (n == 2) endHandler(SIGTERM);
        return false;
    };
    const std::string out = run_console("1\n180\n1\n\n0\n");
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(sat.requests.size(), 3u);
    EXPECT_THAT(host.events, ElementsAre("take", "release", "start"));
}

TEST_F(Handover, FramesFollowThePropertyFilesLineCase) {
    struct Case {
        sattool::BusLine line;
        std::vector<std::string> per_frame;
    };
    // With autosensing 0 the line goes to 1 before a frame and back to 0 after it, through the
    // driver when gpio_exist is 1 and through sysfs when it is 0. With autosensing 1 or -1 the
    // frames leave the line alone.
    const std::vector<Case> cases = {
        {{1, 0}, {"dev:1", "dev:0"}},
        {{0, 0}, {"sysfs:1", "sysfs:0"}},
        {{1, 1}, {}},
        {{1, -1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line.gpio_exist) + "," + std::to_string(c.line.autosensing));
        host.line = c.line;
        line.events.clear();
        sat.requests.clear();
        run_entry(180, "1\n");
        // Without this check, an entry that sent nothing would build an empty expected list and
        // pass.
        ASSERT_FALSE(sat.requests.empty());
        // The expected events are one pair for each request, so three requests in the first case
        // would mean dev:1, dev:0 three times over. This ties the switching to the frames without
        // fixing how many the page sends.
        std::vector<std::string> want;
        for (std::size_t i = 0; i < sat.requests.size(); ++i)
            want.insert(want.end(), c.per_frame.begin(), c.per_frame.end());
        EXPECT_EQ(line.events, want);
    }
}

TEST(ReadyLine, OpensAndHoldsTheLineOfItsCase) {
    struct Case {
        int gpio_exist, autosensing;
        bool driver_ok;
        std::vector<std::string> events;
    };
    // With gpio_exist 1 the device is opened first, and autosensing 0 or 1 is then the level it is
    // left at, while -1 sets no level. A driver that fails to open leaves the single failure
    // event, with no fallback to sysfs. With gpio_exist 0 only autosensing 0 touches the line.
    const std::vector<Case> cases = {
        {1, 0, true, {"dev:open", "dev:0"}},
        {1, 1, true, {"dev:open", "dev:1"}},
        {1, -1, true, {"dev:open"}},
        {1, 0, false, {"dev:failed"}},
        {0, 0, true, {"sysfs:init", "sysfs:0"}},
        {0, 1, true, {}},
        {0, -2, true, {}},
    };
    for (const auto& c : cases) {
        test::FakeLine line;
        line.driver_ok = c.driver_ok;
        sat::ready_line(line, c.gpio_exist, c.autosensing);
        EXPECT_EQ(line.events, c.events) << c.gpio_exist << "," << c.autosensing;
    }
}

struct Save : Handover {
    // Gives satellite 1, in record 0, eight channels in mode 1 with an offset of 40, a value that
    // is neither zero nor the result of a measurement, so both a change and a loss show up.
    static sat::SatOmuBytes with_offsets() {
        sat::SatOmuBytes b{};
        const auto rec = sat::sat_record(b, 0);
        rec.set_sat_id(1);
        rec.set_sat_type(sat::TYPE_AI);
        for (int ch = 0; ch < 8; ++ch) {
            rec.set_sat_ch_mode(ch, 1);
            rec.set_sat_ch_offset(1, ch, 40);
        }
        return b;
    }
};

// The panel installs satellite 4 while entry 110 measures satellite 1: both are in the file.
TEST_F(Save, RecordsOfOtherWritersSurviveTheSave) {
    write_sat_omu(with_offsets());
    auto other = with_offsets();
    sat::sat_record(other, 3).set_sat_id(4);
    sat::sat_record(other, 3).set_sat_type(sat::TYPE_PT100);
    // The other writer's file lands at the first refresh, when the entry is already measuring. A
    // save that wrote back a copy loaded earlier would drop satellite 4.
    host.on_refresh = [&](auto&) {
        if (host.refreshes == 1) write_sat_omu(other);
    };
    for (int ch = 0; ch < 8; ++ch) host.set_value(0, ch, 10);
    const std::string out = run_entry(110, "1\n");
    EXPECT_THAT(out, HasSubstr("\nSalvo nel file sat.omu\nDone\n"));
    // Starts from the other writer's bytes and changes only satellite 1's offsets: the old 40 less
    // the measured 10 gives 30.
    auto want = other;
    for (int ch = 0; ch < 8; ++ch) sat::sat_record(want, 0).set_sat_ch_offset(1, ch, 30);
    EXPECT_EQ(sat_omu_bytes(), want);
}

TEST_F(Save, AHeldLockFailsTheSaveAndChangesNothing) {
    write_sat_omu(with_offsets());
    // Each file is paired with an entry that saves to it, 40 for sat.omu and 10 for sat_user.omu,
    // because the lock is taken for each file separately.
    for (const auto& [file, choice] : {std::pair{"sat.omu", 40}, std::pair{"sat_user.omu", 10}}) {
        SCOPED_TRACE(file);
        const os::Fd held = os::lock_settings_file(dir.file(file), clock);
        ASSERT_TRUE(held);
        const auto before = dir.read_bytes(file);
        const std::string out = run_entry(choice, "1\n");
        EXPECT_THAT(out, HasSubstr("Error while saving settings.. Please try again. \n"));
        EXPECT_EQ(dir.read_bytes(file), before);
    }
}

TEST_F(Save, MeasuringEntriesRefuseWithoutARunningDaemon) {
    struct Case {
        const char* what;
        bool daemon;
        int status;
    };
    // Each case has a single cause for the refusal: the first stops the daemon but leaves the
    // status at 0, the second keeps the daemon running and sets the status to 1.
    for (const auto& c : {Case{"daemon stopped", false, 0}, Case{"satellite in error", true, 1}}) {
        for (const auto& [choice, typed] : std::vector<std::pair<int, std::string>>{
                 {110, "1\n"}, {120, "1\n1\n500\n"}, {130, "1\n500\n"}, {300, "1\n\n"}}) {
            // Entry 300 starts the daemon itself before it measures.
            if (choice == 300 && !c.daemon) continue;
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(choice));
            // Written anew in each round, since entry 300 saves its modes and would otherwise
            // change what the next case starts from.
            write_sat_omu(with_offsets());
            host.daemon_running = c.daemon;
            host.image[sat_block_offset(0) + 1] = static_cast<std::uint8_t>(c.status);
            host.events.clear();
            const auto before = sat_omu_bytes();
            const std::string out = run_entry(choice, typed);
            EXPECT_THAT(out, HasSubstr(REFUSAL));
            EXPECT_THAT(out, Not(HasSubstr("Current value")));
            // Entry 300 saved its modes before it measures; nothing after the refusal.
            if (choice != 300) {
                EXPECT_EQ(sat_omu_bytes(), before);
                EXPECT_TRUE(host.events.empty());
            }
            EXPECT_TRUE(out.ends_with(REFUSAL)) << out;
        }
    }
}

TEST_F(Save, Pt100CalibrationRefusesOnAStoppedPt100Daemon) {
    write_sat_omu(with_offsets());
    const auto before = sat_omu_bytes();
    // A nonzero status for satellite 1 makes the measurement refuse only after the entry has
    // restarted the daemon with --PT100. The events below therefore need the second take, release
    // and start: a refusal has to restore normal mode just as a finished calibration would.
    host.image[sat_block_offset(0) + 1] = 1;
    const std::string out = run_entry(60, "1\n1\n\n\n\n");
    EXPECT_THAT(out, HasSubstr(REFUSAL));
    EXPECT_THAT(out, Not(HasSubstr("Salvo")));
    EXPECT_EQ(sat_omu_bytes(), before);
    EXPECT_THAT(host.events,
                ElementsAre("take", "release", "start --PT100", "take", "release", "start"));
}

}  // namespace
