// sat.out in virtual devices against the simulated satellites: start-up, the acquisition image,
// failing satellites, restarted and replaced modules, one bus master.
#include <sys/socket.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "device/shared_memory.h"
#include "harness.h"
#include "sat/cfg.h"
#include "sat/settings.h"
#include "sat_cfg_files.h"

namespace omu::harness {
namespace {

using namespace omu::sat;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* SAT = "/home/omu/sat.out";

// One installed slot of sat.omu.
struct Installed {
    std::size_t slot;
    int type;
    // Chooses the layout of the slot's image block: floating-point cells and status word when
    // true, integers when false.
    bool float_flag;
    std::array<std::uint8_t, 8> modes;
    std::uint8_t samples = 16;
};

// The size is passed along, so zero bytes inside the record do not end the string.
std::string bytes_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string sat_omu(const std::vector<Installed>& slots) {
    SatOmuBytes file{};
    for (const auto& i : slots) {
        // A view into file, so the setters write the buffer that is returned. Slots not listed
        // stay zero, and the id is the bus address, one above the slot.
        const SatRecord r = sat_record(file, i.slot);
        r.set_sat_id(static_cast<std::uint8_t>(i.slot + 1));
        r.set_sat_number_of_samples(i.samples);
        r.set_sat_type(static_cast<std::uint8_t>(i.type));
        r.set_sat_float_array(i.float_flag ? 1 : 0);
        for (int c = 0; c < 8; ++c) r.set_sat_ch_mode(c, i.modes[static_cast<std::size_t>(c)]);
    }
    return bytes_text(file);
}

// The configuration file of an installed AI satellite as the panel leaves it.
void write_sat_cfg(Device& dev, int slot, int type, std::uint16_t serial) {
    test::MeasuringCfg m;
    m.slot = slot;
    m.type = type;
    m.serial = serial;
    ASSERT_TRUE(test::write_measuring_cfg(dev.host_path(SAT_CFG_DIR), m));
}

Bytes image(Device& dev) {
    // A missing segment reads as zeros, and zeros look like status 0. A test waiting for a healthy
    // satellite should therefore ask for a known value as well as for the status.
    return dev.read_shm(key, IMAGE_SIZE).value_or(Bytes(IMAGE_SIZE, 0));
}
// Copies the four bytes that open the satellite's block, so the result stays valid after img is
// gone.
Slot status_word(const Bytes& img, std::size_t s) {
    Slot v;
    std::copy_n(img.begin() + static_cast<long>(sat_block_offset(s)), SLOT_SIZE, v.begin());
    return v;
}
Slot channel(const Bytes& img, std::size_t s, std::size_t c) {
    Slot v;
    std::copy_n(img.begin() + static_cast<long>(sat_channel_offset(s, c)), SLOT_SIZE, v.begin());
    return v;
}
// The integer layout puts the high byte first: 0x13, 0x88 reads as 5000.
int integer(const Slot& v) {
    return slot_integer(v);
}
float value(const Slot& v) {
    return slot_float(v);
}
Slot integer_status(int code) {
    // Status 3 is 00 03 00 00: the code is the low byte of a number stored high byte first.
    return {0, static_cast<std::uint8_t>(code), 0, 0};
}

bool image_shows(Device& dev, const std::function<bool(const Bytes&)>& cond,
                 std::chrono::milliseconds timeout = 10s) {
    // Each attempt takes a new copy of the image, so the tests inside cond all look at the same
    // copy.
    return wait_until([&] { return cond(image(dev)); }, timeout);
}

Process start_sat(Device& dev, std::vector<std::string> args = {}, const StartOptions& opts = {}) {
    // The program path goes in front, so callers pass options alone.
    args.insert(args.begin(), SAT);
    Process p = dev.start(args, opts);
    // An EXPECT, because a function that returns a value cannot use a fatal assertion. A failed
    // start is reported and the test goes on with the process it got.
    EXPECT_TRUE(p.wait_for_output("EVENT MEMORY", 20s)) << p.output();
    return p;
}

// The frames the satellites received so far.
using Frame = SatFrame;
std::vector<Frame> received(Device& dev) {
    return sat_frames(dev.control("sat log"));
}

// A log of the simulated hardware, one entry a line.
std::vector<std::string> log_lines(Device& dev, const std::string& log) {
    std::vector<std::string> v = lines(dev.control(log));
    // Blank lines go, so an empty log compares equal to an empty list.
    std::erase(v, "");
    return v;
}

std::string state(Device& dev, int address) {
    return dev.control("sat state " + std::to_string(address));
}

// Eight inputs, whatever the name says, each held at 3048, which mode 1 shows as 5000.
constexpr const char* NINE_CHANNELS_AT_3048 =
    R"(inputs = ["const 3048", "const 3048", "const 3048", "const 3048", "const 3048",
                 "const 3048", "const 3048", "const 3048"];)";

// The flag is down from the start, so the daemon goes straight to polling until a test restarts or
// replaces the module. extra lands inside the satellite's braces, after the inputs.
std::string one_ai(const std::string& extra = "") {
    return std::string(
               "satellites = ( { address = 1; type = \"AI\"; serial = 258; delay = 2; "
               "first_start = false; ") +
           NINE_CHANNELS_AT_3048 + extra + " } );\n";
}

constexpr std::array<std::uint8_t, 8> ALL_MODE_1{1, 1, 1, 1, 1, 1, 1, 1};

// ---- Start-up

TEST(SatStartUp, VersionStartsNothing) {
    // The hardware and a satellite are there, so the missing image, lock file and frames are due
    // to the option and not to a start that could not succeed.
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    const RunResult r = dev.run({SAT, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "sat  Version:0.1.8.3\n");
    EXPECT_FALSE(dev.read_shm(key, IMAGE_SIZE));
    EXPECT_NE(dev.run({"/bin/ls", "/tmp/sat.out.lock"}).status, 0);
    EXPECT_TRUE(received(dev).empty());
}

// Each settings file too short ends the start with its message and status 0, before the port.
TEST(SatStartUp, ShortSettingsFileEndsTheStart) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/home/omu/sat.omu", "Configuration error"},
        {"/home/omu/sat_f_r.omu", "Read Fune and Rotomedia Configuration error"},
        {"/home/omu/sat_user.omu", "Read Sat User Configuration error"}};
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        Device dev(DeviceOptions().with_hardware());
        dev.write_file("/home/omu/sat.omu", std::string(SAT_OMU_SIZE, '\0'));
        dev.write_file("/home/omu/sat_user.omu", std::string(SAT_OMU_SIZE, '\0'));
        dev.write_file("/home/omu/sat_f_r.omu", std::string(SAT_F_R_SIZE, '\0'));
        // Overwrites one of the three good files with 100 bytes, so the other two cannot be the
        // cause of the message.
        dev.write_file(path, std::string(100, '\0'));
        // Both options travel in a single argument, and the output must show both enabled.
        const RunResult r = dev.run({SAT, "--debug --PT100"});
        EXPECT_EQ(r.status, 0);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the output.
        EXPECT_EQ(r.out.rfind("\nsat\nVersion:0.1.8.3\n\n\nDebug Enabled\n\nPT100 Enabled\n", 0),
                  0u)
            << r.out;
        EXPECT_TRUE(r.out.ends_with(std::string(message) + "\n")) << r.out;
        // The line set-up prints this text, so its absence shows that the start ended before it.
        EXPECT_EQ(r.out.find("sat_gpio file"), std::string::npos);
    }
}

