// calibration.cgi and trimform.cgi installed in virtual devices: the zeroing from an image
// written by a peer under the image lock, the reload stand-in, the refusals and the page.
#include <sys/stat.h>

#include <chrono>

#include "device/shared_memory.h"
#include "harness.h"
#include "local/settings.h"
#include "page_parser.h"

namespace omu::harness {
namespace {

// Runs the two CGI programs inside a virtual device and checks what they print and what they leave
// in the files. Each zeroing test puts a known reading into the shared image, passes a query
// through the environment, then compares the user offset file byte for byte with an expected copy.
// The order matters: image and settings must be in place before a program starts, because it works
// from them during its run. Reloads go on after the answer has been given, so tests that expect
// them poll a trace file.
constexpr const char* CALIBRATION = "/var/www/cgi/calibration.cgi";
constexpr const char* TRIMFORM = "/var/www/cgi/trimform.cgi";
constexpr const char* USER = "/home/omu/adc8_user.omu";
constexpr const char* RELOADS = "/home/omu/reloads";
constexpr const char* IMAGE_FILE = "/home/omu/image.bin";

using Image = std::array<std::uint8_t, IMAGE_SIZE>;

// The length is passed along with the pointer, so the zero bytes that fill most of an image do not
// cut the text short.
std::string text_of(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The test framework builds a new fixture for each test, so each one starts with the patterned
// offset file, the integer format and no trace of a reload.
class CalibrationDevice : public testing::Test {
  protected:
    CalibrationDevice() {
        // Multiples of 7 modulo 256 repeat only after 256 bytes, so a write to a wrong place
        // shows. They also serve as offsets: bytes 33 and 34 are 0xE7 and 0xEE, read as -6162.
        for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<char>(i * 7);
        dev.write_file(USER, user);
        dev.write_file("/home/omu/float_enabled", "0\n");
        // The reload script of the web installation, as a stand-in that leaves a trace.
        dev.write_file("/var/www/cgi/reload_omu.cgi",
                       "#!/bin/sh\necho reloaded >> /home/omu/reloads\n");
        EXPECT_EQ(dev.run({"/bin/chmod", "+x", "/var/www/cgi/reload_omu.cgi"}).status, 0);
    }
    // Returns void because ASSERT_EQ needs it; a failure here ends this helper but not the test
    // that called it.
    void write_image(const Image& img) {
        dev.write_file(IMAGE_FILE, text_of(img));
        const RunResult r = dev.run({IMAGE_PEER, "write", IMAGE_FILE});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    RunResult calibrate(const std::string& query) {
        StartOptions opts;
        opts.env["QUERY_STRING"] = query;
        return dev.run({CALIBRATION}, {}, 10s, opts);
    }
    // The reload runs in the background: until its first line there is no file.
    std::size_t reloads() const {
        if (!dev.file_exists(RELOADS)) return 0;
        const std::string t = dev.read_file(RELOADS);
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    }

    Device dev;
    std::string user = std::string(local::SETTINGS_FILE_SIZE, '\0');
};

TEST_F(CalibrationDevice, ZeroingTakesTheReadingFromTheImage) {
    EXPECT_EQ(dev.run({CALIBRATION, "--version"}).out, "\ncalibration\nVersion:1.0.4\n");

    // No image yet: refused, nothing written, no reload.
    const RunResult none = calibrate("x@$0@$2@$1@$0@$0@$1@$");
    // A refusal also exits with 0, so only the text and the untouched file tell it from a success.
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(
        none.out.ends_with("offset_adc8_user = -6162\n"
                           "Error while saving settings.. <br /> Please try again. \n"))
        << none.out;
    EXPECT_EQ(dev.read_file(USER), user);

    // Slot A channel 2 reads 37 with a present user offset 5: the wanted value 0 stores -32.
    Image img{};
    // The high byte comes first. The stored offset is wanted + present - reading: 0 + 5 - 37 =
    // -32. The 11 passed in the query is printed but does not enter the sum.
    img[local_slot_offset(0, 2)] = 0;
    img[local_slot_offset(0, 2) + 1] = 37;
    write_image(img);
    user[33] = 0;
    user[34] = 5;
    dev.write_file(USER, user);
    std::vector<double> ms;
    RunResult r;
    for (int n = 0; n < 20; ++n) {
        // Each run stores -32, so the present offset is put back to 5 first; otherwise the next
        // run would start from -32.
        dev.write_file(USER, user);
        const auto t0 = std::chrono::steady_clock::now();
        r = calibrate("x@$0@$2@$1@$11@$0@$1@$");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    // The times are only reported; no limit is asserted on them.
    RecordProperty("calibration_median_ms", std::to_string(ms[ms.size() / 2]));
    std::printf("calibration in the device (relay included): median %.2f ms, max %.2f ms\n",
                ms[ms.size() / 2], ms.back());
    EXPECT_EQ(r.out,
              "Content-type: text/html\n\ncard_no = 0\nchannel_no = 2\noffset_adc8_omu = 11\n"
              "calibration = 0\nbool_set_offset = 1\noffset_adc8_user = 5\n\nCurrent value = "
              "37\nCalibration value = -32Modifico i dati negli offset: 33 - 34\n\n"
              "Done<br />  <br /> <br />  \n");
    std::string want = user;
    // -32 is 0xFFE0 in 16 bits, high byte first; every other byte must keep its old value.
    want[33] = '\xFF';
    want[34] = '\xE0';
    EXPECT_EQ(dev.read_file(USER), want);
    EXPECT_TRUE(wait_until([&] { return reloads() == 20; }, 5s)) << reloads();
}

// A 4-20 mA loop at 2 mA publishes the out-of-window value (0xFFFF in the integer format, -1.0
// in the float format): zeroing it is refused, adc8_user.omu stays byte for byte, no reload.
TEST_F(CalibrationDevice, ZeroingA4To20mALoopAt2mAIsRefused) {
    for (const bool float_format : {false, true}) {
        SCOPED_TRACE(float_format ? "float" : "integer");
        dev.write_file("/home/omu/float_enabled", float_format ? "1\n" : "0\n");
        Image img{};
        // The same marker reads as -1 from the integer cell and as -100 from the float cell, where
        // -1.0 is shown in hundredths.
        const Slot out_of_window = float_format ? float_slot(-1.0f) : Slot{0xFF, 0xFF, 0, 0};
        std::copy(out_of_window.begin(), out_of_window.end(),
                  img.begin() + static_cast<long>(local_slot_offset(1, 6)));
        write_image(img);
        const RunResult r = calibrate("x@$1@$6@$6@$0@$400@$1@$");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.ends_with(float_format
                                        ? "Current value = -100Error while saving settings.. "
                                          "<br /> Please try again. \n"
                                        : "Current value = -1Error while saving settings.. <br /> "
                                          "Please try again. \n"))
            << r.out;
        EXPECT_EQ(dev.read_file(USER), user);
    }
    EXPECT_FALSE(dev.file_exists(RELOADS));
}

// The page fires its requests without waiting: eight zeroings at once on the eight channels of
// slot A all end up in adc8_user.omu.
TEST_F(CalibrationDevice, RequestsAtOnceKeepEveryOffset) {
    Image img{};
    // Readings 10, 20 up to 80 differ by channel, so an offset computed from a neighbour's reading
    // would show.
    for (std::size_t c = 0; c < 8; ++c)
        img[local_slot_offset(0, c) + 1] = static_cast<std::uint8_t>(10 * (c + 1));
    write_image(img);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        dev.write_file(USER, user);
        // All eight are started before the first is waited for, so that their updates of the one
        // file can overlap. A lost update would leave a channel with its old pair of bytes.
        std::vector<Process> requests;
        for (int c = 0; c < 8; ++c) {
            StartOptions opts;
            opts.env["QUERY_STRING"] =
                "x@$0@$" + std::to_string(c) + "@$1@$0@$" + std::to_string(round) + "@$1@$";
            requests.push_back(dev.start({CALIBRATION}, opts));
        }
        for (Process& p : requests) {
            ASSERT_EQ(p.wait_exit(10s), 0);
            EXPECT_TRUE(p.out().ends_with("Done<br />  <br /> <br />  \n")) << p.out();
        }
        std::string want = user;
        for (std::size_t c = 0; c < 8; ++c) {
            // The casts to unsigned keep a low byte of 0x80 or more from spreading its sign over
            // the high byte; the 16-bit cast then restores the sign of the whole.
            const int present =
                static_cast<std::int16_t>(static_cast<std::uint8_t>(user[29 + 2 * c]) << 8 |
                                          static_cast<std::uint8_t>(user[30 + 2 * c]));
            // For channel 0 in round 0 the present offset is 0xCBD2, or -13358, and the reading
            // 10, which gives -13368.
            const int v = round + present - 10 * static_cast<int>(c + 1);
            want[29 + 2 * c] = static_cast<char>(signed_integer_to_byte_h(v));
            want[30 + 2 * c] = static_cast<char>(signed_integer_to_byte_l(v));
        }
        EXPECT_EQ(dev.read_file(USER), want);
    }
}

// A reload script without a "#!" line, as many installations have it, runs after a zeroing.
TEST_F(CalibrationDevice, AReloadScriptWithoutInterpreterLineRuns) {
    // The kernel cannot execute such a text file directly, so it runs only if a shell is given it
    // to interpret.
    dev.write_file("/var/www/cgi/reload_omu.cgi", "echo reloaded >> /home/omu/reloads\n");
    Image img{};
    img[local_slot_offset(0, 0) + 1] = 5;
    write_image(img);
    const RunResult r = calibrate("x@$0@$0@$1@$0@$0@$1@$");
    EXPECT_TRUE(r.out.ends_with("Done<br />  <br /> <br />  \n")) << r.output;
    EXPECT_TRUE(wait_until([&] { return reloads() == 1; }, 5s)) << reloads();
}

TEST_F(CalibrationDevice, TheCalibrationPageShowsTheImageTemperatureAndTheSettings) {
    EXPECT_EQ(dev.run({TRIMFORM, "--version"}).out, "trimform  Version:0.0.4\n");
    std::string adc8(local::SETTINGS_FILE_SIZE, '\0');
    adc8[2] = 1;
    adc8[5 + 1] = 2;
    dev.write_file("/home/omu/adc8.omu", adc8);
    Image img{};
    // 0x012C is 300, the number the page must show unscaled.
    img[TEMPERATURE_OFFSET] = 0x01;
    img[TEMPERATURE_OFFSET + 1] = 0x2C;
    write_image(img);
    const RunResult r = dev.run({TRIMFORM});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(
        r.out.starts_with("Content-type: text/html\n\n<br /><br /><center>OMU TEMP: "
                          "<b>300</b></center>"))
        << r.out.substr(0, 200);
    // The blank line ends the CGI header, and only the HTML after it is parsed. The assertion
    // above guarantees that the blank line is there.
    const auto lines = test::parse_page(r.out.substr(r.out.find("\n\n") + 2));
    const auto inputs = test::items(lines, "input - ");
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), "type=text value=2000 name=multim0"),
              inputs.end());
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), "type=hidden name=offset_1_7 value=0"),
              inputs.end());
}

}  // namespace
}  // namespace omu::harness
