// The simulated satellites against literal frames: the command set, the faults, the holes, the
// timing and the frame log.
#include <gtest/gtest.h>

#include <cmath>

#include "satellite_bus.h"

namespace omu::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One master frame as the device puts it on the wire: byte 0 with mark parity.
void send(SatelliteBus& bus, const Bytes& frame, double t) {
    for (std::size_t i = 0; i < frame.size(); ++i) bus.receive(frame[i], i == 0, t);
}

// The next answer, taken when it is due; nothing when none is pending.
std::optional<Answer> next_answer(SatelliteBus& bus) {
    const double due = bus.next_due_s();
    if (!std::isfinite(due)) return {};
    return bus.poll_answer(due);
}

// Frame checks written out independently of the device's code.
void expect_valid(const Bytes& a, std::uint8_t address, std::uint8_t ec) {
    ASSERT_EQ(a.size(), 23u);
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(a[1], 0xFF);
    EXPECT_EQ(a[2], address);
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < 23; ++i)
        if (i != 21) x ^= a[i];
    EXPECT_EQ(a[21], x) << "check byte";
    EXPECT_EQ(a[22], ec >= 250 ? 0 : ec + 1) << "exchange counter";
}

SatelliteConfig module(std::uint8_t address, SatType type) {
    SatelliteConfig c;
    c.address = address;
    c.type = type;
    return c;
}

TEST(SatelliteBus, AnalogValuesAreSumsInTheSatelliteOrder) {
    auto c = module(3, SatType::ai);
    std::string e;
    c.inputs[0] = *parse_signal("const 100", 0, e);   // 16 x 100 = 0x0640
    c.inputs[4] = *parse_signal("const 4095", 0, e);  // 0xFFF0
    c.inputs[1] = *parse_signal("const 1", 0, e);     // 0x0010
    c.inputs[7] = *parse_signal("const 5000", 0, e);  // clamped to 4095
    SatelliteBus bus;
    bus.add(c);
    send(bus, {0x03, 0x01, 0x00, 0x03, 0x01}, 10.0);
    const auto a = next_answer(bus);
    ASSERT_TRUE(a);
    // Channels 0, 4, 1, 5, 2, 6, 3, 7, low byte first; byte 16: first start.
    EXPECT_EQ(a->bytes,
              (Bytes{0xFF, 0xFF, 0x03, 0x01, 0x40, 0x06, 0xF0, 0xFF, 0x10, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xA9, 0x02}));
    expect_valid(a->bytes, 3, 1);
    // The frame takes five characters on the wire; then the firmware turnaround and the delay.
    EXPECT_NEAR(a->send_at_s, 10.0 + 5 * SAT_CHAR_TIME_S + SAT_TURNAROUND_S + 0.050, 1e-9);
    EXPECT_EQ(bus.log_lines(),
              (std::vector<std::string>{"rx 03:M 01:S 00:S 03:S 01:S",
                                        "tx FF FF 03 01 40 06 F0 FF 10 00 00 00 00 00 00 00 00 00 "
                                        "F0 FF FF A9 02"}));
}

// The exchange counter steps to 250 and then wraps to 0; the check byte covers it.
TEST(SatelliteBus, ExchangeCounterWrapsAfter250) {
    SatelliteBus bus;
    bus.add(module(1, SatType::ai));
    send(bus, {0x01, 0x0F, 0x01, 0xF6, 0xF9}, 1);
    auto a = next_answer(bus);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes, (Bytes{0xFF, 0xFF, 0x01, 0x0F, 0x32, 0, 0, 0, 0,    0,    0,   0,
                               0,    0,    0,    0,    0,    0, 0, 0, 0xFF, 0x39, 0xFA}));
    send(bus, {0x01, 0x0F, 0x01, 0xF5, 0xFA}, 2);
    a = next_answer(bus);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes, (Bytes{0xFF, 0xFF, 0x01, 0x0F, 0x32, 0, 0, 0, 0,    0,    0,   0,
                               0,    0,    0,    0,    0,    0, 0, 0, 0xFF, 0xC3, 0x00}));
}

struct Exchange {
    Bytes request;
    std::uint8_t code;
    Bytes payload;      // bytes 0..15 given, the rest 0
    std::uint8_t flag;  // payload byte 16
};

