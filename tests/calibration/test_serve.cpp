// calibration.cgi's answer and its one change of adc8_user.omu, on a fake image and reload.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include "calibration/calibrate.h"
#include "in_child.h"
#include "os/file_lock.h"
#include "os/files.h"
#include "temp_dir.h"

namespace omu::calibration {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The echo that opens the answers checked below, refusals included. The code is not part of it, so
// two requests that differ only in their code echo alike.
constexpr const char* PARAMETER_LINES =
    "Content-type: text/html\n\ncard_no = %d\nchannel_no = %d\noffset_adc8_omu = %d\n"
    "calibration = %d\nbool_set_offset = %d\n";

// Stands in for the hardware: a test resets `image` to play a device that has none, and counts the
// entries of `reloads` to see how often a reload was asked for.
struct FakeDevice final : Device {
    std::optional<Image> acquisition_image() override { return image; }
    void start_reload(const std::string& script) override { reloads.push_back(script); }

    std::optional<Image> image = Image{};
    std::vector<std::string> reloads;
};

// `user` is the test's own copy of the settings file and `stored()` is what is on disk. The
// helpers that change `user` touch memory only, so a test calls write_user() before serve() and
// afterwards compares the two.
class Serve : public testing::Test {
  public:
    Serve() {
        files.adc8_user = dir.file("adc8_user.omu");
        files.float_enabled = dir.file("float_enabled");
        files.reload_script = dir.file("reload_omu.cgi");
        // A pattern in every byte, so that a stray write shows.
        for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<std::uint8_t>(i * 7);
        // Integer readings are the default; a test of float readings switches the format before it
        // calls serve().
        set_format(false);
    }
    void set_format(bool float_format) { dir.write("float_enabled", float_format ? "1\n" : "0\n"); }
    void write_user() { dir.write("adc8_user.omu", user); }
    // Stores the offset high byte first at `pos`, in `user` only; it reaches the disk with the
    // next write_user().
    void put_offset(std::size_t pos, int v) {
        user[pos] = signed_integer_to_byte_h(v);
        user[pos + 1] = signed_integer_to_byte_l(v);
    }
    // Overwrites the four bytes of one channel in the image. The image must be present, as the
    // optional is dereferenced without a check.
    void put_reading(int slot, int channel, const Slot& s) {
        std::copy(s.begin(), s.end(),
                  device.image->begin() +
                      static_cast<long>(local_slot_offset(static_cast<std::size_t>(slot),
                                                          static_cast<std::size_t>(channel))));
    }
    // The qualified name is needed: inside the class, plain `serve` would find this member and not
    // the function under test.
    std::string serve(const Query& q) { return calibration::serve(q, files, device); }
    Bytes stored() const { return dir.read_bytes("adc8_user.omu"); }

