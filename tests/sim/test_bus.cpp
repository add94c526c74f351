// The common library's bus functions, in a sandboxed program on the simulated serial line and
// GPIO interfaces, against the simulated satellites.
#include <regex>
#include <sstream>

#include "harness.h"
#include "sat/bus.h"

namespace omu::harness {
namespace {

constexpr const char* SATELLITES = R"(
satellites = ( { address = 3; type = "AI"; serial = 258; delay = 0; },
               { address = 5; type = "OUT"; delay = 0; } );
)";

struct Reply {
    int result = -100;
    std::string payload;  // hex bytes, "ee" where the buffer was left alone
    std::string output;
};

Reply busclient(Device& dev, std::vector<std::string> args) {
    args.insert(args.begin(), BUSCLIENT);
    const RunResult r = dev.run(args, {}, 30s);
    Reply reply;
    reply.output = r.output;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex(R"(result (-?\d+))")))
        reply.result = std::stoi(m[1]);
    if (std::regex_search(r.out, m, std::regex(R"(payload ([0-9a-f ]+))"))) reply.payload = m[1];
    return reply;
}

// The frames the satellites received, as the simulator logged them ("rx 03:M 0A:S ...").
std::vector<std::string> received(Device& dev) {
    std::vector<std::string> rx;
    for (const auto& l : lines(dev.control("sat log")))
        if (l.rfind("rx ", 0) == 0) rx.push_back(l);
    return rx;
}

std::string frame(std::vector<int> bytes) {
    std::string s = "rx";
    char b[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, " %02X:%c", bytes[i], i == 0 ? 'M' : 'S');
        s += b;
    }
    return s;
}

TEST(BusFunctions, InformationRecordGoesOutWithMarkThenSpaceParity) {
    Device dev(DeviceOptions().with_hardware().with_scenario(SATELLITES));
    const Reply r = busclient(dev, {"read", "3", "10", "0", "1"});
    ASSERT_EQ(r.result, sat::OK) << r.output;
    // Serial number 258 high byte first, then the type (AI).
    EXPECT_EQ(r.payload.substr(std::size_t{6} * 3, 8), "01 02 01") << r.payload;
    // Address 3 with mark parity; command, command value, CRC (3^10^0^1) and EC with space.
    EXPECT_EQ(received(dev), std::vector<std::string>{frame({3, 10, 0, 3 ^ 10 ^ 0 ^ 1, 1})});
    EXPECT_EQ(dev.control("log levels"), "\n");  // autosensing: the line is not touched
}

TEST(BusFunctions, RelayPageIsA21ByteFrameAndTheLineFollowsTheDriver) {
    Device dev(DeviceOptions().with_hardware().with_scenario(SATELLITES));
    // Outputs 0 and 7 on, with line 82 switched through /dev/gpio (autosensing 0).
    const Reply r = busclient(
        dev, {"--as", "0", "--ge", "1", "--line", "rele", "5", "213", "1", "1", "1", "0", "0",
              "0",    "0", "0",    "0", "0",      "0",    "0", "0",   "0", "0", "0", "1", "0"});
    ASSERT_EQ(r.result, sat::OK) << r.output;
    std::vector<int> pdu = {5, 213, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    int crc = 0;
    for (std::size_t i = 0; i < pdu.size(); ++i)
        if (i != 3) crc ^= pdu[i];
    pdu[3] = crc;
    EXPECT_EQ(received(dev), std::vector<std::string>{frame(pdu)});
    EXPECT_EQ(
        lines(dev.control("log gpio")),
        (std::vector<std::string>{"FREE 82", "REQUEST 82", "DIR_OUT 82", "SET 82", "CLEAR 82"}));
    EXPECT_EQ(dev.control("sat state 5").find("error"), std::string::npos);
}

// Each failure of the satellite gives its result code; a failed request leaves the caller's
// buffer alone and a rejected answer prints the dump.
TEST(BusFunctions, FailedAnswersGiveTheirResultCodes) {
    struct Case {
        const char* fault;
        int result;
        bool dump;
    };
    const std::vector<Case> cases = {
        {"nack", sat::NACKED, false},           {"wrongaddr", sat::REJECTED, true},
        {"staleec", sat::REJECTED, true},       {"badcrc", sat::REJECTED, true},
        {"truncate=22", sat::NO_ANSWER, false}, {"silent", sat::NO_ANSWER, false}};
    Device dev(DeviceOptions().with_hardware().with_scenario(SATELLITES));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(dev.control(std::string("sat fault 3 ") + c.fault), "ok\n");
        const Reply r = busclient(dev, {"read", "3", "10", "0", "1"});
        EXPECT_EQ(r.result, c.result) << r.output;
        EXPECT_EQ(r.payload.find_first_not_of("e "), std::string::npos) << r.payload;
        EXPECT_EQ(r.output.find("PDU Slave SCARTATO") != std::string::npos, c.dump) << r.output;
        if (c.dump) {
            EXPECT_NE(r.output.find("buff_read[22]:"), std::string::npos);
        }
        ASSERT_EQ(dev.control("sat clear 3"), "ok\n");
    }
    EXPECT_EQ(busclient(dev, {"read", "3", "10", "0", "1"}).result, sat::OK);
}

