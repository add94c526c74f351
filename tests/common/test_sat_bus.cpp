#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "fakes.h"
#include "os/cli.h"
#include "sat/bus.h"
#include "temp_dir.h"

using namespace omu;
using namespace omu::sat;
using test::FakeClock;
using test::FakeLine;
using test::FakeSerial;
using test::slave_answer;
using test::WireByte;

namespace {

struct BusFixture : testing::Test, test::FakeBus {
    void reply(std::vector<std::uint8_t> bytes, double delay_s = 0.005) {
        serial.replies.push_back({{std::move(bytes), delay_s}});
    }
    void silence() { serial.replies.push_back({}); }
};

}  // namespace

TEST(Frames, ExchangeCounterAndCrc) {
    EXPECT_EQ(calc_ECnext(249), 250);
    EXPECT_EQ(calc_ECnext(250), 0);
    EXPECT_EQ(calc_ECnext(255), 0);
    EXPECT_EQ(calc_ECnext(0), 1);
    const std::uint8_t buf[] = {3, 1, 0, 0xEE, 1};
    EXPECT_EQ(calc_CRC(buf, 5, 3), 3);
    EXPECT_EQ(calc_CRC(buf, 2, 9), 2);
}

TEST(Frames, CharacterTimes) {
    EXPECT_EQ(calc_usleep(B57600, 11, 1), 209);
    EXPECT_EQ(calc_usleep(B57600, 11, 4), 839);
    os::TextReport report;
    EXPECT_EQ(calc_usleep(B57600, 11, 1, &report), 209);
    EXPECT_EQ(calc_usleep(B0, 11, 1, &report), 314);
    EXPECT_EQ(calc_usleep(B0, 11, 4, &report), 1259);
    EXPECT_EQ(report.text(),
              "\nConfiguration error, using default baudrate: 38400\n"
              "\nConfiguration error, using default baudrate: 38400\n");
}

TEST_F(BusFixture, MasterPduOnTheWireWithParityAndWaits) {
    reply(slave_answer(3, 0, 1));
    Payload out{};
    EXPECT_EQ(sat_read_values(bus, 3, 1, 0, 1, out, 1, 1), OK);
    EXPECT_EQ(serial.wire,
              (std::vector<WireByte>{{3, true}, {1, false}, {0, false}, {3, false}, {1, false}}));
    // The address byte's wait is slept; the frame's is spent listening (below).
    EXPECT_EQ(clock.slept_us, 209u);
    EXPECT_TRUE(line.events.empty());  // autosensing: line untouched
}

// The wait after the frame is a pause of its own only where the driver goes off at its end;
// elsewhere it is spent listening. Either way a silent satellite's time-out counts from its end.
TEST_F(BusFixture, FrameWaitIsSleptOnlyWhereTheLineIsSwitched) {
    struct Case {
        const char* what;
        int autosensing;
        int gpio_exist;
        unsigned long long slept_us;
        std::vector<std::string> line;
    };
    for (const Case& c : {Case{"autosensing", 1, 1, 209, {}}, Case{"undecided", -3, 0, 209, {}},
                          Case{"switched, driver", 0, 1, 209 + 839, {"dev:1", "dev:0"}},
                          Case{"switched, sysfs", 0, 0, 209 + 839, {"sysfs:1", "sysfs:0"}}}) {
        SCOPED_TRACE(c.what);
        line.events.clear();
        silence();
        const double start = clock.t;
        const auto slept_before = clock.slept_us;
        Payload out{};
        EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, c.autosensing, c.gpio_exist), NO_ANSWER);
        EXPECT_EQ(clock.slept_us - slept_before, c.slept_us);
        EXPECT_EQ(line.events, c.line);
        // Within the whole milliseconds the wait in the kernel is given in.
        const double time_out_end = start + (209 + 839) / 1e6 + 0.150;
        EXPECT_GE(clock.t, time_out_end - 1e-9);
        EXPECT_LT(clock.t, time_out_end + 0.001);
    }
}

TEST_F(BusFixture, RelayPageCarriesSixteenDataBytes) {
    reply(slave_answer(4, 0, 1));
    Data page{};
    page[0] = 1;
    page[14] = 1;
    Payload out{};
    EXPECT_EQ(sat_rele_send_and_read(bus, 4, 213, 1, 1, &page, out, 1, 1), OK);
    ASSERT_EQ(serial.wire.size(), 21u);
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < 21; ++i) {
        if (i != 3) crc ^= serial.wire[i].value;
        EXPECT_EQ(serial.wire[i].mark, i == 0);
    }
    EXPECT_EQ(serial.wire[3].value, crc);
    EXPECT_EQ(serial.wire[5].value, 1);
    EXPECT_EQ(serial.wire[19].value, 1);
    EXPECT_EQ(std::count_if(serial.wire.begin() + 5, serial.wire.end(),
                            [](const WireByte& b) { return b.value != 0; }),
              2);
}