    test::TempDir dir;
    Files files;
    FakeDevice device;
    Bytes user = Bytes(local::SETTINGS_FILE_SIZE);
};

std::string parameter_lines(const Query& q) {
    char buf[512];
    // 512 bytes are ample: the fixed text is short and a 32-bit int prints as at most 11
    // characters.
    std::snprintf(buf, sizeof buf, PARAMETER_LINES, q.card_no, q.channel_no, q.offset_adc8_omu,
                  q.calibration, q.bool_set_offset);
    return buf;
}

// The new offset is wanted value + stored offset - reading, here 0 + 5 - 37 = -32. The stored 5
// comes from the file; the 11 sent in the request is only echoed and does not enter the sum.
TEST_F(Serve, ZeroingStoresTheOffsetThatBringsTheReadingToTheWantedValue) {
    put_offset(33, 5);
    write_user();
    put_reading(0, 2, {0, 37, 0, 0});
    const Query q{0, 2, 1, 11, 0, 1};
    EXPECT_EQ(serve(q), parameter_lines(q) +
                            "offset_adc8_user = 5\n\nCurrent value = 37\nCalibration value = "
                            "-32Modifico i dati negli offset: 33 - 34\n\n" +
                            DONE);
    // Channel 2 of slot 0 has its offset in table 1 at 29 + 2 * 2 = 33. As a 16-bit value -32 is
    // 0xFFE0, high byte first, and every other byte must keep its pattern.
    Bytes want = user;
    want[33] = 0xFF;
    want[34] = 0xE0;
    EXPECT_EQ(stored(), want);
    EXPECT_EQ(device.reloads, std::vector<std::string>{files.reload_script});
}

// Codes 5 and 6 read and write the tables of codes 1 and 2; a reset writes 0 whatever the image.
TEST_F(Serve, TheCodeChoosesTheTable) {
    // `pos` is where the offset's high byte is expected in the file, `want` the value expected
    // there.
    struct Case {
        Query q{};
        std::size_t pos{};
        int want{};
    };
    // The tables start at 29, 77 and 125, 48 bytes apart: 24 channels of two bytes. Slot 1 channel
    // 4 is entry 8 + 4 = 12, and slot 2 channel 7 is entry 23, so in table 3 it lies at 125 + 46 =
    // 171. The first three rows store 100 + 9 - 1000 = -891. The last two show that a
    // bool_set_offset of 0 or 2 resets; only 1 zeroes on the reading.
    const Case cases[] = {
        {{1, 4, 5, 0, 100, 1}, 29 + 2 * 12, 100 + 9 - 1000},
        {{1, 4, 6, 0, 100, 1}, 77 + 2 * 12, 100 + 9 - 1000},
        {{1, 4, 3, 0, 100, 1}, 125 + 2 * 12, 100 + 9 - 1000},
        {{2, 7, 3, 0, 100, 0}, 171, 0},
        {{2, 7, 3, 0, 100, 2}, 171, 0},
    };
    for (const Case& c : cases) {
        put_offset(c.pos, 9);
        // Puts back the whole file, so the offset stored by the previous case is gone before this
        // one runs.
        write_user();
        put_reading(c.q.card_no, c.q.channel_no, {0x03, 0xE8, 0, 0});  // 1000
        const std::string out = serve(c.q);
        char line[80];
        std::snprintf(line, sizeof line, "Modifico i dati negli offset: %zu - %zu\n\n", c.pos,
                      c.pos + 1);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        // A reset does not use the reading, so its answer must not show one.
        EXPECT_EQ(out.find("Current value") != std::string::npos, c.q.bool_set_offset == 1);
        Bytes want = user;
        want[c.pos] = signed_integer_to_byte_h(c.want);
        want[c.pos + 1] = signed_integer_to_byte_l(c.want);
        EXPECT_EQ(stored(), want) << c.pos;
    }
    // The list is not cleared between the cases, so this total stands for one reload per case.
    EXPECT_EQ(device.reloads.size(), std::size(cases));
}

// Codes 1 and 3 scale by 1000, codes 2 and 6 by 100. 1.2345 becomes 1234.5 and is cut to 1234,
// 4.567 becomes 456.7 and is cut to 456; the negative reading gives -1234, so the cut is towards
// zero and not downwards.
TEST_F(Serve, FloatReadingsAreScaledInSinglePrecisionAndTruncated) {
    set_format(true);
    struct Case {
        int code;
        float reading;
        int want;
    };
    for (const Case& c : {Case{1, 1.2345f, 1234}, Case{2, 4.567f, 456}, Case{3, 1.2345f, 1234},
                          Case{1, -1.2345f, -1234}, Case{6, 4.567f, 456}}) {
        // The previous pass may have stored a new offset; each pass starts from the same file.
        write_user();
        put_reading(0, 0, float_slot(c.reading));
        const std::string out = serve({0, 0, c.code, 0, 0, 1});
        EXPECT_NE(out.find("\nCurrent value = " + std::to_string(c.want) + "\n"), std::string::npos)
            << out;
    }
}

TEST_F(Serve, DisabledAndDigitalChannelsEndSilently) {
    write_user();
    // Codes 0 and 4 end the request after the echo, without an error text. The text "1234" has no
    // separator and so parses to code 0. The last query names slot 9 and channel 9 and still ends
    // silently: the code is judged before the slot and channel.
    for (const Query& q : {Query{0, 0, 0, 0, 0, 1}, Query{0, 0, 4, 0, 0, 1}, parse_query("1234"),
                           Query{9, 9, 4, 0, 0, 1}}) {
        EXPECT_EQ(serve(q), parameter_lines(q));
    }
    EXPECT_EQ(stored(), user);
    EXPECT_TRUE(device.reloads.empty());
}

// Every refusal answers with the error text, leaves the file as it was and starts no reload.
TEST_F(Serve, RefusalsChangeNothing) {
    // `set_up` spoils one thing after the loop has restored the file, the format and the image.
    struct Case {
        const char* what;
        Query q;
        std::function<void(Serve&)> set_up;
    };
    const auto nothing = [](Serve&) {};
    // The bad codes and slots include resets, so those checks do not depend on a reading being
    // used. A wanted value of 32768 is refused by itself, one above the int16 maximum.
    const Case cases[] = {
        {"code 7", {0, 0, 7, 0, 0, 1}, nothing},
        {"code -1", {0, 0, -1, 0, 0, 0}, nothing},
        {"slot 3", {3, 0, 1, 0, 0, 0}, nothing},
        {"slot -1", {-1, 0, 1, 0, 0, 0}, nothing},
        {"channel 8", {0, 8, 1, 0, 0, 1}, nothing},
        {"wanted value over int16", {0, 0, 1, 0, 32768, 1}, nothing},
        {"huge wanted value", {0, 0, 1, 0, std::numeric_limits<int>::min(), 1}, nothing},
        {"new offset over int16",
         {0, 0, 1, 0, 32767, 1},
         [](Serve& s) {
             // 0x8000 reads as -32768. The offset at 29 holds the pattern bytes 0xCB 0xD2, or
             // -13358, so the sum is 32767 - 13358 + 32768 = 52177, which does not fit in 16 bits
             // although the wanted value does.
             s.put_reading(0, 0, {0x80, 0, 0, 0});
         }},
        {"no image", {0, 0, 1, 0, 0, 1}, [](Serve& s) { s.device.image.reset(); }},
        {"a NaN reading",
         {0, 0, 1, 0, 0, 1},
         [](Serve& s) {
             s.set_format(true);
             s.put_reading(0, 0, float_slot(std::numeric_limits<float>::quiet_NaN()));
         }},
        {"an infinite reading",
         {0, 0, 2, 0, 0, 1},
         [](Serve& s) {
             s.set_format(true);
             s.put_reading(0, 0, float_slot(std::numeric_limits<float>::infinity()));
         }},
        {"a reading beyond int",
         {0, 0, 1, 0, 0, 1},
         [](Serve& s) {
             s.set_format(true);
             // Scaled by 1000 this is 3e10, far above the largest int, so it has to be refused
             // before any conversion.
             s.put_reading(0, 0, float_slot(3e7f));
         }},
    };
    for (const Case& c : cases) {
        write_user();
        set_format(false);
        device.image = Image{};
        // Must follow the three resets above, which would otherwise undo what the case has set up.
        c.set_up(*this);
        const std::string out = serve(c.q);
        EXPECT_TRUE(out.starts_with(parameter_lines(c.q))) << c.what;
        EXPECT_TRUE(out.ends_with(SAVE_ERROR)) << c.what << ": " << out;
        // This text announces a write, so its absence shows that the refusal came earlier.
        EXPECT_EQ(out.find("Modifico"), std::string::npos) << c.what;
        EXPECT_EQ(stored(), user) << c.what;
    }
    EXPECT_TRUE(device.reloads.empty());
}

// Codes 5 and 6 zero only on a reading inside the code's window, judged by the requested code:
// the out-of-window value (-1, -1.0) and any reading outside are refused; the window's edges
// are taken, in either format.
TEST_F(Serve, ZeroingOutsideTheWindowOfCodes5And6IsRefused) {
    struct Case {
        int code;
        bool float_format;
        Slot reading;
        bool taken;
    };
    // Builds an integer reading: the value goes high byte first into the first two bytes, the rest
    // stay 0.
    const auto integer = [](int v) {
        return Slot{signed_integer_to_byte_h(v), signed_integer_to_byte_l(v), 0, 0};
    };
    // The window is 350 to 2050 for code 6 and 950 to 5050 for code 5, both ends included. Float
    // readings meet it after scaling: 20.5 * 100 = 2050 is taken and 20.51 * 100 = 2051 is not.
    const Case cases[] = {
        {6, false, {0xFF, 0xFF, 0, 0}, false},  // 2 mA: out of window
        {6, false, integer(349), false},
        {6, false, integer(350), true},
        {6, false, integer(2050), true},
        {6, false, integer(2051), false},
        {5, false, {0xFF, 0xFF, 0, 0}, false},
        {5, false, integer(949), false},
        {5, false, integer(950), true},
        {5, false, integer(5050), true},
        {5, false, integer(5051), false},
        {6, true, float_slot(-1.0f), false},
        {6, true, float_slot(350.0f / 100.0f), true},
        {6, true, float_slot(20.5f), true},
        {6, true, float_slot(20.51f), false},
        {5, true, float_slot(-1.0f), false},
        {5, true, float_slot(950.0f / 1000.0f), true},
        {5, true, float_slot(0.9499f), false},
        {5, true, float_slot(5.05f), true},
        // The same readings under the codes they map to have no window.
        {2, false, {0xFF, 0xFF, 0, 0}, true},
        {1, true, float_slot(-1.0f), true},
        {2, false, integer(300), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.float_format ? " float " : " ")
                                        << slot_integer(c.reading) << " " << slot_float(c.reading));
        write_user();
        set_format(c.float_format);
        device.image = Image{};
        // Cleared here because the reloads are counted per case below.
        device.reloads.clear();
        put_reading(1, 3, c.reading);
        // Slot 1 channel 3 has the pattern offset 25964 in table 1 and -19012 in table 2. With 400
        // wanted, the sums for these readings fit in int16, so a refusal can only come from the
        // window. No reading equals 400, so a zeroing that is taken always changes the file.
        const std::string out = serve({1, 3, c.code, 0, 400, 1});
        // The reading is printed before the window is judged, so refused cases show it too.
        EXPECT_NE(out.find("\nCurrent value = "), std::string::npos) << out;
        EXPECT_EQ(out.ends_with(DONE), c.taken) << out;
        EXPECT_EQ(stored() == user, !c.taken);
        EXPECT_EQ(device.reloads.size(), c.taken ? 1u : 0u);
    }
}