TEST(SatStartUp, NoPortEndsWithStatusOne) {
    Device dev;
    const RunResult r = dev.run({SAT});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Open error on "), std::string::npos) << r.output;
    // The image is created before the port is opened, so it exists even though this start fails.
    EXPECT_NE(r.out.find("Memory created.."), std::string::npos);
}

// Missing settings files are created zero-filled with the daemon's messages, in the order it reads
// them and before the image; --debug adds each file's decoded fields right after its messages.
TEST(SatStartUp, MissingSettingsFilesAreCreatedInReadingOrder) {
    const auto created = [](const std::string& name) {
        return "fp == null; create file " + name + "\ncreated file " + name + " <br> \n";
    };
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "--debug" : "no option");
        Device dev;  // no port: the start ends once the settings and the image are there
        const RunResult r = debug ? dev.run({SAT, "--debug"}) : dev.run({SAT});
        EXPECT_EQ(r.status, 1);
        const std::size_t omu = r.out.find(created("sat.omu"));
        // The last of the fields decoded from sat.omu; its place shows that the whole dump came
        // before the next file was handled.
        const std::size_t modes = r.out.find("OPERATING MODE ADC SAT16 channel 7 = 0 \n");
        const std::size_t fr = r.out.find(created("sat_f_r.omu"));
        const std::size_t rope = r.out.find("GAP_SALTA_ROTOMEDIA[15]: 0 \n");
        const std::size_t user = r.out.find(created("sat_user.omu"));
        const std::size_t image = r.out.find("Memory created..\n");
        // A text that is not found gives npos, the largest value. Once image is known to be found,
        // the chain of comparisons below also proves that the texts before it were found.
        ASSERT_NE(image, std::string::npos) << r.out;
        EXPECT_LT(omu, fr) << r.out;
        EXPECT_LT(fr, user) << r.out;
        EXPECT_LT(user, image) << r.out;
        if (debug) {
            EXPECT_LT(omu, modes) << r.out;
            EXPECT_LT(modes, fr) << r.out;
            EXPECT_LT(fr, rope) << r.out;
            EXPECT_LT(rope, user) << r.out;
        } else {
            EXPECT_EQ(modes, std::string::npos) << r.out;
            EXPECT_EQ(rope, std::string::npos) << r.out;
        }
        // Checks size and contents at once: a created file has its full length and nothing but
        // zeros.
        EXPECT_EQ(dev.read_file("/home/omu/sat.omu"), std::string(SAT_OMU_SIZE, '\0'));
        EXPECT_EQ(dev.read_file("/home/omu/sat_user.omu"), std::string(SAT_OMU_SIZE, '\0'));
        EXPECT_EQ(dev.read_file("/home/omu/sat_f_r.omu"), std::string(SAT_F_R_SIZE, '\0'));
    }
}

// The daemon's line set-up for each settled case of the property file.
TEST(SatStartUp, LineSetUpFollowsThePropertyFile) {
    struct Case {
        int gpio_exist;
        int autosensing;
        const char* printed;  // after "sat_gpio file "
        // The requests expected at the GPIO driver and, below, the writes expected through sysfs.
        // An empty list means that the interface must not be touched.
        std::vector<std::string> gpio_log;
        std::vector<std::string> sysfs_log;
    };
    const std::vector<std::string> opened = {"FREE 82", "REQUEST 82", "DIR_OUT 82"};
    // Takes the list by value, so opened stays as it is for the next row.
    auto plus = [](std::vector<std::string> v, const char* last) {
        v.emplace_back(last);
        return v;
    };
    const std::vector<Case> cases = {
        {1, 0, "set_gpio_state=0\n", plus(opened, "CLEAR 82"), {}},
        {1, 1, "set_gpio_state=1\n", plus(opened, "SET 82"), {}},
        {1, -1, "", opened, {}},
        {0, 0, "set_old_gpio_state=0\n", {}, {"export 82", "direction out", "value 0"}},
        {0, 1, "", {}, {}}};
    Device dev(DeviceOptions().with_hardware());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gpio_exist) + "," + std::to_string(c.autosensing));
        dev.write_file("/home/omu/sat_gpio.prop",
                       "VERSION = \"1.0\";\nGPIO_EXIST = " + std::to_string(c.gpio_exist) +
                           ";\nAUTOSENSING = " + std::to_string(c.autosensing) + ";\n");
        // One device serves the five cases, so the logs of the previous one have to go before the
        // next start.
        ASSERT_EQ(dev.control("clear"), "ok\n");
        Process p = start_sat(dev);
        // The final M is the first letter of the image message, "Memory created.." or "Memory
        // located..". It pins down that nothing else is printed between, which matters most where
        // printed is empty.
        EXPECT_NE(p.out().find(std::string("sat_gpio file \n") + c.printed + "M"),
                  std::string::npos)
            << p.out();
        EXPECT_EQ(log_lines(dev, "log gpio"), c.gpio_log);
        EXPECT_EQ(log_lines(dev, "log sysfs"), c.sysfs_log);
        // The next start would be refused while this daemon still held the lock.
        p.signal(SIGKILL);
        p.wait_exit(5s);
    }
}