TEST_F(BusFixture, InformationRecordIsCopied) {
    const std::vector<std::uint8_t> info = {1,  2, 3,  4, 5, 6, 0x01, 0x02, 1,
                                            16, 0, 50, 0, 7, 0, 0,    0};
    reply(slave_answer(2, 0, 1, info));
    Payload out{};
    EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, 1, 1), OK);
    EXPECT_TRUE(std::equal(info.begin(), info.end(), out.begin()));
    EXPECT_EQ(out[6] * 256 + out[7], 258);
}

TEST_F(BusFixture, NackLeavesBufferAndIsReported) {
    reply(slave_answer(2, NACK, 1, std::vector<std::uint8_t>(17, 0x55)));
    Payload out{};
    out.fill(0xAB);
    EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, 1, 1), NACKED);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0xAB; }));

    reply(slave_answer(2, NACK, 2));
    testing::internal::CaptureStdout();
    EXPECT_EQ(sat_set_single_values(bus, 2, 16, 0, 2, out, 1, 1), NACKED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sat:2 NACK\n");
}

TEST_F(BusFixture, TruncatedAnswerTimesOutFromTheLastByte) {
    auto answer = slave_answer(2, 0, 1);
    answer.pop_back();
    // 22 bytes in two pieces 100 ms apart: together longer than the time-out, yet each gap
    // shorter, so only the missing last byte ends the wait.
    serial.replies.push_back({{{answer.begin(), answer.begin() + 10}, 0.100},
                              {{answer.begin() + 10, answer.end()}, 0.100}});
    Payload out{};
    const double start = clock.t;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sat_read_adc_values(bus, 2, 1, out, 1, 1), NO_ANSWER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sat read:2 errore:-1\n");
    EXPECT_GT(clock.t - start, 0.200 + 0.150);
    EXPECT_LT(clock.t - start, 0.200 + 0.160);

    serial.replies.push_back({{{answer.begin(), answer.begin() + 10}, 0.100},
                              {{answer.begin() + 10, answer.end()}, 0.100},
                              {{answer.back()}, 0.120}});
    answer = slave_answer(2, 0, 1);
    serial.replies.back().back().bytes = {answer.back()};
    EXPECT_EQ(sat_read_values(bus, 2, 1, 0, 1, out, 1, 1), OK);
}

// An answer comes one character at a time. The device lets the rest of it arrive instead of
// waking up for every byte, yet takes the last byte as soon as it is there, and a truncated
// answer still ends the time-out after its last byte.
TEST_F(BusFixture, AnswerArrivingByTheCharacterIsReadInFewReads) {
    struct Case {
        const char* what;
        unsigned int speed;
        std::size_t bytes;  // of the 23
        int result;
        int max_reads;
        double after_last_s;  // from the arrival of the last byte to the end of the request
    };
    for (const Case& c : {Case{"57600, whole", B57600, 23, OK, 2, 0},
                          Case{"57600, truncated", B57600, 22, NO_ANSWER, 2, 0.150},
                          Case{"1200, whole", B1200, 23, OK, 4, 0}}) {
        SCOPED_TRACE(c.what);
        bus.speed = c.speed;
        const double char_s = BITS_PER_CHAR / (c.speed == B1200 ? 1200.0 : 57600.0);
        const auto answer = slave_answer(2, 0, 1);
        std::vector<FakeSerial::Chunk> chunks;
        for (std::size_t i = 0; i < c.bytes; ++i)
            chunks.push_back({{answer[i]}, i ? char_s : 0.005});
        serial.replies.push_back(chunks);
        serial.reads = 0;
        const double start = clock.t;
        const auto slept_before = clock.slept_us;
        Payload out{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, 1, 1), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_LE(serial.reads, c.max_reads);
        // The answer's times count from the first wait for it, right after the address byte's
        // wait on a line that is not switched (the frame's wait is spent listening).
        const double frame_s = calc_usleep(c.speed, BITS_PER_CHAR, 1) / 1e6;
        const double last_byte =
            start + frame_s + 0.005 + static_cast<double>(c.bytes - 1) * char_s;
        // Taken within a character of its arrival; the time-out's wait in whole milliseconds
        // may add up to one more.
        EXPECT_GE(clock.t - last_byte, c.after_last_s - 1e-9);
        EXPECT_LT(clock.t - last_byte, c.after_last_s + (c.result == OK ? 1 : 2) * char_s + 1e-5);
        EXPECT_GT(clock.slept_us - slept_before, static_cast<unsigned long long>(frame_s * 1e6));
    }
}

