// The simulated converters with the transfers the local ADC daemon makes.
#include <gtest/gtest.h>

#include <cerrno>

#include "converters.h"
#include "device/config_file.h"

namespace omu::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The write selects register 0x02 and sets it to 0x0FF0. Input i is enabled by bit 4 + i, so this
// turns on all eight inputs. The result is 0 or an errno value.
int enable(Converters& c, std::uint16_t addr, double t = 0) {
    Bytes data{0x02, 0x0F, 0xF0};
    std::array msgs{I2cMessage{addr, 0, data}};
    return c.transfer(msgs, t);
}

// The daemon's read of both converters: 0x70 and 16 bytes from each, in one transfer.
struct Read {
    // The buffers are declared before msgs because members are initialised in that order and the
    // messages refer to them: a transfer puts its results straight into a and b.
    Bytes cmd_a{0x70}, cmd_b{0x70}, a = Bytes(16), b = Bytes(16);
    std::array<I2cMessage, 4> msgs{I2cMessage{0x21, 0, cmd_a}, I2cMessage{0x21, I2C_FLAG_READ, a},
                                   I2cMessage{0x22, 0, cmd_b}, I2cMessage{0x22, I2C_FLAG_READ, b}};
    int run(Converters& c, double t = 0) { return c.transfer(msgs, t); }
};

TEST(Converters, ResultsCarryTheirInputNumberAndTwelveBits) {
    Converters c;
    // A converter can be named in hexadecimal or decimal; the 33 below is 0x21.
    ASSERT_EQ(c.control("input 0x22 3 const 2748"), "ok");  // 0x0ABC
    ASSERT_EQ(c.control("input 0x21 0 const 4095"), "ok");
    ASSERT_EQ(c.control("input 33 7 const 1"), "ok");
    Read r;
    // Before the enable writes nothing converts: the bus reads high.
    ASSERT_EQ(r.run(c), 0);
    EXPECT_EQ(r.a, Bytes(16, 0xFF));
    ASSERT_EQ(enable(c, 0x21), 0);
    ASSERT_EQ(enable(c, 0x22), 0);
    ASSERT_EQ(r.run(c), 0);
    // Each result is two bytes, high byte first: the input number in the top four bits, then the
    // 12-bit value. Input 0 at 4095 gives 0F FF, input 7 at 1 gives 70 01, and input 3 of the
    // other converter at 0xABC gives 3A BC.
    EXPECT_EQ(r.a, (Bytes{0x0F, 0xFF, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00, 0x50, 0x00,
                          0x60, 0x00, 0x70, 0x01}));
    EXPECT_EQ(r.b, (Bytes{0x00, 0x00, 0x10, 0x00, 0x20, 0x00, 0x3A, 0xBC, 0x40, 0x00, 0x50, 0x00,
                          0x60, 0x00, 0x70, 0x00}));
    const auto log = c.log_lines();
    // The first read, the two enable writes and the second read make one line each, so log[3] is
    // the second read.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "w21 02 0F F0 -> ok");
    EXPECT_EQ(log[3],
              "w21 70 | r21 0F FF 10 00 20 00 30 00 40 00 50 00 60 00 70 01 | w22 70 | r22 00 00 "
              "10 00 20 00 3A BC 40 00 50 00 60 00 70 00 -> ok");
    // Just the first 46 characters are compared, up to the first letter of input 0's text. The
    // pointer 0x70 was left by the read's command byte.
    EXPECT_EQ(c.control("state 0x21").substr(0, 46),
              "address=0x21 config=0x0FF0 pointer=0x70 in0=\"c");
}

TEST(Converters, OnlyEnabledInputsConvert) {
    Converters c;
    for (int i = 0; i < 8; ++i)
        c.control("input 0x21 " + std::to_string(i) + " const " + std::to_string(i));
    // 0x0050 has bits 4 and 6 set.
    Bytes data{0x02, 0x00, 0x50};  // inputs 0 and 2
    std::array msgs{I2cMessage{0x21, 0, data}};
    ASSERT_EQ(c.transfer(msgs, 0), 0);
    Read r;
    ASSERT_EQ(r.run(c), 0);
    // After the last enabled input the sequence starts again, so the results run 0, 2, 0, 2, and
    // the converter skips the disabled inputs instead of leaving gaps.
    EXPECT_EQ(Bytes(r.a.begin(), r.a.begin() + 8),
              (Bytes{0x00, 0x00, 0x20, 0x02, 0x00, 0x00, 0x20, 0x02}));
}

