// /dev/i2c-0 in a sandboxed program: the simulated converters' bus keeps the board's 100 kHz
// pace, one transfer at a time.
#include <signal.h>

#include <regex>

#include "converters.h"
#include "harness.h"

namespace omu::harness {
namespace {

struct Timing {
    double min_us = -1;
    double median_us = -1;
    double total_us = -1;
    std::string output;
};

Timing i2cclient(Device& dev, std::vector<std::string> args) {
    args.insert(args.begin(), I2CCLIENT);
    const RunResult r = dev.run(args, {}, 60s);
    Timing t;
    t.output = r.output;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex(R"(min (\d+) median (\d+) total (\d+))"))) {
        t.min_us = std::stod(m[1]);
        t.median_us = std::stod(m[2]);
        t.total_us = std::stod(m[3]);
    }
    return t;
}

// The wire time of the daemon's read: 0x70 and 16 bytes from each converter.
double read_wire_us() {
    std::vector<std::uint8_t> cmd(1), data(16);
    std::array msgs{sim::I2cMessage{0x21, 0, cmd}, sim::I2cMessage{0x21, sim::I2C_FLAG_READ, data},
                    sim::I2cMessage{0x22, 0, cmd}, sim::I2cMessage{0x22, sim::I2C_FLAG_READ, data}};
    return 1e6 * sim::Converters::transfer_time_s(msgs);
}

TEST(I2cBus, EachTransferTakesAtLeastItsWireTime) {
    Device dev(DeviceOptions().with_hardware());
    const Timing t = i2cclient(dev, {"40"});
    ASSERT_GE(t.min_us, 0) << t.output;
    EXPECT_GE(t.min_us, read_wire_us());
    // Answered all the same: nothing enabled, so the bus reads high.
    const auto log = lines(dev.control("conv log"));
    ASSERT_EQ(std::count(log.begin(), log.end(),
                         "w21 70 | r21 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF | w22 70 | "
                         "r22 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF -> ok"),
              40);
    RecordProperty("transfer_median_us", std::to_string(t.median_us));
    std::printf("transfer median %.0f us, wire time %.0f us\n", t.median_us, read_wire_us());
}

// Two programs' transfers share the one bus: neither overtakes the other on the wire, so the
// pair needs the wire time of all their transfers together.
TEST(I2cBus, ConcurrentTransfersTakeTheBusInTurn) {
    Device dev(DeviceOptions().with_hardware());
    const Timing t = i2cclient(dev, {"--threads", "2", "30"});
    ASSERT_GE(t.total_us, 0) << t.output;
    EXPECT_GE(t.total_us, 60 * read_wire_us());
    EXPECT_GE(t.min_us, read_wire_us());
    EXPECT_EQ(lines(dev.control("conv log")).size(), 60u);
}

// A refused transfer comes back as the converters' errno, as late as a whole one would.
TEST(I2cBus, RefusedTransferGivesTheConvertersErrno) {
    Device dev(DeviceOptions().with_hardware());
    ASSERT_EQ(dev.control("conv fault 0x22 fail count=3"), "ok\n");
    const Timing t = i2cclient(dev, {"3"});
    EXPECT_NE(t.output.find("error 121"), std::string::npos) << t.output;  // EREMOTEIO
    EXPECT_EQ(
        lines(dev.control("conv log")),
        std::vector<std::string>{
            "w21 70 | r21 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF | w22 -> EREMOTEIO"});
}

// A program killed while its transfer is on the wire leaves nothing behind to answer: the bus
// serves the next program as before.
TEST(I2cBus, ProgramKilledDuringATransfer) {
    Device dev(DeviceOptions().with_hardware());
    Process busy = dev.start({I2CCLIENT, "--threads", "4", "100000"});
    ASSERT_TRUE(wait_until([&] { return lines(dev.control("conv log")).size() > 20; }, 10s));
    busy.signal(SIGKILL);
    ASSERT_TRUE(busy.wait_exit(5s).has_value());
    const Timing t = i2cclient(dev, {"5"});
    EXPECT_GE(t.min_us, read_wire_us()) << t.output;
    EXPECT_EQ(dev.control("ping"), "ok\n");
}

// The serial line shares the handlers' thread with the bus: while one long transfer is on the
// wire (a refused write of 60000 bytes: 5.4 s), requests to a satellite are answered before it
// ends. A handler that held the thread for the wire time would hold every hooked call of the
// requests until then.
TEST(I2cBus, SerialLineGoesOnDuringTransfers) {
    Device dev(DeviceOptions().with_hardware().with_scenario(
        "satellites = ( { address = 3; type = \"AI\"; delay = 0; } );\n"));
    Process busy = dev.start({I2CCLIENT, "--long", "60000"});
    ASSERT_TRUE(wait_until([&] { return !lines(dev.control("conv log")).empty(); }, 10s));
    const RunResult r = dev.run({BUSCLIENT, "--repeat", "5", "read", "3", "10", "0", "1"}, {}, 60s);
    EXPECT_NE(r.out.find("median"), std::string::npos) << r.output;
    EXPECT_TRUE(busy.running()) << "the requests waited for the transfer";
    ASSERT_TRUE(busy.wait_exit(20s).has_value());
    std::smatch m;
    const std::string out = busy.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(error 121 after (\d+) us)"))) << out;
    std::vector<std::uint8_t> data(60000);
    const std::array msgs{sim::I2cMessage{0x50, 0, data}};
    EXPECT_GE(std::stod(m[1]), 1e6 * sim::Converters::transfer_time_s(msgs));
}

}  // namespace
}  // namespace omu::harness