// The request holds adc8_user.omu from its read to its replace: while another holder has it,
// the request waits and then reads what that holder wrote; held beyond the wait, it is refused.
TEST_F(Serve, TheUserFileIsHeldFromTheReadToTheReplace) {
    put_offset(29, 0);
    write_user();
    put_reading(0, 0, {0, 10, 0, 0});
    {
        const os::Fd held = os::lock_settings_file(files.adc8_user);
        ASSERT_TRUE(held);
        // Kept short, as this request is bound to wait its full time: the lock is released only at
        // the end of the block.
        files.lock_wait = std::chrono::milliseconds(50);
        const std::string out = serve({0, 0, 1, 0, 0, 1});
        EXPECT_TRUE(out.ends_with(SAVE_ERROR)) << out;
        EXPECT_EQ(out.find("Modifico"), std::string::npos);
        EXPECT_EQ(stored(), user);
        EXPECT_TRUE(device.reloads.empty());

        // Another writer's change made under the lock, released while the request waits.
        files.lock_wait = std::chrono::seconds(5);
        put_offset(29 + 2 * 5, 77);
        write_user();
    }
    // Taken before the thread starts, so the request below finds the file locked unless the writer
    // has already finished.
    os::Fd other = os::lock_settings_file(files.adc8_user);
    ASSERT_TRUE(other);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        put_offset(29 + 2 * 6, 66);
        write_user();
        // Assigning an empty Fd closes the held one and thereby releases the lock, after the new
        // content is in place.
        other = os::Fd{};
    });
    // Had the request read the file before it got the lock, its replace would put back the old
    // bytes and lose the 66 written for channel 6.
    const std::string out = serve({0, 0, 1, 0, 0, 1});
    // The thread changes `user`, so it must have ended before `user` is copied below.
    writer.join();
    EXPECT_TRUE(out.ends_with(DONE)) << out;
    Bytes want = user;
    want[29] = 0xFF;
    want[30] = 0xF6;  // 0 + 0 - 10
    EXPECT_EQ(stored(), want);
}