// The wall clock jumps an hour (NTP, the time set from the web page) while the device waits for
// an answer. A signal wakes the wait up at 60 ms, after the jump, so the code looks at the clock
// in the middle of the request.
TEST_F(BusFixture, WallClockStepNeitherStretchesNorCutsARequest) {
    struct Case {
        const char* what;
        double step_s;
        bool answered;  // complete at 100 ms
    };
    for (const Case& c :
         {Case{"back, silent", -3600, false}, Case{"back, answered", -3600, true},
          Case{"forward, silent", 3600, false}, Case{"forward, answered", 3600, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<FakeSerial::Chunk> chunks{{{}, 0.060}};
        if (c.answered) chunks.push_back({slave_answer(2, 0, 1), 0.040});
        serial.replies.push_back(chunks);
        const double start = clock.t;
        const auto slept_before = clock.slept_us;
        clock.step_wall(start + 0.050, c.step_s);
        Payload out{};
        EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, 1, 1), c.answered ? OK : NO_ANSWER);
        const double listened =
            clock.t - start - static_cast<double>(clock.slept_us - slept_before) / 1e6;
        // Silent: the time-out counts from the end of the frame's wait, which is listened
        // through, in the whole milliseconds the wait in the kernel is given in.
        if (c.answered)
            EXPECT_NEAR(listened, 0.100, 1e-9);
        else
            EXPECT_NEAR(listened, 0.150 + 839e-6, 0.001);
    }
}

// A port whose output never drains: the request ends like one to a silent satellite, and the
// transceiver's driver is switched off again all the same.
TEST_F(BusFixture, FailedSendGetsNoAnswerAndReleasesTheLine) {
    serial.stuck = true;
    Payload out{};
    out.fill(0xAB);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sat_read_adc_values(bus, 2, 1, out, 0, 1), NO_ANSWER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sat read:2 errore:-1\n");
    EXPECT_EQ(serial.writes, 1);  // nothing more after the address byte failed
    EXPECT_EQ(line.events, (std::vector<std::string>{"dev:1", "dev:0"}));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0xAB; }));

    serial.stuck = false;
    reply(slave_answer(2, 0, 1));
    EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, 1, 1), OK);
}

TEST_F(BusFixture, RejectedAnswersAreDumped) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answer;
    };
    auto wrong_address = slave_answer(5, 0, 1);
    auto stale = slave_answer(2, 0, 0);  // echoes EC 1 instead of 2
    auto bad_crc = slave_answer(2, 0, 1);
    bad_crc[21] ^= 0x40;
    auto no_preamble = slave_answer(2, 0, 1);
    no_preamble[1] = 0xFE;
    for (const Case& c : {Case{"address", wrong_address}, Case{"stale EC", stale},
                          Case{"crc", bad_crc}, Case{"preamble", no_preamble}}) {
        reply(c.answer);
        Payload out{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(sat_read_values(bus, 2, 10, 0, 1, out, 1, 1), REJECTED) << c.what;
        const std::string dump = testing::internal::GetCapturedStdout();
        std::string expect = "PDU Slave SCARTATO\n";
        for (std::size_t i = 0; i < 23; ++i)
            expect += "buff_read[" + std::to_string(i) + "]:" + std::to_string(c.answer[i]) + "\n";
        std::uint8_t crc = 0;
        for (std::size_t i = 0; i < 23; ++i)
            if (i != 21) crc ^= c.answer[i];
        expect += "CRC_calcolato:" + std::to_string(crc) + " EC_calcolato:2\n\n";
        EXPECT_EQ(dump, expect) << c.what;
    }
}

TEST_F(BusFixture, DriveRuleAroundEachRequest) {
    struct Case {
        int autosensing, gpio_exist;
        int adc_timeout_ms;
        std::vector<std::string> events;
    };
    // The console's longer command-1 wait does not change the rule.
    for (const Case& c : {Case{0, 1, READ_TIMEOUT_MS, {"dev:1", "dev:0"}},
                          Case{0, 0, READ_TIMEOUT_MS, {"sysfs:1", "sysfs:0"}},
                          Case{0, 0, WRITE_TIMEOUT_MS, {"sysfs:1", "sysfs:0"}},
                          Case{1, 1, READ_TIMEOUT_MS, {}}, Case{-1, 1, READ_TIMEOUT_MS, {}},
                          Case{0x100, 0x101, READ_TIMEOUT_MS, {"dev:1", "dev:0"}}}) {
        line.events.clear();
        bus.adc_timeout_ms = c.adc_timeout_ms;
        reply(slave_answer(1, 0, 1));
        Payload out{};
        EXPECT_EQ(sat_read_values(bus, 1, 10, 0, 1, out, c.autosensing, c.gpio_exist), OK);
        EXPECT_EQ(line.events, c.events) << c.autosensing << "," << c.gpio_exist;
    }
}

