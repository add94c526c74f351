// satpanel.cgi in virtual devices against the simulated satellites: new_connect per type with
// the daemon stopped and restarted, the bus kept by another master, a failing GPIO driver and a
// request ended from outside, an installation that sat.out then polls, saves at once, the export
// and the refusals.
#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <string_view>

#include "gpio.h"
#include "harness.h"
#include "sat/settings.h"
#include "temp_dir.h"

namespace omu::harness {
namespace {

using namespace omu::sat;
using Clock = std::chrono::steady_clock;

// Paths inside the virtual device, passed to dev.run and dev.start as the program to execute.
constexpr const char* PANEL = "/var/www/cgi/satpanel.cgi";
constexpr const char* SAT = "/home/omu/sat.out";

// The count constructor is needed because a settings file is full of NUL bytes, which a string
// built from a C literal would end at.
std::string zeros(std::size_t n) {
    return std::string(n, '\0');
}

// The text is produced by genera_sat_gpio_file itself, by way of a temporary file, so the tests
// hold no second copy of the property file's format.
std::string gpio_prop(int gpio_exist, int autosensing) {
    test::TempDir tmp;
    genera_sat_gpio_file(gpio_exist, autosensing, tmp.file("p"));
    return tmp.read("p");
}

// The device files of an empty installation; the reload script of the web installation is a
// stand-in that restarts sat.out, as the real one lets the programs take the new files.
void prepare(Device& dev, const std::string& sat_omu = zeros(SAT_OMU_SIZE)) {
    // The settings go in byte for byte. By default all records are zero, so no satellite is
    // installed and a daemon started on them has none to poll.
    dev.write_file("/home/omu/sat.omu", sat_omu);
    dev.write_file("/home/omu/sat_user.omu", zeros(SAT_OMU_SIZE));
    dev.write_file("/home/omu/sat_f_r.omu", zeros(SAT_F_R_SIZE));
    dev.write_file("/home/omu/sat_gpio.prop", gpio_prop(1, 1));
    // The eighth line is the device name that the export puts before its entries: OMU-TEST comes
    // back as 'OMU-TEST_SAT_1 STATUS' in dictionary.sic.
    dev.write_file("/home/omu/core.cfg", "1\n2\n3\n4\n5\n6\n7\nOMU-TEST\n");
    // Counters that the export continues and writes back, with CRLF line ends. They start at 0 and
    // 1, and the expectations of both export tests count from there.
    dev.write_file("/var/www/drivers/cfg/generating_info.inf", "0\r\n1\r\n");
    // With no sat.out running the loop has nothing to kill and the script merely starts one. The
    // exec turns the script's own process into the daemon, and the redirection keeps the daemon
    // from holding open the output of whoever called the script.
    dev.write_file("/var/www/cgi/reload_omu.cgi",
                   "#!/bin/sh\nfor p in $(pgrep -x sat.out); do kill -9 $p; done\nsleep 0.3\n"
                   "exec /home/omu/sat.out > /dev/null 2>&1\n");
    // A fatal assertion leaves prepare and not the test that called it, so after a failure here
    // the test still runs on and reports further errors.
    ASSERT_EQ(dev.run({"/bin/chmod", "+x", "/var/www/cgi/reload_omu.cgi"}).status, 0);
}

// The frames the satellites received since the last look.
using Frame = SatFrame;
// The log is emptied by being read. A call whose result is dropped therefore serves to discard old
// frames, and a test that waits for frames over several calls has to collect them itself.
std::vector<Frame> received(Device& dev) {
    return sat_frames(dev.control("sat log take"));
}

// With -x the process name must match in full, and pgrep ends with status 0 when it finds at least
// one process.
bool daemon_running(Device& dev) {
    return dev.run({"/usr/bin/pgrep", "-x", "sat.out"}).status == 0;
}

// Frames to address, from the log taken so far.
std::size_t frames_to(const std::vector<Frame>& frames, int address, int cmd) {
    // The conditional binds looser than && and tighter than +=, so each frame adds 1 when both
    // address and command match and 0 otherwise.
    std::size_t n = 0;
    for (const Frame& f : frames) n += f.address == address && f.cmd == cmd ? 1 : 0;
    return n;
}

// Addresses 1 to 3 carry types AI, PT100 and OUT in that order; a request with index i means
// address i + 1. Tests that need a slow satellite 1 replace the first "delay = 2;" in this text,
// so satellite 1 must stay first and the spelling must stay as it is.
std::string three_satellites() {
    return "satellites = ( { address = 1; type = \"AI\"; serial = 258; delay = 2; "
           "first_start = false; inputs = [\"const 3048\", \"const 3048\", \"const 3048\", "
           "\"const 3048\", \"const 3048\", \"const 3048\", \"const 3048\", \"const 3048\"]; },\n"
           "  { address = 2; type = \"PT100\"; serial = 40000; delay = 2; first_start = false; },\n"
           "  { address = 3; type = \"OUT\"; serial = 700; delay = 2; first_start = false; } );\n";
}

// Goes through the three types with a daemon on the bus each time. A request has to stop it, talk
// to the satellite in the expected order and leave a new daemon behind; the last request does the
// same for an address where nothing answers.
TEST(SatPanelDevice, NewConnectPerTypeStopsAndRestartsTheDaemon) {
    Device dev(DeviceOptions().with_hardware().with_scenario(three_satellites()));
    prepare(dev);
    Process sat = dev.start({SAT});
    // The daemon must be up before the first request, or there would be nothing for the panel to
    // stop. The log is emptied afterwards so that the daemon's own frames do not count as the
    // panel's.
    ASSERT_TRUE(sat.wait_for_output("EVENT MEMORY", 20s)) << sat.output();
    received(dev);

    struct Case {
        int index;
        // The opening frames in order, not the whole exchange: whatever follows them is not
        // compared.
        std::vector<std::pair<int, int>> first;  // command, value
        std::string field;                       // a hidden field of the form
    };
    // Command 199 goes through the odd values 1, 3, 5 before the even ones 2, 4, 6 and then 9. The
    // comparison is on order too, so a reordered query in the panel fails here.
    const std::vector<std::pair<int, int>> calibrated = {{10, 0},  {199, 1}, {199, 3}, {199, 5},
                                                         {199, 2}, {199, 4}, {199, 6}, {199, 9},
                                                         {197, 0}, {198, 0}};
    // For the first two cases the field is the last of its group, which shows that the group was
    // filled to its end: sat_offset_0_2_15 is entry 15 of 0 to 15 in group 2 of 0 to 2,
    // sat_fune_1_7 is entry 7 of 0 to 7.
    const std::vector<Case> cases = {{0, calibrated, "sat_offset_0_2_15"},
                                     {1, calibrated, "sat_fune_1_7"},
                                     {2, {{10, 0}, {13, 4}, {13, 5}}, "sat_db_hw_2_2"}};
    for (const Case& c : cases) {
        const auto t0 = Clock::now();
        const RunResult r = dev.run({PANEL, std::to_string(c.index), "new_connect"}, {}, 30s);
        // The duration is printed for information; no expectation depends on it beyond the 30 s
        // limit of the run.
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::cout << "new_connect index " << c.index << ": " << ms << " ms\n";
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.out.find("Connection with the Satellite ID " + std::to_string(c.index + 1) +
                             " has been successfully completed"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(hidden_fields(r.out).contains(c.field)) << c.field;
        // Frames to other addresses are skipped and the list is cut at the expected length. Too
        // few frames still fail, because the vectors then differ in size.
        std::vector<std::pair<int, int>> sent;
        for (const Frame& f : received(dev))
            if (f.address == c.index + 1 && sent.size() < c.first.size())
                sent.emplace_back(f.cmd, f.cmdv);
        EXPECT_EQ(sent, c.first) << "index " << c.index;
        // Waiting here also prepares the next round, which again needs a running daemon to stop.
        EXPECT_TRUE(wait_until([&] { return daemon_running(dev); }, 5s));
    }
    // The handle belongs to the process started by the test, while later daemons come from the
    // panel. Its end shows that the daemon seen above is a new one and not the first left running.
    EXPECT_TRUE(sat.wait_exit(5s)) << "the first daemon was stopped";
    // Index 5 is address 6, which the scenario does not have. The daemon must come back after a
    // failed contact as well.
    const RunResult absent = dev.run({PANEL, "5", "new_connect"}, {}, 30s);
    EXPECT_NE(absent.out.find("Communication Problems with satellite ID:6"), std::string::npos)
        << absent.output;
    EXPECT_TRUE(wait_until([&] { return daemon_running(dev); }, 5s));
}

// Whoever holds /tmp/sat.out.lock owns the bus. While flock keeps it for another program, the
// panel has to report a communication problem, send nothing and start no daemon.
TEST(SatPanelDevice, BusKeptByAnotherMasterIsLeftAlone) {
    Device dev(DeviceOptions().with_hardware().with_scenario(three_satellites()));
    prepare(dev);
    // A stand-in for the service console between its stop of the daemon and its start.
    Process console = dev.start({"/usr/bin/flock", "/tmp/sat.out.lock", "/bin/sleep", "60"});
    ASSERT_TRUE(wait_until(
        [&] {
            return dev.run({"/usr/bin/flock", "-n", "/tmp/sat.out.lock", "/bin/true"}).status == 1;
        },
        5s));
    received(dev);
    const RunResult r = dev.run({PANEL, "0", "new_connect"}, {}, 30s);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Communication Problems with satellite ID:1"), std::string::npos)
        << r.output;
    EXPECT_TRUE(received(dev).empty()) << "nothing on the wire";
    // The daemon is the holder's to start: the panel started none.
    EXPECT_FALSE(daemon_running(dev));
    EXPECT_TRUE(console.running());
}

// A request that fails on the GPIO device must still give the bus back to a daemon that works,
// which is shown by polls on the wire and by the status in shared memory.
TEST(SatPanelDevice, MissingGpioDriverIsAGpioProblemAndTheDaemonPollsAgain) {
    // The property file declares /dev/gpio, the board has none; the transceiver needs no drive.
    Device dev(DeviceOptions().with_hardware().with_scenario(
        "board = { gpio_device = false; transceiver = \"autosensing\"; };\n" + three_satellites()));
    // Satellites 1 (present) and 5 (absent) installed: the daemon polls both.
    SatOmuBytes file{};
    // Indexes 0 and 4 become satellites 1 and 5. The record is a view into file, so its setters
    // change the bytes that prepare writes below.
    for (std::size_t s : {0u, 4u}) {
        const SatRecord rec = sat_record(file, s);
        rec.set_sat_id(static_cast<std::uint8_t>(s + 1));
        rec.set_sat_type(TYPE_AI);
    }
    prepare(dev, std::string(file.begin(), file.end()));
    // Index 1 is satellite 2, present on the bus but not installed in the settings, so the
    // daemon's polls of satellite 1 cannot be mistaken for this request.
    const RunResult r = dev.run({PANEL, "1", "new_connect"}, {}, 30s);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("GPIO Problems with satellite ID:2  Contact"), std::string::npos)
        << r.output;
    EXPECT_NE(r.err.find("open /dev/gpio failed"), std::string::npos) << r.err;
    ASSERT_TRUE(wait_until([&] { return daemon_running(dev); }, 5s));
    // Drops what was logged before the daemon was seen, so that the three polls counted below are
    // recent ones.
    received(dev);
    std::vector<Frame> polls;
    EXPECT_TRUE(wait_until(
        [&] {
            // Each look empties the log, so the frames are gathered across the tries; otherwise
            // three polls would have to fall between two looks.
            for (Frame& f : received(dev)) polls.push_back(std::move(f));
            return frames_to(polls, 1, 1) >= 3;
        },
        20s))
        << "sat.out polls the satellites: " << polls.size() << " frames";
    // ... and satellite 1 answers: the absent one has its communication error by now, satellite 1
    // runs.
    const auto status = [&dev](std::size_t s) {
        // The status is two bytes, high byte first, in a block of 36 bytes per satellite: for s =
        // 4 they are bytes 252 and 253. An image that cannot be read gives -1, which equals
        // neither expected status.
        const auto image = dev.read_shm(5680, 2000);
        return image ? (*image)[108 + 36 * s] * 256 + (*image)[109 + 36 * s] : -1;
    };
    // Waiting for the absent satellite first shows that the daemon has been round. A status of 0
    // for satellite 1 would otherwise also fit an area not yet written.
    EXPECT_TRUE(wait_until([&] { return status(4) == 1; }, 20s));
    EXPECT_EQ(status(0), 0);
}

// A request ended in the middle of its exchange must still leave a daemon running, and one that
// reacts to signals normally. No daemon is started by the test, so the one found afterwards comes
// from the panel.
TEST(SatPanelDevice, SigtermWhileOnTheBusStillRestartsTheDaemon) {
    // A slow satellite keeps the request on the bus for a while.
    std::string satellites = three_satellites();
    // The 10 characters are the length of "delay = 2;", and find returns the first match, which is
    // satellite 1.
    satellites.replace(satellites.find("delay = 2;"), 10, "delay = 90;");
    Device dev(DeviceOptions().with_hardware().with_scenario(satellites));
    prepare(dev);
    received(dev);
    Process panel = dev.start({PANEL, "0", "new_connect"});
    std::vector<Frame> sent;
    // The first 199 frame follows command 10, and in the sequence checked for a calibrated type at
    // least eight more frames come after it. With 90 ms for each answer, the signal arrives while
    // the request is still busy.
    ASSERT_TRUE(wait_until(
        [&] {
            for (Frame& f : received(dev)) sent.push_back(std::move(f));
            return frames_to(sent, 1, 199) > 0;
        },
        20s))
        << panel.output();
    panel.signal(SIGTERM);
    // With SIGTERM being 15 the expected status is 143, the usual form for an end by signal.
    EXPECT_EQ(panel.wait_exit(20s), 128 + SIGTERM) << panel.output();
    // Checked without waiting: the daemon has to be there by the time the panel has ended.
    EXPECT_TRUE(daemon_running(dev));
    // The daemon started in between takes SIGTERM as usual.
    EXPECT_EQ(dev.run({"/usr/bin/pkill", "-TERM", "-x", "sat.out"}).status, 0);
    // A blocked or ignored SIGTERM is inherited through fork and exec. A daemon that took over
    // such a state from the panel would survive the pkill and fail here.
    EXPECT_TRUE(wait_until([&] { return !daemon_running(dev); }, 5s));
}

// Parallel requests read, change and replace the same sat.omu. If two of them overlapped
// unguarded, the later one would write back a stale copy and the other's record would be lost.
TEST(SatPanelDevice, SavesAtOnceKeepEveryRecord) {
    Device dev(DeviceOptions().with_hardware().with_scenario(three_satellites()));
    prepare(dev);
    // Replaces the script from prepare by one that does nothing, so the saves do not each restart
    // sat.out.
    dev.write_file("/var/www/cgi/reload_omu.cgi", "#!/bin/sh\n");
    std::vector<Process> saves;
    // All requests are started before the first is waited for, so they overlap. The ninth token,
    // 3, is the type, which comes back in byte 2 of the record and in the file name sat_0_3.cfg.
    for (int i = 0; i < static_cast<int>(SATS); ++i) {
        std::vector<std::string> argv = {
            PANEL, std::to_string(i), "save_conf_new_sat", "1?0?2?1?0?0?0?0?3?16?", "Sat OUT", "n"};
        for (int k = 0; k < 14; ++k) argv.emplace_back("1?1?1?1?1?1?1?1?");
        argv.emplace_back("l?l?l?l?l?l?l?l?");
        saves.push_back(dev.start(argv));
    }
    for (Process& p : saves) {
        EXPECT_EQ(p.wait_exit(30s), 0);
        EXPECT_NE(p.out().find("Configuration Saved!"), std::string::npos) << p.output();
    }
    const std::string omu = dev.read_file("/home/omu/sat.omu");
    ASSERT_EQ(omu.size(), SAT_OMU_SIZE);
    // Byte 0 of each record is the satellite's ID, index + 1. A zero there means that this save
    // was overwritten by another.
    for (std::size_t i = 0; i < SATS; ++i) {
        EXPECT_EQ(omu[SAT_RECORD_SIZE * i], static_cast<char>(i + 1)) << i;
        EXPECT_EQ(omu[SAT_RECORD_SIZE * i + 2], 3) << i;
        EXPECT_TRUE(dev.file_exists("/home/omu/sat/sat_" + std::to_string(i) + "_3.cfg")) << i;
    }
}

// Follows one satellite through its life: contact, save, polling by the restarted daemon, status
// and settings pages, export, removal. Each step builds on the files left by the one before.
TEST(SatPanelDevice, InstalledSatelliteIsPolledAndExported) {
    Device dev(DeviceOptions().with_hardware().with_scenario(three_satellites()));
    prepare(dev);
    const RunResult c = dev.run({PANEL, "0", "new_connect"}, {}, 30s);
    // The hidden fields of the contact page are sent back in the save below, as the form in a
    // browser would do.
    const auto f = hidden_fields(c.out);
    ASSERT_TRUE(f.contains("sat_detail_0_16") && f.contains("sat_fune_0_7")) << c.output;
    // Three groups of 16 values are joined into one argument of 48 tokens each for offsets and
    // calibrations.
    std::string offsets, cals;
    for (int m = 0; m < 3; ++m) {
        offsets += tokens(f, "sat_offset_0_" + std::to_string(m), 16);
        cals += tokens(f, "sat_cal_0_" + std::to_string(m), 16);
    }
    const RunResult save =
        dev.run({PANEL, "0", "save_conf_new_sat", tokens(f, "sat_detail_0", 17), "Boiler", "Notes",
                 offsets, cals, tokens(f, "sat_cal_ref_0", 6), tokens(f, "sat_rotomedia_0", 4),
                 tokens(f, "sat_fune_0", 8), "1?1?1?1?1?1?1?1?", "T1?T2?T3?T4?T5?T6?T7?T8?", "0"});
    ASSERT_NE(save.out.find("Configuration Saved!"), std::string::npos) << save.output;
    EXPECT_TRUE(dev.file_exists("/home/omu/sat/sat_0_1.cfg"));

    // The reload stand-in restarts sat.out, which polls the new satellite: status RUN, values.
    EXPECT_TRUE(wait_until(
        [&] {
            // Status bytes 108 and 109 are 0 in a fresh, zeroed image too, so the nonzero value in
            // bytes 112 and 113 is what shows that an answer arrived.
            const auto image = dev.read_shm(5680, 2000);
            return image && (*image)[108] == 0 && (*image)[109] == 0 &&
                   ((*image)[112] != 0 || (*image)[113] != 0);
        },
        20s));
    const RunResult status = dev.run({PANEL, "0", "renew_status"});
    EXPECT_NE(status.out.find(">RUN</span><br>"), std::string::npos) << status.output;
    const RunResult page = dev.run({PANEL, "0", "new_0"});
    EXPECT_NE(page.out.find("value=\"Boiler\""), std::string::npos) << page.output;
    // The serial number 258 of the scenario, padded to five digits, has travelled from the
    // satellite through the save to the page.
    EXPECT_NE(page.out.find("QM-DEV00258"), std::string::npos) << page.output;

    ASSERT_EQ(dev.run({PANEL, "-g"}).status, 0);
    const std::string table = dev.read_file("/var/www/registertable.sic");
    EXPECT_NE(table.find("\"Range_IDMin\" type = \"int\">'55'"), std::string::npos) << table;
    EXPECT_NE(table.find("\"Range_IDMax\" type = \"int\">'63'"), std::string::npos) << table;
    EXPECT_NE(dev.read_file("/var/www/dictionary.sic").find("'OMU-TEST_SAT_1 STATUS'"),
              std::string::npos);
    // The first counter went from 0 to 1, and the second, 64, is one more than the Range_IDMax of
    // 63 just exported.
    EXPECT_EQ(dev.read_file("/var/www/drivers/cfg/generating_info.inf"), "1\r\n64\r\n");

    // The type given here, 1, matches the installed one, so record and configuration file both go.
    const RunResult removed = dev.run({PANEL, "0", "delete_sat", "1"});
    EXPECT_NE(removed.out.find("Satellite Uninstalled!"), std::string::npos) << removed.output;
    EXPECT_FALSE(dev.file_exists("/home/omu/sat/sat_0_1.cfg"));
    EXPECT_EQ(dev.read_file("/home/omu/sat.omu")[0], '\0');
}

// With autosensing -1 the line case has to be found out by talking to a satellite. When none
// answers, the panel reports a GPIO problem and not the communication problem of the other tests.
TEST(SatPanelDevice, UnsettledLineCaseWithoutAnswerIsAGpioProblem) {
    // Through the switched transceiver the panel must have turned the line round before the
    // answer starts: 20 ms instead of 2 ms of answer delay, so that a loaded test machine does
    // not miss every answer of a series.
    std::string satellites = three_satellites();
    satellites.replace(satellites.find("delay = 2;"), 10, "delay = 20;");
    Device dev(DeviceOptions().with_hardware().with_scenario(
        "board = { gpio_device = true; transceiver = \"switched\"; };\n" + satellites));
    prepare(dev);
    // Overwrites the settled file from prepare. Index 7 is satellite 8, which the scenario lacks.
    dev.write_file("/home/omu/sat_gpio.prop", gpio_prop(1, -1));
    const RunResult r = dev.run({PANEL, "7", "new_connect"}, {}, 60s);
    EXPECT_NE(r.out.find("GPIO Problems with satellite ID:8  Contact Quarmel S.R.L."),
              std::string::npos)
        << r.output;
    // No daemon ran before the request, yet one is expected after it, even though the contact
    // failed.
    EXPECT_TRUE(wait_until([&] { return daemon_running(dev); }, 5s));

    // The same line case settles against a module that answers: line 82 low, command 14 first.
    dev.write_file("/home/omu/sat_gpio.prop", gpio_prop(1, -1));
    const RunResult ok = dev.run({PANEL, "0", "new_connect"}, {}, 60s);
    EXPECT_NE(ok.out.find("successfully completed"), std::string::npos) << ok.output;
}

// Refused requests must leave the settings as they were, and settings files of the wrong size or
// missing must give an error page.
TEST(SatPanelDevice, RefusalsAndBadSettingsTouchNothing) {
    Device dev(DeviceOptions().with_hardware().with_scenario(three_satellites()));
    prepare(dev);
    // No daemon runs here: the first run creates the image.
    EXPECT_EQ(dev.run({PANEL, "4", "new_1"}).out.rfind("Memory created..\n<br><br>\n", 0), 0u);
    const std::string before = dev.read_file("/home/omu/sat.omu");
    const std::string many(20000, '?');
    // In order: no arguments, an index past 15, an index with a leading zero, a type text of 4, a
    // type 1 save that stops after seven words where the full one above has fourteen, lists of
    // 20000 empty tokens, and an overlong extra word.
    const std::vector<std::vector<std::string>> refused = {
        {PANEL},
        {PANEL, "16", "new_1"},
        {PANEL, "01", "delete_sat", "1"},
        {PANEL, "1", "delete_sat", "4"},
        {PANEL, "1", "save_conf_new_sat", "1?0?0?0?0?0?0?0?1?", "d", "n", "1?"},
        {PANEL, "1", "save_conf_sat", "1", "d", "n", many, many, "2"},
        {PANEL, "1", "new_connect", std::string(5000, 'x')}};
    for (const auto& args : refused) {
        const RunResult r = dev.run(args);
        EXPECT_EQ(r.out, "<br><center><span><b>Invalid request</b></span></center>\n")
            << args.size() << " " << (args.size() > 1 ? args[1] : "");
        // A refusal ends with status 0 as well, so the page text is what tells it from a success.
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(dev.read_file("/home/omu/sat.omu"), before);
    EXPECT_FALSE(dev.file_exists("/home/omu/sat"));

    const RunResult version = dev.run({PANEL, "--version"});
    EXPECT_EQ(version.out, "\nsatpanel\nVersion:1.0.5.4\n");
    // One byte less than the full size is enough for the file to be rejected.
    dev.write_file("/home/omu/sat.omu", zeros(SAT_OMU_SIZE - 1));
    EXPECT_NE(dev.run({PANEL, "0", "new_1"}).out.find("Configuration error"), std::string::npos);
    ASSERT_EQ(dev.run({"/bin/rm", "/home/omu/sat.omu"}).status, 0);
    EXPECT_NE(dev.run({PANEL, "-g"}).out.find("fp == null\nConfiguration error"),
              std::string::npos);
}

TEST(SatPanelDevice, ExportOfSixteenSatellites) {
    Device dev(DeviceOptions().with_hardware().with_scenario(three_satellites()));
    SatOmuBytes file{};
    // A mixed installation: types 1 and 2 alternate, the float array is set for indexes 0, 3, 6,
    // 9, 12 and 15, and channel 3 is off everywhere.
    for (std::size_t s = 0; s < SATS; ++s) {
        const SatRecord r = sat_record(file, s);
        r.set_sat_id(static_cast<std::uint8_t>(s + 1));
        r.set_sat_type(s % 2 ? 2 : 1);
        r.set_sat_float_array(s % 3 == 0 ? 1 : 0);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, c == 3 ? 0 : 1);
    }
    prepare(dev, std::string(file.begin(), file.end()));
    double total = 0;
    constexpr int RUNS = 5;
    for (int i = 0; i < RUNS; ++i) {
        const auto t0 = Clock::now();
        ASSERT_EQ(dev.run({PANEL, "-g"}).status, 0);
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    std::cout << "-g with 16 satellites: " << total / RUNS << " ms per run\n";
    // The counter starts at 0 in prepare, so five runs must leave 160; an export that began afresh
    // each time would leave 32.
    const std::string info = dev.read_file("/var/www/drivers/cfg/generating_info.inf");
    // 32 zones per run, the numbering continued from run to run.
    EXPECT_EQ(info.substr(0, info.find('\r')), std::to_string(32 * RUNS));
}

}  // namespace
}  // namespace omu::harness