TEST_F(Serve, AUserFileOfAnotherSizeIsNotReplaced) {
    // An empty file and one byte to either side of the required 221. The requests are resets, so
    // no reading can be the cause of the refusal.
    for (const std::size_t size : {0u, 220u, 222u}) {
        const Bytes other(size, 0x11);
        dir.write("adc8_user.omu", other);
        const std::string out = serve({0, 0, 1, 0, 0, 0});
        EXPECT_TRUE(out.ends_with(SAVE_ERROR)) << size;
        EXPECT_EQ(stored(), other) << size;
    }
    ::unlink(files.adc8_user.c_str());
    EXPECT_TRUE(serve({0, 0, 1, 0, 0, 0}).ends_with(SAVE_ERROR));
    // A missing file must not be created by the attempt either.
    EXPECT_FALSE(file_exists(files.adc8_user));
    EXPECT_TRUE(device.reloads.empty());
}

// A file that cannot be written answers with the error text and still starts the reload (the
// device's behaviour: adc8 then reloads what it had).
TEST_F(Serve, AFailedWriteStillStartsTheReload) {
    write_user();
    // The lock file is there already, readable by everyone: the lock is had, the write fails.
    dir.write("adc8_user.omu.lock", "");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(files.adc8_user.c_str(), 0444), 0);
    // Giving up root cannot be taken back, so it happens in a child process. The child has its own
    // copy of `device`, so the reloads have to be counted there; the exit status tells which step
    // failed.
    const int status = test::in_child([this] {
        // Root would ignore the file modes. The group goes first, because after setuid the process
        // may no longer change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        const std::string out = serve({0, 1, 2, 0, 0, 0});
        // Code 2 uses table 2: channel 1 of slot 0 lies at 77 + 2 = 79.
        if (out.find("Modifico i dati negli offset: 79 - 80\n\n") == std::string::npos) return 4;
        if (!out.ends_with(SAVE_ERROR)) return 5;
        return device.reloads.size() == 1 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stored(), user);
}

}  // namespace
}  // namespace omu::calibration