TEST(AdcPayload, ChannelOrderAndByteOrder) {
    Payload p{};
    p[0] = 0x34;
    p[1] = 0x12;
    p[2] = 0x78;
    p[3] = 0x56;
    p[14] = 0xCD;
    p[15] = 0xAB;
    EXPECT_EQ(adc_raw_value(p, 0), 0x1234);
    EXPECT_EQ(adc_raw_value(p, 4), 0x5678);
    EXPECT_EQ(adc_raw_value(p, 7), 0xABCD);
}

TEST_F(BusFixture, ProbeSettlesSwitchedTransceiver) {
    test::TempDir dir;
    const auto prop = dir.file("sat_gpio.prop");
    ASSERT_EQ(genera_sat_gpio_file(1, -1, prop), 0);
    for (int i = 0; i < 5; ++i) silence();  // line held high: the transceiver never answers
    reply(slave_answer(3, 0, 1));
    int autosensing = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_dport_communication(bus, 2, &autosensing, 1, prop), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(autosensing, 0);
    int ge = 9, as = 9;
    EXPECT_EQ(read_sat_gpio_file(&ge, &as, cli::stdout_report(), {}, prop), 0);
    EXPECT_EQ(ge, 1);
    EXPECT_EQ(as, 0);
    EXPECT_EQ(line.events, (std::vector<std::string>{"dev:open", "dev:1", "dev:0", "dev:1", "dev:0",
                                                     "dev:close"}));
    EXPECT_EQ(serial.wire.size(), 6u * 5u);
}

TEST_F(BusFixture, ProbeGivesUpAndKeepsTheFile) {
    test::TempDir dir;
    const auto prop = dir.file("sat_gpio.prop");
    ASSERT_EQ(genera_sat_gpio_file(0, -2, prop), 0);
    const std::string before = dir.read("sat_gpio.prop");
    int autosensing = -2;
    EXPECT_EQ(check_dport_communication(bus, 0, &autosensing, 0, prop), -1);
    EXPECT_EQ(autosensing, -2);
    EXPECT_EQ(dir.read("sat_gpio.prop"), before);
    EXPECT_EQ(serial.wire.size(), 5u * 5u);
    EXPECT_EQ(line.events.front(), "sysfs:init");

    // Settled already: nothing on the bus.
    serial.wire.clear();
    autosensing = 1;
    EXPECT_EQ(check_dport_communication(bus, 0, &autosensing, 1, prop), 0);
    EXPECT_TRUE(serial.wire.empty());
}

// A switched transceiver whose driver cannot be opened: nothing is sent, the case stays open.
TEST_F(BusFixture, ProbeWithAFailingDriverSendsNothing) {
    test::TempDir dir;
    const auto prop = dir.file("sat_gpio.prop");
    ASSERT_EQ(genera_sat_gpio_file(1, -1, prop), 0);
    const std::string before = dir.read("sat_gpio.prop");
    line.driver_ok = false;
    int autosensing = -1;
    EXPECT_EQ(check_dport_communication(bus, 0, &autosensing, 1, prop), -1);
    EXPECT_EQ(autosensing, -1);
    EXPECT_TRUE(serial.wire.empty());
    EXPECT_EQ(line.events, std::vector<std::string>{"dev:failed"});
    EXPECT_EQ(dir.read("sat_gpio.prop"), before);
}

// The real port on a pty whose other end never reads: once the output buffer is full, write
// waits for its limit and then gives up instead of waiting for ever.
TEST(SerialPortWrite, GivesUpWhenTheTtyNeverDrains) {
    const os::Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    std::array<char, 64> name{};
    ASSERT_EQ(::ptsname_r(master.get(), name.data(), name.size()), 0);
    auto opened = os::SerialPort::open(name.data(), B57600);
    ASSERT_TRUE(opened);
    os::SerialPort& port = *opened;

    const std::vector<std::uint8_t> frame(MASTER_PDU_DATA_SIZE, 0x55);
    EXPECT_TRUE(port.write(frame));
    std::array<std::uint8_t, 64> got{};
    EXPECT_EQ(::read(master.get(), got.data(), got.size()), static_cast<ssize_t>(frame.size()));

    const std::vector<std::uint8_t> flood(1 << 20, 0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.write(flood));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(os::WRITE_LIMIT_MS));
}