// A board whose property file declares the GPIO driver, which cannot be opened: the daemon
// says so once and polls without the line; the satellites answer where the transceiver needs
// no drive, and fail into status 1 where it does.
TEST(SatStartUp, FailingGpioDriverStopsNothing) {
    Device dev(DeviceOptions().with_hardware().with_scenario("board = { gpio_device = false; };\n" +
                                                             one_ai()));
    dev.write_file("/home/omu/sat_gpio.prop",
                   "VERSION = \"1.0\";\nGPIO_EXIST = 1;\nAUTOSENSING = 0;\n");
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, ALL_MODE_1}}));
    Process sat = start_sat(dev);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(0) && integer(channel(img, 0, 0)) == 5000;
    })) << sat.output();
    // The message belongs to a line that was driven, and here the driver could not be opened.
    EXPECT_EQ(sat.out().find("set_gpio_state="), std::string::npos);

    // From here on the transceiver needs its line driven. The requests fail, and the cell must
    // keep the 5000 it had.
    ASSERT_EQ(dev.control("line switched"), "ok\n");
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(1) && integer(channel(img, 0, 0)) == 5000;
    }));
    EXPECT_TRUE(sat.running());
    const std::string err = sat.err();
    const auto first = err.find("open /dev/gpio failed: ");
    EXPECT_NE(first, std::string::npos) << err;
    // In the message found first, the path begins 5 characters in, after "open ". Searching from
    // 10 passes it, so a hit would be a second complaint.
    EXPECT_EQ(err.find("/dev/gpio", first + 10), std::string::npos) << err;
}

TEST(SatStartUp, SecondInstanceIsRefusedWhileTheFirstLives) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, ALL_MODE_1}}));
    Process first = start_sat(dev);

    const auto t0 = std::chrono::steady_clock::now();
    const RunResult second = dev.run({SAT});
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "\nsat\nVersion:0.1.8.3\n\nsat already running\n");
    // The second instance waits about two seconds for the lock before it gives up; the limit
    // leaves 100 ms for timing.
    EXPECT_GE(waited, 1900ms);
    EXPECT_EQ(dev.run({"/usr/bin/stat", "-c", "%a", "/tmp/sat.out.lock"}).out, "644\n");

    // A killed daemon leaves the lock with its death.
    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit(5s));
    // Nothing removed the lock file by hand, so this start shows that a leftover file alone does
    // not block.
    Process third = start_sat(dev);
    EXPECT_TRUE(third.running());
}

// ---- The image

TEST(SatImage, KnownInputsGiveTheImageBytes) {
    // The satellite at address 13 would answer if asked. Its silence in the log below is therefore
    // the daemon's choice and not a missing module.
    const std::string scenario = R"(
satellites = (
  { address = 1; type = "AI"; delay = 2; first_start = false;
    inputs = ["const 3048", "const 3048", "const 2949", "const 2948", "const 2388",
              "const 3048", "const 2548", "const 3048"]; },
  { address = 2; type = "PT100"; delay = 2; first_start = false;
    inputs = ["const 1590", "const 1590", "const 1590", "const 1590", "const 1590",
              "const 1590", "const 1590", "const 1590"]; },
  { address = 3; type = "AI"; delay = 2; first_start = false;
    inputs = ["const 3048", "const 2388", "const 3048", "const 3048", "const 3048",
              "const 3048", "const 3048", "const 3048"]; },
  { address = 13; type = "AI"; delay = 2; first_start = false;
    inputs = ["const 3048", "const 3048", "const 3048", "const 3048", "const 3048",
              "const 3048", "const 3048", "const 3048"]; } );
)";
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario));
    // The modes in channel order are 10 V, 20 mA, digital twice, 4-20 mA, 2 V, 1-5 V and disabled.
    // The expected 10 V values fit 5 mV a count above 2048: 3048 gives 5000, 2949 gives 4505 and
    // 2948 gives 4500.
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, {1, 2, 4, 4, 6, 3, 5, 0}},
                                                 {1, TYPE_PT100, false, {3, 3, 3, 3, 3, 3, 3, 3}},
                                                 {2, TYPE_AI, true, {1, 6, 2, 0, 0, 0, 0, 0}},
                                                 {12, TYPE_AI, false, ALL_MODE_1}}));
    Process sat = start_sat(dev);
    // Waits until each of the three polled satellites has delivered a value; the image taken next
    // is the one that the checks below use.
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) {
        return integer(channel(img, 0, 0)) == 5000 && integer(channel(img, 1, 0)) != 0 &&
               value(channel(img, 2, 0)) > 4.9f;
    })) << sat.output();
    const Bytes img = image(dev);

    // AI, integer layout: 10 V in mV, 20 mA in hundredths, digital at 4.505 V and 4.4999 V,
    // 4-20 mA below 3.5 mA, 2 V in mV, 1-5 V in mV, disabled.
    const std::vector<Slot> ai = {{0x13, 0x88, 0, 0}, {0x03, 0xE8, 0, 0}, {0x00, 0x01, 0, 0},
                                  {0x00, 0x00, 0, 0}, {0xFF, 0xFF, 0, 0}, {0x03, 0xE8, 0, 0},
                                  {0x09, 0xC4, 0, 0}, {0x00, 0x00, 0, 0}};
    // The two digital inputs are one count apart, on either side of the threshold: 4.505 V reads 1
    // and 4.4999 V reads 0. The 4-20 mA input lies below 3.5 mA and shows 0xFFFF, which is 65535.
    for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(channel(img, 0, c), ai[c]) << "channel " << c;
    EXPECT_EQ(status_word(img, 0), integer_status(0));

    // PT100 at 138.5 ohm: 99.97 degrees, in tenths.
    for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(integer(channel(img, 1, c)), 1000) << c;

    // Float layout: volts, the 4-20 mA error value as 655.35, mA; the status word too.
    EXPECT_NEAR(value(channel(img, 2, 0)), 4.9999f, 1e-3);
    // The same error value as in the integer layout, 65535, divided by 100.
    EXPECT_FLOAT_EQ(value(channel(img, 2, 1)), 655.35f);
    EXPECT_NEAR(value(channel(img, 2, 2)), 10.0024f, 1e-3);
    EXPECT_EQ(status_word(img, 2), (Slot{0, 0, 0, 0}));

    // Slot 12 is loaded but never polled: status 1 and nothing invented in its cells.
    EXPECT_EQ(status_word(img, 12), integer_status(1));
    for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(integer(channel(img, 12, c)), 0) << c;
    for (const auto& f : received(dev)) EXPECT_NE(f.address, 13) << f.line;

    // The console's PT100 calibration runs the daemon publishing the resistance in 1/100 ohm.
    sat.signal(SIGKILL);
    sat.wait_exit(5s);
    Process pt100 = start_sat(dev, {"--PT100"});
    EXPECT_NE(pt100.out().find("\nPT100 Enabled\n"), std::string::npos);
    // The image outlives the killed daemon and still holds 1000, so the test waits for the new
    // value: 138.5 ohm in hundredths is 13850.
    EXPECT_TRUE(image_shows(dev, [](const Bytes& later) {
        return integer(channel(later, 1, 0)) == 13850;
    })) << integer(channel(image(dev), 1, 0));
}