TEST(Converters, FaultsWrongInputAndFailingTransfer) {
    Converters c;
    enable(c, 0x21);
    enable(c, 0x22);
    // Result 3 is in bytes 6 and 7, so its number shows in the top half of a[6]. With count=1 the
    // fault covers one read; the next is normal again.
    ASSERT_EQ(c.control("fault 0x21 wronginput=3 input=5 count=1"), "ok");
    Read r;
    ASSERT_EQ(r.run(c), 0);
    EXPECT_EQ(r.a[6], 0x50);  // result 3 numbered 5
    EXPECT_EQ(r.a[8], 0x40);
    ASSERT_EQ(r.run(c), 0);
    EXPECT_EQ(r.a[6], 0x30);  // used up

    ASSERT_EQ(c.control("fault 0x22 fail count=2"), "ok");
    c.clear_log();
    // The size stays 16, so the vector keeps its storage and the message in msgs still refers to
    // it. The filler 0xEE would show any byte that the failed transfer wrote.
    r.b.assign(16, 0xEE);
    EXPECT_EQ(r.run(c), EREMOTEIO);
    EXPECT_EQ(r.b, Bytes(16, 0xEE));  // the transfer stopped at the converter that did not answer
    EXPECT_EQ(c.log_lines().back(),
              "w21 70 | r21 00 00 10 00 20 00 30 00 40 00 50 00 60 00 70 00 | w22 -> EREMOTEIO");
    // count=2 covers this read and the one before it; the third succeeds.
    EXPECT_EQ(r.run(c), EREMOTEIO);
    EXPECT_EQ(r.run(c), 0);

    Bytes probe{0x70};
    // No converter has address 0x23, which gives the same errno as one that does not answer.
    std::array nobody{I2cMessage{0x23, 0, probe}};
    EXPECT_EQ(c.transfer(nobody, 0), EREMOTEIO);
    // The address exists, but the ten-bit flag is refused as an invalid request, not as a missing
    // device.
    std::array ten_bit{I2cMessage{0x21, 0x0010, probe}};
    EXPECT_EQ(c.transfer(ten_bit, 0), EINVAL);
    // In turn: an unknown fault, a result number beyond 7, an unknown address, an input beyond 7,
    // and an unknown fault to clear.
    for (const char* bad : {"fault 0x21 smoke", "fault 0x21 wronginput=8", "input 0x23 0 const 1",
                            "input 0x21 8 const 1", "clear 0x21 smoke"})
        EXPECT_EQ(c.control(bad).substr(0, 7), "error: ") << bad;
}

// The simulator runs for hours with the daemon reading 250 times a second: the log keeps the
// newest transfers in a bounded space (the last seconds of reads, not all of them).
TEST(Converters, LogStaysBoundedOverALongRun) {
    Converters c;
    ASSERT_EQ(enable(c, 0x21), 0);
    ASSERT_EQ(enable(c, 0x22), 0);
    Read r;
    // 120000 reads at 250 a second cover 480 s, so the write below, at 480, follows the last read
    // in simulated time.
    for (int i = 0; i < 120000; ++i) ASSERT_EQ(r.run(c, i / 250.0), 0);
    Bytes data{0x02, 0x00, 0x50};
    std::array msgs{I2cMessage{0x21, 0, data}};
    ASSERT_EQ(c.transfer(msgs, 480), 0);
    const auto log = c.log_lines();
    EXPECT_EQ(log.size(), Converters::LOG_LINES);
    // The last line must be the newest transfer, so it is the old lines that are dropped.
    EXPECT_EQ(log.back(), "w21 02 00 50 -> ok");
    std::size_t chars = 0;
    for (const auto& l : log) chars += l.size();
    // The total length is checked as well, because a limit on the number of lines alone does not
    // bound the space that they take.
    EXPECT_LT(chars, 2'000'000u);
    c.clear_log();
    EXPECT_TRUE(c.log_lines().empty());
}

TEST(Converters, TransferTimeOnA100kHzBus) {
    Read r;
    // Four (repeated) starts, 2 + 17 + 2 + 17 bytes of 9 clocks, one stop.
    EXPECT_NEAR(Converters::transfer_time_s(r.msgs), (4 + 9 * 38 + 1) / 100000.0, 1e-12);
}

TEST(Converters, ScenarioInputsAndErrors) {
    // cfg ends with the lambda, so the returned converters must not depend on the parsed text.
    auto load = [](const char* text, std::string& error) {
        ConfigFile cfg;
        EXPECT_EQ(config_read_string(cfg.get(), text), CONFIG_TRUE);
        return Converters::load(config_lookup(cfg.get(), "converters"), 1, error);
    };
    std::string error;
    // The configuration is given in the scenario, so no enable write is needed before the read. At
    // 5 s the ramp has reached its end value of 100.
    auto c = load(R"(converters = ( { address = 0x22; config = 0x0FF0;
                                      inputs = ["const 10", "ramp 0 100 1"];
                                      faults = ["wronginput=0"]; } );)",
                  error);
    ASSERT_TRUE(c) << error;
    Read r;
    ASSERT_EQ(r.run(*c, 5), 0);
    // A wronginput fault without input= takes the number after its own, here 1 in place of 0,
    // while the value stays that of input 0.
    EXPECT_EQ(r.b[0], 0x10);  // result 0 numbered as the next input
    EXPECT_EQ(r.b[1], 10);
    EXPECT_EQ(r.b[3], 100);
    EXPECT_EQ(r.a, Bytes(16, 0xFF));  // 0x21 left as at power-up

    for (const char* bad : {"converters = ( { address = 0x30; } );",
                            "converters = ( { address = 0x21; colour = 1; } );",
                            "converters = ( { address = 0x21; inputs = [\"sine\"]; } );",
                            "converters = ( { address = 0x21; faults = [\"melt\"]; } );"}) {
        // Cleared for each case, so a message left by the one before cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(load(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
}  // namespace omu::sim