struct ProbeCase {
    const char* name;
    bool gpio_device;
    int gpio_exist;
    int autosensing;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class LineCaseProbe : public ::testing::TestWithParam<ProbeCase> {};

// A transceiver switched by line 82: the first series (line held high, or not driven) fails
// five times, the switched series succeeds and the property file records the case.
TEST_P(LineCaseProbe, SettlesOnTheSwitchedLine) {
    const ProbeCase& c = GetParam();
    std::ostringstream scenario;
    scenario << "satellites = ( { address = 1; type = \"AI\"; } );\n"
             << "board = { transceiver = \"switched\"; gpio_device = "
             << (c.gpio_device ? "true" : "false") << "; };\n";
    Device dev(DeviceOptions().with_hardware().with_scenario(scenario.str()));
    dev.write_file("/home/omu/sat_gpio.prop",
                   "VERSION = \"1.0\";\nGPIO_EXIST = " + std::to_string(c.gpio_exist) +
                       ";\nAUTOSENSING = " + std::to_string(c.autosensing) + ";\n");
    const RunResult r = dev.run(
        {BUSCLIENT, "probe", "0", std::to_string(c.autosensing), std::to_string(c.gpio_exist)}, {},
        60s);
    ASSERT_NE(r.out.find("result 0\nautosensing 0\n"), std::string::npos) << r.output;
    EXPECT_NE(dev.read_file("/home/omu/sat_gpio.prop").find("AUTOSENSING = 0;"), std::string::npos);
    EXPECT_NE(dev.read_file("/home/omu/sat_gpio.prop")
                  .find("GPIO_EXIST = " + std::to_string(c.gpio_exist) + ";"),
              std::string::npos);

    const auto probes = received(dev);
    EXPECT_GE(probes.size(), 6u);
    EXPECT_LE(probes.size(), 10u);
    // Without line 82 high the satellites hear nothing (the sysfs case's first series).
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const bool deaf = !c.gpio_device && i < 5;
        EXPECT_EQ(probes[i], frame({1, 10, 0, 1 ^ 10 ^ 0 ^ 1, 1}) + (deaf ? " # driver off" : ""));
    }
    // Line 82: held high through the first series (driver case) or untouched (sysfs case),
    // then low, and high around each probe of the switched series.
    const std::string levels = dev.control("log levels");
    const std::size_t switched = probes.size() - 5;
    std::string expected = c.gpio_device ? "10" : "0";
    for (std::size_t i = 0; i < switched; ++i) expected += "10";
    EXPECT_EQ(levels, expected + "\n");
    if (!c.gpio_device) {
        const auto sysfs = lines(dev.control("log sysfs"));
        ASSERT_GE(sysfs.size(), 3u);
        EXPECT_EQ(sysfs[0], "export 82");
        EXPECT_EQ(sysfs[1], "direction out");
        EXPECT_EQ(sysfs[2], "value 0");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineCaseProbe,
                         ::testing::Values(ProbeCase{"driver", true, 1, -1},
                                           ProbeCase{"sysfs", false, 0, -3}),
                         [](const auto& p) { return std::string(p.param.name); });

// The simulated line runs at the real pace: a request and its 23-byte answer take at least the
// wire time of 28 characters at 57600 bit/s.
TEST(BusFunctions, AnswersArriveAtTheWirePace) {
    Device dev(DeviceOptions().with_hardware().with_scenario(SATELLITES));
    const RunResult r =
        dev.run({BUSCLIENT, "--repeat", "20", "read", "3", "10", "0", "1"}, {}, 60s);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(min (\d+) median (\d+))"))) << r.output;
    const double wire_us = 28 * 11 * 1e6 / 57600;
    EXPECT_GE(std::stod(m[1]), wire_us);
    RecordProperty("round_trip_median_us", m[2].str());
    std::printf("round trip median %s us, wire time %.0f us\n", m[2].str().c_str(), wire_us);
}

}  // namespace
}  // namespace omu::harness