// A silent satellite and one that refuses every request both end in status 1 with their last
// values, and come back with their values.
TEST(SatImage, FailingSatelliteShowsStatusOneWithItsLastValues) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, ALL_MODE_1}}));
    Process sat = start_sat(dev);
    ASSERT_TRUE(
        image_shows(dev, [](const Bytes& img) { return integer(channel(img, 0, 0)) == 5000; }));
    for (const char* fault : {"silent", "nack"}) {
        SCOPED_TRACE(fault);
        // Cleared before the fault is set, so that the count below starts with the failures.
        ASSERT_EQ(dev.control("sat log clear"), "ok\n");
        ASSERT_EQ(dev.control(std::string("sat fault 1 ") + fault), "ok\n");
        // Updated at each look at the image, so a cell that changed for a moment before status 1
        // is noticed too, not just one that is wrong at the end.
        bool cells_kept = true;
        ASSERT_TRUE(image_shows(dev, [&](const Bytes& img) {
            for (std::size_t c = 0; c < 8; ++c)
                cells_kept = cells_kept && integer(channel(img, 0, c)) == 5000;
            return status_word(img, 0) == integer_status(1);
        }));
        EXPECT_TRUE(cells_kept);
        // The sixth failed request shows it (the log may hold the next one already).
        const auto failed = received(dev).size();
        EXPECT_GE(failed, 6u);
        EXPECT_LE(failed, 7u);
        ASSERT_EQ(dev.control("sat clear 1"), "ok\n");
        EXPECT_TRUE(image_shows(dev, [](const Bytes& later) {
            return status_word(later, 0) == integer_status(0) &&
                   integer(channel(later, 0, 7)) == 5000;
        }));
    }
    // A few failures in a row keep the values and the status.
    ASSERT_EQ(dev.control("sat fault 1 silent count=5"), "ok\n");
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    // Looks at the image again and again for the whole time, because a brief change of status
    // would escape a single look at the end.
    while (std::chrono::steady_clock::now() < until) {
        const Bytes img = image(dev);
        ASSERT_EQ(integer(channel(img, 0, 0)), 5000);
        ASSERT_EQ(status_word(img, 0), integer_status(0));
    }
    EXPECT_NE(sat.out().find("sat read:1 errore:-1\n"), std::string::npos);
    EXPECT_NE(sat.out().find("sat:1 NACK\n"), std::string::npos);
}

// No start of the daemon makes a dead satellite look measured: on an image it creates the
// satellite shows status 1; on one it finds, the block stays as it was until the failures
// count up to status 1.
TEST(SatImage, DaemonStartsWithADeadSatellite) {
    // The satellite at address 1 is simulated. Slot 1, which stands for address 2, is installed in
    // sat.omu but has no module, so it is dead from the start.
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    dev.write_file("/home/omu/sat.omu",
                   sat_omu({{0, TYPE_AI, false, ALL_MODE_1},
                            {1, TYPE_PT100, false, {3, 3, 3, 3, 3, 3, 3, 3}}}));
    // Neither a treated zero nor an unflagged block, whenever the image is looked at.
    const auto never_invented = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            const Bytes img = image(dev);
            if (img.size() < IMAGE_SIZE) continue;
            ASSERT_EQ(status_word(img, 1), integer_status(1));
            for (std::size_t c = 0; c < 8; ++c) ASSERT_EQ(integer(channel(img, 1, c)), 0) << c;
            const int v = integer(channel(img, 0, 0));
            // Address 1 shows 0 until its first reading and 5000 after it. While it shows 0, its
            // status has to be 1, so that nobody takes the zero for a measurement.
            ASSERT_TRUE(v == 0 || v == 5000) << v;
            if (v == 0) {
                ASSERT_EQ(status_word(img, 0), integer_status(1));
            }
        }
    };
    Process sat = start_sat(dev);
    EXPECT_NE(sat.out().find("Memory created..\n"), std::string::npos);
    never_invented(1500ms);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(0) && integer(channel(img, 0, 0)) == 5000;
    }));

    // Restarted while the satellite at address 1 is silent too.
    sat.signal(SIGKILL);
    ASSERT_TRUE(sat.wait_exit(5s));
    // Set between the two daemons, so the second one does not get a reading from address 1.
    ASSERT_EQ(dev.control("sat fault 1 silent"), "ok\n");
    Process again = start_sat(dev);
    // The segment outlived the first daemon, so its 5000 is still there when the second one
    // starts.
    EXPECT_NE(again.out().find("Memory located..\n"), std::string::npos);
    never_invented(500ms);
    ASSERT_TRUE(image_shows(
        dev, [](const Bytes& img) { return status_word(img, 0) == integer_status(1); }));
    // The value measured by the first daemon is kept under status 1.
    EXPECT_EQ(integer(channel(image(dev), 0, 0)), 5000);
}

TEST(SatImage, ActivityFaultShowsStatusTwoWithValuesUpdated) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    // Float layout, so the status is compared as 2.0 and 0.0 and the values are in volts.
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, true, ALL_MODE_1}}));
    Process sat = start_sat(dev);
    ASSERT_EQ(dev.control("sat fault 1 activity"), "ok\n");
    ASSERT_TRUE(
        image_shows(dev, [](const Bytes& img) { return status_word(img, 0) == float_slot(2.0f); }));
    // The input changes while the fault is on. Reaching 2.4999 V under status 2 proves that the
    // values are still being updated, which an unchanged input could not show.
    ASSERT_EQ(dev.control("sat input 1 0 const 2548"), "ok\n");
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        return std::abs(value(channel(img, 0, 0)) - 2.4999f) < 1e-3f &&
               status_word(img, 0) == float_slot(2.0f);
    }));
    ASSERT_EQ(dev.control("sat clear 1 activity"), "ok\n");
    EXPECT_TRUE(
        image_shows(dev, [](const Bytes& img) { return status_word(img, 0) == float_slot(0.0f); }));
}

// ---- Restarted and replaced modules

// The delays of the set-delay requests (command 14) to address 1, in order.
std::vector<int> delays_sent(Device& dev) {
    std::vector<int> d;
    for (const auto& f : received(dev))
        if (f.address == 1 && f.cmd == 14) d.push_back(f.cmdv);
    return d;
}