void run_table(SatelliteBus& bus, const std::vector<Exchange>& table) {
    double t = 1.0;
    for (const auto& x : table) {
        SCOPED_TRACE(testing::PrintToString(x.request));
        send(bus, x.request, t);
        const auto a = next_answer(bus);
        ASSERT_TRUE(a);
        expect_valid(a->bytes, x.request[0], x.request[4]);
        EXPECT_EQ(a->bytes[3], x.code);
        Bytes payload = x.payload;
        payload.resize(16);
        payload.push_back(x.flag);
        EXPECT_EQ(Bytes(a->bytes.begin() + 4, a->bytes.begin() + 21), payload);
        t += 1.0;
    }
}

TEST(SatelliteBus, AnalogCommandSetWritesAndReadsBack) {
    auto c = module(2, SatType::ai);
    c.fw = {1, 2, 3};
    c.serial = 0x0102;
    c.build = 7;
    SatelliteBus bus;
    bus.add(c);
    const Bytes label{'Q', 'M', '-', 'D', 'E', 'V', '0', '0',
                      '1', '2', '3', ' ', ' ', ' ', ' ', ' '};
    run_table(
        bus,
        {
            // Answer delay and first-start flag.
            {{0x02, 0x0F, 0x01, 0x0D, 0x01}, 15, {50}, 0xFF},
            {{0x02, 0x0E, 0x14, 0x19, 0x01}, 14, {20}, 0xFF},
            {{0x02, 0x0F, 0x01, 0x0D, 0x01}, 15, {20}, 0xFF},
            {{0x02, 0x10, 0x00, 0x10, 0x02}, 16, {}, 0x00},
            {{0x02, 0x0F, 0x01, 0x0D, 0x01}, 15, {20}, 0x00},
            // Samples, PR6, frequency, then the information record shows them.
            {{0x02, 0x03, 0x08, 0x08, 0x01}, 3, {8}, 0},
            {{0x02, 0x04, 0x32, 0x35, 0x01}, 4, {50}, 0},
            {{0x02, 0x05, 0x3C, 0x3A, 0x01}, 5, {60}, 0},
            {{0x02, 0x0A, 0x00, 0x09, 0x01},
             10,
             {1, 2, 3, 0, 1, 4, 0x01, 0x02, 1, 8, 50, 60, 0, 7},
             0},
            // Calibration page 2 written with command 200 and read with 199.
            {{0x02, 0xC8, 0x02, 0xE1, 0x02, 0xD4, 0xFE, 0x01, 0, 0, 0,
              0,    0,    0,    0,    0,    0,    0,    0,    0, 0},
             200,
             {0xD4, 0xFE, 0x01},
             0},
            {{0x02, 0xC7, 0x02, 0xC5, 0x02}, 199, {0xD4, 0xFE, 0x01}, 0},
            // Hardware version 0.1.5 and serial 123, then the label.
            {{0x02, 0xC9, 0x01, 0xB4, 0x01, 0x00, 0x01, 0x05, 0x00, 0x7B, 0,
              0,    0,    0,    0,    0,    0,    0,    0,    0,    0},
             201,
             {1, 2, 3, 0, 1, 5, 0x00, 0x7B, 1, 8, 50, 60, 0, 7},
             0},
            {{0x02, 0xCA, 0x01, 0xBE, 0x01, 0x51, 0x4D, 0x2D, 0x44, 0x45, 0x56,
              0x30, 0x30, 0x31, 0x32, 0x33, 0x20, 0x20, 0x20, 0x20, 0x20},
             202,
             label,
             0},
            {{0x02, 0x06, 0x01, 0x04, 0x01}, 6, label, 0},
            // Rope and rolling average, read back with the counters the daemon uses.
            {{0x02, 0xCB, 0x01, 0xF1, 0x01, 10, 0, 50, 0, 30, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             203,
             {10, 0, 50, 0, 30, 0, 30, 0},
             0},
            {{0x02, 0xC6, 0x00, 0xCF, 0x0B}, 198, {10, 0, 50, 0, 30, 0, 30, 0}, 0},
            {{0x02, 0xCC, 0x01, 0xDA, 0x01, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             204,
             {20, 0, 0, 0},
             0},
            {{0x02, 0xC5, 0x00, 0xCD, 0x0A}, 197, {20, 0, 0, 0}, 0},
            // Refused: relay pages, page 10, a frequency other than 50/60, an unknown command,
            // relay
            // outputs on an analog module.
            {{0x02, 0x0D, 0x02, 0x0C, 0x01}, 21, {}, 0},
            {{0x02, 0xC7, 0x0A, 0xC5, 0x0A}, 21, {}, 0},
            {{0x02, 0x05, 0x37, 0x31, 0x01}, 21, {}, 0},
            {{0x02, 0x02, 0x01, 0x00, 0x01}, 21, {}, 0},
            {{0x02, 0xD5, 0x01, 0xD7, 0x01, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
             21,
             {},
             0},
            {{0x02, 0x0A, 0x00, 0x09, 0x01},
             10,
             {1, 2, 3, 0, 1, 5, 0x00, 0x7B, 1, 8, 50, 60, 0, 7},
             0},
        });
}

// The control line's "set" stores a module's parameters as the bus then reports them; a value
// out of its range or not a number is refused and stores nothing.
TEST(SatelliteBus, ControlSetStoresParametersWithinTheirRanges) {
    SatelliteBus bus;
    bus.add(module(2, SatType::ai));
    for (const char* line :
         {"set 2 serial 258", "set 2 samples 8", "set 2 pr6 50", "set 2 freq 60", "set 2 build 7",
          "set 2 fw 1 2 3", "set 2 hw 0 1 5", "set 2 delay 20", "set 2 first_start 0"})
        EXPECT_EQ(bus.control(line, 0), "ok") << line;
    for (const char* line : {"set 2 samples 256", "set 2 serial 65536", "set 2 build -1",
                             "set 2 first_start 2", "set 2 delay x", "set 2 fw 1 2"})
        EXPECT_NE(bus.control(line, 0), "ok") << line;
    run_table(bus, {
                       {{0x02, 0x0F, 0x01, 0x0D, 0x01}, 15, {20}, 0x00},
                       {{0x02, 0x0A, 0x00, 0x09, 0x01},
                        10,
                        {1, 2, 3, 0, 1, 5, 0x01, 0x02, 1, 8, 50, 60, 0, 7},
                        0},
                   });
}

TEST(SatelliteBus, RelayPagesAndPowerUpStates) {
    auto c = module(5, SatType::out);
    c.relay_fw = {2, 1, 0};
    c.relay_build = 3;
    c.first_start = false;
    SatelliteBus bus;
    bus.add(c);
    const Bytes on_0_7{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    run_table(bus,
              {
                  {{0x05, 0xD5, 0x01, 0xD0, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                   213,
                   on_0_7,
                   0},
                  {{0x05, 0x0D, 0x01, 0x08, 0x01}, 13, on_0_7, 0},
                  {{0x05, 0x0D, 0x02, 0x0B, 0x01}, 13, on_0_7, 0},
                  // Power-up states: channel 0 keeps its last state, channel 1 on, the others off.
                  {{0x05, 0xD5, 0x03, 0xD1, 0x01, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   213,
                   {2, 0, 1},
                   0},
                  {{0x05, 0xD5, 0x03, 0xD1, 0x01, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   21,
                   {},
                   0},
                  {{0x05, 0x0D, 0x04, 0x06, 0x0A}, 13, {2, 1, 0, 0x00, 0x03}, 0},
                  {{0x05, 0xD5, 0x05, 0xD0, 0x01, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   213,
                   {0, 0, 4},
                   0},
                  {{0x05, 0x0D, 0x05, 0x07, 0x0A}, 13, {0, 0, 4}, 0},
                  // No page 6, no analog channels, no calibration pages.
                  {{0x05, 0x0D, 0x06, 0x08, 0x06}, 21, {}, 0},
                  {{0x05, 0x01, 0x00, 0x05, 0x01}, 21, {}, 0},
                  {{0x05, 0xC7, 0x01, 0xC2, 0x01}, 21, {}, 0},
              });

    EXPECT_EQ(bus.control("powercycle 5", 100.0), "ok");
    send(bus, {0x05, 0x0D, 0x01, 0x08, 0x01}, 100.1);  // still booting
    EXPECT_FALSE(next_answer(bus));
    EXPECT_EQ(bus.log_lines().back(), "rx 05:M 0D:S 01:S 08:S 01:S # booting");
    send(bus, {0x05, 0x0D, 0x01, 0x08, 0x01}, 101.0);
    const auto a = next_answer(bus);
    ASSERT_TRUE(a);
    EXPECT_EQ(Bytes(a->bytes.begin() + 4, a->bytes.begin() + 21),
              (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
}

TEST(SatelliteBus, StuckOutputShowsInTheActualPage) {
    auto c = module(5, SatType::out);
    SatelliteBus bus;
    bus.add(c);
    EXPECT_EQ(bus.control("fault 5 stuck=7"), "ok");
    send(bus, {0x05, 0xD5, 0x01, 0xD0, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1);
    ASSERT_TRUE(next_answer(bus));
    send(bus, {0x05, 0x0D, 0x02, 0x0B, 0x01}, 2);
    const auto a = next_answer(bus);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes[4], 1);
    EXPECT_EQ(a->bytes[4 + 14], 0);
}

// The command-10 answer of a module at address 1 with each fault, against the clean answer.
TEST(SatelliteBus, FaultsSpoilTheAnswerAsAsked) {
    const Bytes request{0x01, 0x0A, 0x00, 0x0A, 0x01};
    Bytes clean;
    {
        SatelliteBus bus;
        bus.add(module(1, SatType::ai));
        send(bus, request, 1);
        clean = next_answer(bus)->bytes;
        expect_valid(clean, 1, 1);
    }
    struct Case {
        const char* fault;
        std::size_t size;                          // 0: no answer
        std::vector<std::pair<int, int>> changed;  // index, new value (-1: anything else)
    };
    const std::vector<Case> cases{
        {"silent", 0, {}},
        {"nack", 23, {{3, 21}, {4, 0}, {5, 0}, {21, -1}}},  // and the payload cleared
        {"badcrc", 23, {{21, -1}}},
        {"wrongaddr", 23, {{2, 2}, {21, -1}}},
        {"staleec", 23, {{22, 1}, {21, -1}}},
        {"truncate", 22, {}},
        {"truncate=5", 5, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fault);
        SatelliteBus bus;
        bus.add(module(1, SatType::ai));
        ASSERT_EQ(bus.control(std::string("fault 1 ") + k.fault), "ok");
        send(bus, request, 1);
        const auto a = next_answer(bus);
        if (k.size == 0) {
            EXPECT_FALSE(a);
            EXPECT_EQ(bus.log_lines().back(), "rx 01:M 0A:S 00:S 0A:S 01:S # silent");
            continue;
        }
        ASSERT_TRUE(a);
        ASSERT_EQ(a->bytes.size(), k.size);
        Bytes expected(clean.begin(), clean.begin() + static_cast<long>(k.size));
        if (std::string(k.fault) == "nack")
            std::fill(expected.begin() + 4, expected.begin() + 20, 0);
        for (const auto& [i, v] : k.changed) {
            if (v >= 0)
                expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
            else
                EXPECT_NE(a->bytes[static_cast<std::size_t>(i)],
                          clean[static_cast<std::size_t>(i)]);
            if (v < 0)
                expected[static_cast<std::size_t>(i)] = a->bytes[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(a->bytes, expected);
        if (std::string(k.fault) == "nack" || std::string(k.fault) == "wrongaddr" ||
            std::string(k.fault) == "staleec") {
            std::uint8_t x = 0;  // these keep a correct check byte, so only their own check fails
            for (std::size_t i = 0; i < 23; ++i)
                if (i != 21) x ^= a->bytes[i];
            EXPECT_EQ(a->bytes[21], x);
        }
    }
}

TEST(SatelliteBus, FaultsCanBeCountedOrLimitedToOneCommand) {
    SatelliteBus bus;
    bus.add(module(1, SatType::ai));
    const Bytes info{0x01, 0x0A, 0x00, 0x0A, 0x01};
    const Bytes flag15{0x01, 0x0F, 0x01, 0x0E, 0x01};
    const Bytes clear16{0x01, 0x10, 0x00, 0x13, 0x02};
    ASSERT_EQ(bus.control("fault 1 nack count=1"), "ok");
    ASSERT_EQ(bus.control("fault 1 silent cmd=16"), "ok");
    send(bus, info, 1);
    EXPECT_EQ(next_answer(bus)->bytes[3], 21);
    send(bus, info, 2);
    EXPECT_EQ(next_answer(bus)->bytes[3], 10);
    send(bus, clear16, 3);
    EXPECT_FALSE(next_answer(bus));
    send(bus, flag15, 4);  // the silent module did not clear its flag
    EXPECT_EQ(next_answer(bus)->bytes[20], 0xFF);
    ASSERT_EQ(bus.control("clear 1 silent"), "ok");
    send(bus, clear16, 5);
    ASSERT_TRUE(next_answer(bus));

    // Activity fault: state flag 1 once the first start is cleared.
    ASSERT_EQ(bus.control("fault 1 activity"), "ok");
    send(bus, {0x01, 0x01, 0x00, 0x01, 0x01}, 6);
    EXPECT_EQ(next_answer(bus)->bytes[20], 1);
    ASSERT_EQ(bus.control("clear 1"), "ok");
    send(bus, {0x01, 0x01, 0x00, 0x01, 0x01}, 7);
    EXPECT_EQ(next_answer(bus)->bytes[20], 0);
}

TEST(SatelliteBus, HolesLoseAShareOfAnswersBelowTheThreshold) {
    auto run = [](std::uint64_t seed) {
        SatelliteBus bus(seed);
        auto c = module(1, SatType::ai);
        c.delay_ms = 20;
        bus.add(c);
        EXPECT_EQ(bus.control("holes 1 30 0.5"), "ok");
        std::vector<bool> answered;
        for (int i = 0; i < 400; ++i) {
            send(bus, {0x01, 0x0F, 0x01, 0x0E, 0x01}, i);
            answered.push_back(next_answer(bus).has_value());
        }
        return answered;
    };
    const auto a = run(7);
    const auto lost = std::count(a.begin(), a.end(), false);
    EXPECT_GT(lost, 150);
    EXPECT_LT(lost, 250);
    EXPECT_EQ(run(7), a);  // the same seed gives the same holes

    // Setting a delay at the threshold is answered with that delay and leaves no holes.
    SatelliteBus bus;
    auto c = module(1, SatType::ai);
    c.delay_ms = 20;
    bus.add(c);
    ASSERT_EQ(bus.control("holes 1 30 1"), "ok");
    send(bus, {0x01, 0x0E, 0x14, 0x1A, 0x01}, 1);  // command 14, delay 20
    EXPECT_FALSE(next_answer(bus));
    EXPECT_EQ(bus.log_lines().back(), "rx 01:M 0E:S 14:S 1A:S 01:S # hole");
    send(bus, {0x01, 0x0E, 0x1E, 0x10, 0x01}, 2);  // command 14, delay 30
    const auto ans = next_answer(bus);
    ASSERT_TRUE(ans);
    EXPECT_NEAR(ans->send_at_s, 2 + 5 * SAT_CHAR_TIME_S + SAT_TURNAROUND_S + 0.030, 1e-9);
    for (int i = 0; i < 50; ++i) {
        send(bus, {0x01, 0x0F, 0x01, 0x0E, 0x01}, 3 + i);
        ASSERT_TRUE(next_answer(bus));
    }
}

TEST(SatelliteBus, FramesTheDeviceGetsWrongAreNotAnswered) {
    SatelliteBus bus;
    bus.add(module(3, SatType::ai));
    send(bus, {0x03, 0x01, 0x00, 0x02, 0x01}, 1);  // check byte off by one
    send(bus, {0x04, 0x01, 0x00, 0x04, 0x01}, 2);  // nobody at 4
    // Address byte sent with space parity: nothing starts a frame.
    for (const auto b : Bytes{0x03, 0x01, 0x00, 0x03, 0x01}) bus.receive(b, false, 3);
    // Command 213 carries 16 data bytes: a 5-byte frame stays incomplete.
    send(bus, {0x03, 0xD5, 0x01, 0xD7, 0x01}, 4);
    EXPECT_FALSE(bus.poll_answer(5));
    // A data byte with mark parity starts a new frame.
    bus.receive(0x03, true, 6);
    bus.receive(0x01, false, 6);
    send(bus, {0x03, 0x01, 0x00, 0x03, 0x01}, 6);
    EXPECT_TRUE(next_answer(bus));
    const std::vector<std::string> expected{
        "rx 03:M 01:S 00:S 02:S 01:S # bad crc",
        "rx 04:M 01:S 00:S 04:S 01:S # no satellite",
        "rx 03:S 01:S 00:S 03:S 01:S # stray",
        "rx 03:M D5:S 01:S D7:S 01:S # incomplete",
        "rx 03:M 01:S # incomplete",
        "rx 03:M 01:S 00:S 03:S 01:S",
    };
    auto log = bus.log_lines();
    log.pop_back();  // the answer
    EXPECT_EQ(log, expected);
    EXPECT_EQ(bus.control("log take").substr(0, 38), "rx 03:M 01:S 00:S 02:S 01:S # bad crc\n");
    EXPECT_TRUE(bus.log_lines().empty());
}

// A loaded host can stop the device program for tens of milliseconds between its address byte
// and the rest of the frame; the satellite still answers it.
TEST(SatelliteBus, FrameSurvivesAPauseAfterTheAddressByte) {
    SatelliteBus bus;
    bus.add(module(3, SatType::ai));
    bus.receive(0x03, true, 1);
    bus.poll_answer(1.1);  // the simulator looks at the line meanwhile
    for (const auto b : Bytes{0x01, 0x00, 0x03, 0x01}) bus.receive(b, false, 1.2);
    ASSERT_TRUE(next_answer(bus));
    EXPECT_EQ(bus.log_lines().front(), "rx 03:M 01:S 00:S 03:S 01:S");
}

TEST(SatelliteBus, AnswersKeepTheBusPace) {
    SatelliteBus bus;
    auto c = module(2, SatType::ai);
    c.delay_ms = 0;
    bus.add(c);
    // A 21-byte frame that arrived at once still ends 21 characters after its start.
    send(bus, {0x02, 0xCC, 0x01, 0xDA, 0x01, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
    // A second request before the first answer is out: its answer waits for the line.
    send(bus, {0x02, 0x0F, 0x01, 0x0D, 0x01}, 1);
    const auto first = next_answer(bus);
    const auto second = next_answer(bus);
    ASSERT_TRUE(first && second);
    EXPECT_NEAR(first->send_at_s, 1 + 21 * SAT_CHAR_TIME_S + SAT_TURNAROUND_S, 1e-9);
    EXPECT_NEAR(second->send_at_s, first->send_at_s + 23 * SAT_CHAR_TIME_S, 1e-9);
    EXPECT_FALSE(bus.poll_answer(1e9));
}

TEST(SatelliteBus, IdCheckSendsTheSwitchUntilTheNextRequest) {
    SatelliteBus bus;
    auto c = module(4, SatType::ai);
    c.switch_id = 9;
    c.delay_ms = 0;
    bus.add(c);
    send(bus, {0x04, 0x63, 0x01, 0x67, 0x01}, 1);
    const auto ack = next_answer(bus);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->bytes[3], 99);
    double last = ack->send_at_s;
    for (int i = 0; i < 3; ++i) {
        const auto f = next_answer(bus);
        ASSERT_TRUE(f);
        expect_valid(f->bytes, 4, 1);  // matches what the console waits for
        EXPECT_EQ(f->bytes[4], 9);
        EXPECT_NEAR(f->send_at_s - last, i == 0 ? 0.25 + 23 * SAT_CHAR_TIME_S : 0.25, 1e-9);
        last = f->send_at_s;
    }
    send(bus, {0x04, 0x0A, 0x00, 0x0F, 0x01}, last + 0.1);
    const auto info = next_answer(bus);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bytes[3], 10);
    EXPECT_FALSE(std::isfinite(bus.next_due_s()));
}

TEST(SatelliteBus, RestartRaisesTheFirstStartFlagAfterTheAnswer) {
    SatelliteBus bus;
    auto c = module(1, SatType::ai);
    c.first_start = false;
    c.delay_ms = 0;
    bus.add(c);
    send(bus, {0x01, 0x64, 0x01, 0x65, 0x01}, 1);  // command 100
    const auto ack = next_answer(bus);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->bytes[3], 100);
    EXPECT_EQ(ack->bytes[20], 0);  // the answer still reports the running state
    send(bus, {0x01, 0x0F, 0x01, 0x0E, 0x01}, 1.1);
    EXPECT_FALSE(next_answer(bus));
    send(bus, {0x01, 0x0F, 0x01, 0x0E, 0x01}, 2);
    const auto a = next_answer(bus);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes[20], 0xFF);
}

TEST(SatelliteBus, SwitchedLineNeedsTheDriverAroundEachRequest) {
    SatelliteBus bus;
    auto c = module(3, SatType::ai);
    c.delay_ms = 1;
    bus.add(c);
    bus.set_switched_line(true);
    send(bus, {0x03, 0x0A, 0x00, 0x08, 0x01}, 1);  // driver off: nothing on the wire
    EXPECT_FALSE(next_answer(bus));
    bus.set_line_level(true, 2);
    send(bus, {0x03, 0x0A, 0x00, 0x08, 0x01}, 2);  // driver left on: the answer is drowned
    EXPECT_FALSE(next_answer(bus));
    bus.set_line_level(true, 3);
    send(bus, {0x03, 0x0A, 0x00, 0x08, 0x01}, 3);
    bus.set_line_level(false, 3.0005);
    EXPECT_TRUE(next_answer(bus));
    const auto log = bus.log_lines();
    EXPECT_EQ(log[0], "rx 03:M 0A:S 00:S 08:S 01:S # driver off");
    EXPECT_EQ(log[2].substr(log[2].size() - 12), " # driver on");
}

}  // namespace
}  // namespace omu::sim