TEST(SatRestart, PowerCycledSatelliteIsRetunedAndItsFlagCleared) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, ALL_MODE_1}}));
    // The same serial as in one_ai(), so the module that comes back is recognised as the old one.
    write_sat_cfg(dev, 0, TYPE_AI, 258);
    const std::string files_before = dev.read_file("/home/omu/sat.omu");
    Process sat = start_sat(dev);
    ASSERT_TRUE(
        image_shows(dev, [](const Bytes& img) { return integer(channel(img, 0, 0)) == 5000; }));
    ASSERT_EQ(dev.control("sat log clear"), "ok\n");
    ASSERT_EQ(dev.control("sat powercycle 1"), "ok\n");
    ASSERT_TRUE(
        wait_until([&] { return state(dev, 1).find("first_start=0") != std::string::npos; }, 30s))
        << sat.output();

    // Quick series at 40, 30, 20 and once more at 20, the long series at 20, then the chosen
    // delay once more: a clean line keeps 20.
    std::vector<int> expected;
    // A quick series is 11 requests, as 40 and 30 show. The 74 at 20 are the two quick series
    // there, 22, and 52 for the long series with the final setting.
    for (const auto& [delay, n] : std::vector<std::pair<int, int>>{{40, 11}, {30, 11}, {20, 74}})
        expected.insert(expected.end(), static_cast<std::size_t>(n), delay);
    EXPECT_EQ(delays_sent(dev), expected);
    EXPECT_NE(state(dev, 1).find("delay=20"), std::string::npos);
    EXPECT_NE(sat.out().find("check_sat_restarted\n"), std::string::npos);
    EXPECT_NE(sat.out().find("stesso seriale\n"), std::string::npos);
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(0) && integer(channel(img, 0, 0)) == 5000;
    }));
    // Recognising the same module must not rewrite the settings.
    EXPECT_EQ(dev.read_file("/home/omu/sat.omu"), files_before);
}

// Declared ahead because the test comes before the body. The body is a void function so that its
// fatal assertions compile; a failure ends one round and the other still runs.
void adopt_swapped_module(bool cut_short);

// Also when the recall is cut short at its first file (sat.omu not replaced): the
// configuration file still names the old module, so the next first-start report recalls again.
TEST(SatRestart, SwappedModuleOfTheSameTypeIsAdopted) {
    for (const bool cut_short : {false, true}) {
        SCOPED_TRACE(cut_short ? "sat.omu not replaced at first" : "at once");
        adopt_swapped_module(cut_short);
    }
}

void adopt_swapped_module(bool cut_short) {
    // The boot time gives the test a moment to load the new module's pages before the daemon reads
    // them.
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai("boot = 3.0;")));
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, ALL_MODE_1}}));
    // Every file the daemon would create at start is there: its first rename is the recall's.
    dev.write_file("/home/omu/sat_user.omu", std::string(SAT_OMU_SIZE, '\0'));
    dev.write_file("/home/omu/sat_f_r.omu", std::string(SAT_F_R_SIZE, '\0'));
    dev.write_file("/home/omu/sat_gpio.prop",
                   "VERSION = \"1.0\";\nGPIO_EXIST = 0;\nAUTOSENSING = 1;\n");
    write_sat_cfg(dev, 0, TYPE_AI, 258);
    StartOptions faults;
    // The fault library is loaded next to the device's own preload and makes the first rename fail
    // with EIO, so sat.omu is not replaced at the first attempt.
    if (cut_short)
        faults.env = {{"LD_PRELOAD", std::string("libumockdev-preload.so.0 ") + FAIL_IO},
                      {"OMU_FAIL_CALL", "rename"},
                      {"OMU_FAIL_AT", "1"},
                      {"OMU_FAIL_HOW", "EIO"}};
    Process sat = start_sat(dev, {}, faults);
    ASSERT_TRUE(
        image_shows(dev, [](const Bytes& img) { return integer(channel(img, 0, 0)) == 5000; }));

    // The new module, with its own calibration, while it boots.
    ASSERT_EQ(dev.control("sat replace 1 serial=300"), "ok\n");
    // The page bytes are pairs with the low byte first, one pair a channel. The values differ
    // between pages and mostly between channels, so a page or channel stored in the wrong place
    // shows up in the checks below.
    for (const char* set : {"set 1 samples 8", "set 1 page 1 16 255 1 0 2 0 3 0 4 0 5 0 6 0 7 0",
                            "set 1 page 3 10 0 20 0 30 0 40 0 50 0 60 0 70 0 80 0",
                            "set 1 page 5 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8",
                            "set 1 page 2 232 3 232 3 232 3 232 3 232 3 232 3 232 3 232 3",
                            "set 1 page 4 200 0 201 0 202 0 203 0 204 0 205 0 206 0 207 0",
                            "set 1 page 6 50 1 51 1 52 1 53 1 54 1 55 1 56 1 57 1",
                            "set 1 page 9 232 3 208 7 184 11 0 0 0 0 0 0 0 0 0 0",
                            "set 1 rope 1 2 3 4", "set 1 rolling 5 7"})
        ASSERT_EQ(dev.control(std::string("sat ") + set), "ok\n") << set;
    // The flag is cleared after the recall and the tuning, so its fall means that the files are
    // complete. In the round cut short, that is after the second recall.
    ASSERT_TRUE(
        wait_until([&] { return state(dev, 1).find("first_start=0") != std::string::npos; }, 30s))
        << sat.output();
    EXPECT_NE(sat.out().find("stesso tipo, recupero le info e calibrazioni\n"), std::string::npos);
    if (cut_short) {
        EXPECT_NE(sat.out().find("update_file_sat_omu false\nerrore recall_param_e_calibration\n"),
                  std::string::npos)
            << sat.output();
        // Had the first attempt stored the new serial, the next report would have taken the module
        // for a known one and skipped the rest of the recall.
        EXPECT_EQ(sat.out().find("stesso seriale"), std::string::npos);
    }

    SatConfig c;
    ASSERT_TRUE(c.read(dev.host_path(*sat_cfg_path(0, TYPE_AI))));
    // The serial is written with five digits, so 300 becomes 00300.
    EXPECT_EQ(c.get(cfg::SN), std::optional<std::string_view>("QM-DEV00300"));
    EXPECT_EQ(c.get(cfg::CICLE_NUM), 8);
    EXPECT_EQ(c.get(cfg::OFFSET_MODE_1),
              (std::array<int, 16>{16, 255, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0}));
    EXPECT_EQ(c.get(cfg::CAL_REF), (std::array<int, 6>{232, 3, 208, 7, 184, 11}));
    // The module was given 5 and 7; the file holds them as byte pairs, low byte first.
    EXPECT_EQ(c.get(cfg::ROTOMEDIA), (std::array<int, 4>{5, 0, 7, 0}));
    EXPECT_EQ(c.get(cfg::FUNE), (std::array<int, 8>{1, 0, 2, 0, 3, 0, 4, 0}));

    const std::string omu = dev.read_file("/home/omu/sat.omu");
    // Fatal, because the view below reads a whole record from this buffer. It starts at the first
    // byte, which is slot 0.
    ASSERT_EQ(omu.size(), SAT_OMU_SIZE);
    const ConstSatRecord r(std::span<const std::uint8_t, SAT_RECORD_SIZE>(
        reinterpret_cast<const std::uint8_t*>(omu.data()), SAT_RECORD_SIZE));
    EXPECT_EQ(r.sat_number_of_samples(), 8);
    // Bytes 16 and 255 make 0xFF10, which is -240 as a signed 16-bit number.
    EXPECT_EQ(r.sat_ch_offset(1, 0), -240);
    EXPECT_EQ(r.sat_ch_offset(2, 7), 80);
    // The second pair of page 5 is 2, 2, so both bytes are 2.
    EXPECT_EQ(r.sat_ch_offset(3, 1), 0x0202);
    EXPECT_EQ(r.sat_cal_val(2, 3), 203);
    // Bytes 50 and 1 are 0x32 and 0x01, low byte first.
    EXPECT_EQ(r.sat_cal_val(3, 0), 0x0132);
    // Bytes 232 and 3 are 232 + 3 * 256 = 1000; the last reference, 184 and 11, is 184 + 11 * 256
    // = 3000.
    EXPECT_EQ(r.sat_cal_ref(1, 5), 1000);
    EXPECT_EQ(r.sat_cal_ref(3, 5), 3000);
    EXPECT_EQ(r.sat_cal_val(1, 6), 1000);
    EXPECT_EQ(r.sat_ch_mode(0), 1);  // the installation is kept

    const std::string fr = dev.read_file("/home/omu/sat_f_r.omu");
    // Checked for the same reason as the size of sat.omu: the view covers the whole first record.
    ASSERT_EQ(fr.size(), SAT_F_R_SIZE);
    const ConstFrRecord f(std::span<const std::uint8_t, SAT_F_R_RECORD_SIZE>(
        reinterpret_cast<const std::uint8_t*>(fr.data()), SAT_F_R_RECORD_SIZE));
    EXPECT_EQ(f.length_half_rope(0), 1);
    EXPECT_EQ(f.length_half_rope(3), 4);
    EXPECT_EQ(f.lungh_array_media(), 5);
    EXPECT_EQ(f.gap_salta_rotomedia(), 7);

    // The adopted module's values, with its own number of samples and offsets (group 1: the
    // calibration values equal the reference, so no correction).
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        // The old module gave 5000 for the same input; page 1 gives channel 1 an offset of 1.
        // Channel 0, with its offset of -240, would not show this value.
        return status_word(img, 0) == integer_status(0) && integer(channel(img, 0, 1)) == 5001;
    })) << integer(channel(image(dev), 0, 1));
}

TEST(SatRestart, ModuleOfAnotherTypeIsFlaggedAndNeverAdopted) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_ai()));
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_AI, false, ALL_MODE_1}}));
    write_sat_cfg(dev, 0, TYPE_AI, 258);
    const std::string omu_before = dev.read_file("/home/omu/sat.omu");
    const std::string cfg_before = dev.read_file("/home/omu/sat/sat_0_1.cfg");
    Process sat = start_sat(dev);
    ASSERT_TRUE(
        image_shows(dev, [](const Bytes& img) { return integer(channel(img, 0, 0)) == 5000; }));
    // Another serial and another type: the type is compared only after the serial has been found
    // different.
    ASSERT_EQ(dev.control("sat replace 1 type=PT100 serial=301"), "ok\n");
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(3);
    })) << sat.output();
    // It stays so, checked again at every first-start report, and nothing is rewritten.
    ASSERT_EQ(dev.control("sat log clear"), "ok\n");
    // Long enough for at least two more first-start reports, counted below by their reads of the
    // information record, command 10.
    std::this_thread::sleep_for(1s);
    int checks = 0;
    for (const auto& f : received(dev)) checks += f.cmd == 10 ? 1 : 0;
    EXPECT_GE(checks, 2);
    EXPECT_EQ(status_word(image(dev), 0), integer_status(3));
    // The flag stays up, which is what makes the satellite report again and keeps the check coming
    // back.
    EXPECT_NE(state(dev, 1).find("first_start=1"), std::string::npos);
    EXPECT_EQ(dev.read_file("/home/omu/sat.omu"), omu_before);
    EXPECT_EQ(dev.read_file("/home/omu/sat/sat_0_1.cfg"), cfg_before);
    EXPECT_NE(sat.out().find("new_sat_type:2 old_sat_type:1\n"), std::string::npos);
}

// ---- Relay outputs

// An OUT satellite at address 1 that keeps its first-start flag down, with options.
std::string one_relay(const std::string& extra = "") {
    return "satellites = ( { address = 1; type = \"OUT\"; serial = 700; delay = 2; "
           "first_start = false; " +
           extra + " } );\n";
}

// A plug-in that declares events of a program when the collector asks (evcollect -e).
void declare_events(Device& dev, const std::string& name, const std::string& program,
                    const std::vector<std::string>& labels) {
    // The script reads the next free event id, appends one line a label and counts the id up, then
    // stores it for whichever plug-in runs next. Asked for anything but -e, it does nothing.
    std::string script =
        "#!/bin/sh\n[ \"$1\" = \"-e\" ] || exit 0\nn=$(cat /home/omu/events_next_id)\n";
    int i = 0;
    for (const auto& label : labels) {
        // The label's position in the list goes into the line as well as the id, so the order of
        // labels matters.
        script += "echo \"$n," + program + "," + label + "," + std::to_string(i++) + ",1," +
                  program + "_" + label + "\" >> /home/omu/events\nn=$((n + 1))\n";
    }
    script += "printf %s \"$n\" > /home/omu/events_next_id\n";
    const std::string path = "/var/www/plug-in/others/" + name;
    dev.write_file(path, script);
    ASSERT_EQ(dev.run({"/bin/chmod", "+x", path}).status, 0);
}

void write_relay_cfg(Device& dev, const test::RelayChannels& channels) {
    dev.write_file(*sat_cfg_path(0, TYPE_OUT), "");
    ASSERT_TRUE(test::write_relay_cfg(dev.host_path(SAT_CFG_DIR), 0, channels));
}

test::RelayChannel bound(const std::string& program, const std::string& on,
                         const std::string& off) {
    test::RelayChannel ch;
    ch.att_proc = program;
    ch.att_label = on;
    ch.disatt_proc = program;
    ch.disatt_label = off;
    return ch;
}

// The simulated relay's commanded outputs, "10000000" for channel 0 on.
std::string outputs(Device& dev) {
    const std::string s = state(dev, 1);
    // The leading space belongs to the search text, which is 9 characters long; the 8 digits
    // follow it. Without the field the result is empty and matches no expected pattern.
    const auto at = s.find(" outputs=");
    return at == std::string::npos ? "" : s.substr(at + 9, 8);
}

bool outputs_become(Device& dev, const std::string& want, std::chrono::milliseconds timeout = 5s) {
    return wait_until([&] { return outputs(dev) == want; }, timeout);
}

// sat.out with its relay satellite set up and its event records attached.
Process start_relay_sat(Device& dev) {
    Process p = start_sat(dev);
    // Waits until the events of the last channel are attached, so that a test can raise one as
    // soon as this returns.
    EXPECT_TRUE(p.wait_for_output("evento disattiv label:", 10s)) << p.output();
    EXPECT_TRUE(p.wait_for_output(" sat:0 ch:7 attached\n", 10s)) << p.output();
    return p;
}

// A read of one input register of server.out (its event register raises the event).
void read_register(int fd, std::uint16_t address) {
    // A Modbus TCP request: transaction 1, protocol 0, 6 bytes to follow, unit 1, function 4 (read
    // input registers), the address high byte first, and a count of 1.
    const std::array<std::uint8_t, 12> req{0,
                                           1,
                                           0,
                                           0,
                                           0,
                                           6,
                                           1,
                                           4,
                                           static_cast<std::uint8_t>(address >> 8),
                                           static_cast<std::uint8_t>(address),
                                           0,
                                           1};
    // With MSG_NOSIGNAL a closed connection fails the assertion instead of ending the test program
    // with SIGPIPE.
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), 12);
    // The answer is 7 bytes of header, the function, a byte count and one register of 2 bytes: 11
    // in all.
    std::array<std::uint8_t, 11> answer{};
    std::size_t got = 0;
    // TCP may deliver the answer in pieces. A result of 0 means that the server closed the
    // connection, and fails the test.
    while (got < answer.size()) {
        const ssize_t r = ::recv(fd, answer.data() + got, answer.size() - got, 0);
        ASSERT_GT(r, 0);
        got += static_cast<std::size_t>(r);
    }
}

TEST(SatRelay, EventsOfTheServerAndOfEvarmSwitchTheOutputs) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_relay()));
    declare_events(dev, "server_events", "server.out", {"REG40", "REG41"});
    declare_events(dev, "relay_events", "relaytest", {"PULSE"});
    // The event registers begin at 40, so the two events of server.out take 40 and 41, and 41 is
    // the last register the server reports.
    dev.write_file("/var/www/plug-in/cfg/modbus_events_start_svid", "40");
    test::RelayChannels channels = test::disabled_relay_channels();
    channels[0] = bound("server.out", "REG40", "REG41");
    // On 2 s after its event, for 3 s; its deactivation event is not listed.
    channels[1] = bound("relaytest", "PULSE", "NOSUCH");
    channels[1].att_delay = 2;
    channels[1].att_timer = 3;
    write_relay_cfg(dev, channels);
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_OUT, false, {}}}));
    // Collects the declared events before the daemon starts, since it attaches to them by program
    // and label while starting.
    ASSERT_EQ(dev.run({"/home/omu/evcollect"}).status, 0);
    Process sat = start_relay_sat(dev);
    ASSERT_EQ(dev.run({IMAGE_WRITER}).status, 0);
    Process server = dev.start({"/home/omu/server.out"});
    ASSERT_TRUE(server.wait_for_output("MODBUS LAST REGISTER FOR EVENTS: 41\n", 10s))
        << server.output();
    EXPECT_NE(sat.out().find("evento attiv label:REG40 sat:0 ch:0 attached\n"), std::string::npos);
    EXPECT_NE(sat.out().find("evento attiv label:PULSE sat:0 ch:1 attached\n"), std::string::npos);
    // The starting point is known to be off, so the changes below come from the events.
    ASSERT_TRUE(outputs_become(dev, "00000000"));

    ASSERT_TRUE(wait_until([&] { return dev.port_listening(502); }, 10s)) << server.output();
    const os::Fd client = dev.connect_tcp(502);
    // Addresses on the wire count from 0, so 39 asks for register 40.
    read_register(client.get(), 39);  // register 40
    EXPECT_TRUE(outputs_become(dev, "10000000")) << sat.output();
    read_register(client.get(), 40);
    EXPECT_TRUE(outputs_become(dev, "00000000")) << sat.output();

    // evarm raises the three in turn: channel 0 on and off again, channel 1 later.
    const auto raised = std::chrono::steady_clock::now();
    ASSERT_EQ(dev.run({"/home/omu/evarm", "--setevent", "0"}).status, 0);
    ASSERT_TRUE(outputs_become(dev, "01000000", 5s)) << sat.output();
    const auto on = std::chrono::steady_clock::now();
    ASSERT_TRUE(outputs_become(dev, "00000000", 8s)) << sat.output();
    const auto off = std::chrono::steady_clock::now();
    // Whole seconds of the wall clock: on after 1..2 s, off 3 s after the delayed switching.
    EXPECT_GT(on - raised, 900ms);
    EXPECT_GT(off - raised, 3900ms);
    // The image shows the relay's outputs as read back.
    EXPECT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(0) && integer(channel(img, 0, 1)) == 0;
    }));
}

TEST(SatRelay, RestartRestoresTheOutputsAndInvertsThoseWhoseSettingChanged) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_relay()));
    declare_events(dev, "relay_events", "relaytest", {"ON"});
    // Both channels follow the same event. OFF is not declared, so nothing deactivates them again.
    test::RelayChannels channels = test::disabled_relay_channels();
    channels[0] = bound("relaytest", "ON", "OFF");
    channels[1] = bound("relaytest", "ON", "OFF");
    write_relay_cfg(dev, channels);
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_OUT, false, {}}}));
    ASSERT_EQ(dev.run({"/home/omu/evcollect"}).status, 0);
    Process sat = start_relay_sat(dev);
    EXPECT_NE(sat.out().find("MEMORY SIZE CREATED 945 BYTES\nMemory  sat rele created..\n"),
              std::string::npos);
    ASSERT_EQ(dev.run({"/home/omu/evarm", "--setevent", "0"}).status, 0);
    ASSERT_TRUE(outputs_become(dev, "11000000")) << sat.output();
    // The relay memory is a shared segment and stays behind, as the message of the next start
    // confirms.
    sat.signal(SIGKILL);
    ASSERT_TRUE(sat.wait_exit(5s));

    // Meanwhile the relay lost its outputs and channel 1 became on when deactivated.
    ASSERT_EQ(dev.control("sat set 1 outputs 0 0 0 0 0 0 0 0"), "ok\n");
    channels[1].deactivation_status = 1;
    write_relay_cfg(dev, channels);
    Process again = start_relay_sat(dev);
    EXPECT_NE(again.out().find("Memory  sat rele located..\n"), std::string::npos);
    // Channel 0 as it was; channel 1 keeps its activated state, which is now off.
    EXPECT_TRUE(outputs_become(dev, "10000000")) << again.output();
    const auto memory = dev.read_shm(sat_rele_memory_key, SAT_RELE_MEMORY_SIZE);
    ASSERT_TRUE(memory);
    // Bit 0 is channel 0: the remembered outputs now match 10000000 on the module.
    EXPECT_EQ((*memory)[0], 0b01);
    EXPECT_EQ((*memory)[9], 0);
    // The entries of two neighbouring channels lie 13 bytes apart, starting at 9. These bytes
    // equal the channels' deactivation status, 0 for channel 0 and the changed 1 for channel 1.
    EXPECT_EQ((*memory)[9 + 13], 1);
}

TEST(SatRelay, StuckOutputIsCommandedEveryCycleAndReachesStatusOne) {
    Device dev(DeviceOptions().with_hardware().with_scenario(one_relay()));
    declare_events(dev, "relay_events", "relaytest", {"ON"});
    test::RelayChannels channels = test::disabled_relay_channels();
    channels[0] = bound("relaytest", "ON", "OFF");
    write_relay_cfg(dev, channels);
    dev.write_file("/home/omu/sat.omu", sat_omu({{0, TYPE_OUT, false, {}}}));
    ASSERT_EQ(dev.run({"/home/omu/evcollect"}).status, 0);
    Process sat = start_relay_sat(dev);
    // The relay must be healthy first, so that the status 1 awaited below can only come from the
    // stuck output.
    ASSERT_TRUE(image_shows(
        dev, [](const Bytes& img) { return status_word(img, 0) == integer_status(0); }));
    ASSERT_EQ(dev.control("sat fault 1 stuck=0"), "ok\n");
    // Cleared before the event is raised, so the switching command is in the log that is searched
    // below.
    ASSERT_EQ(dev.control("sat log clear"), "ok\n");
    ASSERT_EQ(dev.run({"/home/omu/evarm", "--setevent", "0"}).status, 0);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 0) == integer_status(1);
    })) << sat.output();

    // After the command, each cycle reads the outputs back and sends them again.
    const std::vector<Frame> frames = received(dev);
    // Finds the command that switches the output. Reads before it belong to ordinary polling and
    // would upset the pairing that follows.
    auto it = std::find_if(frames.begin(), frames.end(),
                           [](const Frame& f) { return f.cmd == 213 && f.cmdv == 1; });
    ASSERT_NE(it, frames.end());
    int resends = 0;
    // Steps through the frames in pairs, a read-back (13, 2) and a resend (213). The log may end
    // in the middle of a pair, and such a last frame is left out.
    for (++it; it + 1 < frames.end(); it += 2) {
        ASSERT_EQ(it->cmd, 13) << it->line;
        ASSERT_EQ(it->cmdv, 2) << it->line;
        ASSERT_EQ((it + 1)->cmd, 213) << (it + 1)->line;
        ++resends;
    }
    // Status 1 shows from the sixth mismatch on (the log runs on a little further).
    EXPECT_GE(resends, 6);
    // Both searches end at the same place only if the field starts with 0: channel 0 is really
    // off, while the commanded outputs start with 1.
    EXPECT_EQ(state(dev, 1).find(" actual=0"), state(dev, 1).find(" actual="));
    EXPECT_NE(state(dev, 1).find(" outputs=1"), std::string::npos);
}

// A relay memory of another layout is never driven from: one line, the relay satellite shows
// status 1 and gets nothing, the analog satellite is polled as ever.
TEST(SatRelay, RelayMemoryOfAnotherSizeLeavesOnlyTheRelaysAlone) {
    const std::string scenario =
        "satellites = ( { address = 1; type = \"OUT\"; serial = 700; delay = 2; "
        "first_start = false; },\n"
        "  { address = 2; type = \"AI\"; serial = 258; delay = 2; first_start = false; " +
        std::string(NINE_CHANNELS_AT_3048) + " } );\n";
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario));
    test::RelayChannels channels = test::disabled_relay_channels();
    // Enabled, so the daemon would have a reason to drive this channel if it trusted the memory.
    channels[0].on_off = 1;
    write_relay_cfg(dev, channels);
    dev.write_file("/home/omu/sat.omu",
                   sat_omu({{0, TYPE_OUT, false, {}}, {1, TYPE_AI, false, ALL_MODE_1}}));
    // Puts a segment of 900 bytes under the relay memory's key before the daemon starts; the
    // daemon's own has 945.
    ASSERT_EQ(dev.run({SEGMENT_MAKER, std::to_string(sat_rele_memory_key), "900"}).status, 0);
    Process sat = start_sat(dev);
    ASSERT_TRUE(image_shows(dev, [](const Bytes& img) {
        return status_word(img, 1) == integer_status(0) && integer(channel(img, 1, 0)) == 5000;
    })) << sat.output();
    // Slot 0 is the relay. Its status 1 stands next to a healthy slot 1 in a daemon that is still
    // running.
    EXPECT_EQ(status_word(image(dev), 0), integer_status(1));
    EXPECT_NE(sat.out().find("Memory sat rele error: relay satellites not driven\n"),
              std::string::npos)
        << sat.out();
    EXPECT_TRUE(sat.running());
    for (const auto& f : received(dev)) EXPECT_NE(f.address, 1) << f.line;
    // Still 900 bytes: the daemon neither replaced nor resized the segment it found.
    EXPECT_EQ(dev.read_shm(sat_rele_memory_key, SAT_RELE_MEMORY_SIZE)->size(), 900u);
}

}  // namespace
}  // namespace omu::harness
