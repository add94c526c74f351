// The device's two roads end to end, with every daemon running in the device's order and a real
// Modbus TCP client: a satellite input and a local converter input, changed in the simulators,
// reach their input registers treated and rescaled; an event register read switches a relay
// output on the simulated satellite after its delay and back after its timer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "device/shared_memory.h"
#include "whole_device.h"

namespace omu::e2e {
namespace {

using vdev::DeviceOptions;

// Generous against the road's limit (one satellite cycle, the plug-in's pass and a server pass:
// tens of milliseconds here); the measured times are printed, the benchmark compares them.
constexpr auto ROAD_TIME = 3s;

class WholeDevice : public testing::Test {
  protected:
    void SetUp() override {
        install(dev);
        daemons.emplace(start_in_order(dev));
        modbus.emplace(dev);
        // Values flow: the integer satellite's status word and its first channel's value.
        const Scaled s = *scaling_of(24 + 8 * AI_INT);
        const int first = round_half_away(rescaled(s, round_half_away(volts_10v(3048) * 1000)));
        ASSERT_TRUE(time_until(
            [&] {
                return modbus->integer(sat_address(AI_INT, -1, false)) == 0 &&
                       modbus->integer(sat_address(AI_INT, 0, false)) == first;
            },
            10s))
            << daemons->sat.output();
    }

    std::string outputs() {
        const std::string s = dev.control("sat state " + std::to_string(RELAY + 1));
        const auto at = s.find(" outputs=");
        return at == std::string::npos ? "" : s.substr(at + 9, 8);
    }

    Device dev{DeviceOptions().with_hardware().with_scenario(scenario({}))};
    std::optional<Daemons> daemons;
    std::optional<Client> modbus;
};

// A register that must come to a value: integer registers exactly up to one count of rounding,
// float ones up to tolerance.
struct Expect {
    const char* what;
    int address;
    bool float_layout;
    double value;
    double tolerance;
};

void expect_arrives(Client& modbus, const Expect& e) {
    std::optional<double> last;
    const auto took = time_until(
        [&] {
            last = e.float_layout ? std::optional<double>(modbus.real(e.address))
                                  : std::optional<double>(modbus.integer(e.address));
            return last && std::abs(*last - e.value) <= e.tolerance;
        },
        ROAD_TIME);
    ASSERT_TRUE(took) << e.what << ": address " << e.address << " reads " << (last ? *last : NAN)
                      << ", expected " << e.value;
    std::printf("%s: address %d reads %g after %.1f ms\n", e.what, e.address, *last,
                1000 * took->count());
}

double scaled(int index, double x) {
    return rescaled(*scaling_of(index), x);
}

TEST_F(WholeDevice, SatelliteInputReachesItsRegistersTreatedAndRescaled) {
    struct Step {
        int sat;
        int channel;
        int counts;
        Expect expect;
    };
    const int ai_int = 24 + 8 * AI_INT;
    const int ai_float = 24 + 8 * AI_FLOAT;
    const std::vector<Step> steps = {
        // Integer layout: millivolts, then 0..10 V as 0..1000; a negative voltage gives a
        // negative register.
        {AI_INT,
         0,
         3548,
         {"AI int ch1 +7.5 V", sat_address(AI_INT, 0, false), false,
          scaled(ai_int, round_half_away(volts_10v(3548) * 1000)), 1}},
        {AI_INT,
         0,
         548,
         {"AI int ch1 -7.5 V", sat_address(AI_INT, 0, false), false,
          scaled(ai_int, round_half_away(volts_10v(548) * 1000)), 1}},
        // Hundredths of mA, then 4..20 mA as 0..1000.
        {AI_INT,
         1,
         3648,
         {"AI int ch2 16 mA", sat_address(AI_INT, 1, false), false,
          scaled(ai_int + 1, round_half_away(mamps_20(3648) * 100)), 1}},
        // Float layout: volts, then -10..10 V as 0..100; the next channel passes unscaled.
        {AI_FLOAT,
         0,
         1048,
         {"AI float ch1 -5 V", sat_address(AI_FLOAT, 0, true), true,
          scaled(ai_float, volts_10v(1048)), 0.01}},
        {AI_FLOAT,
         1,
         3848,
         {"AI float ch2 9 V", sat_address(AI_FLOAT, 1, true), true, volts_10v(3848), 0.001}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.expect.what);
        ASSERT_EQ(dev.control("sat input " + std::to_string(s.sat + 1) + " " +
                              std::to_string(s.channel) + " const " + std::to_string(s.counts)),
                  "ok\n");
        expect_arrives(*modbus, s.expect);
    }
    // The rest of the blocks as the plant has them: untouched channels, the status words, the
    // PT100 at 138.5 ohm in tenths of a degree.
    EXPECT_EQ(modbus->integer(sat_address(AI_INT, 5, false)), 0);
    EXPECT_EQ(modbus->real(sat_address(AI_FLOAT, -1, true)), 0.0f);
    const auto pt100 = modbus->integer(sat_address(PT100, 0, false));
    ASSERT_TRUE(pt100);
    EXPECT_NEAR(*pt100, 1000, 2);
    EXPECT_EQ(modbus->integer(sat_address(PT100, -1, false)), 0);
}

TEST_F(WholeDevice, ConverterInputReachesItsRegistersTreatedAndRescaled) {
    struct Step {
        const char* conv;
        int input;
        int counts;
        Expect expect;
    };
    const std::vector<Step> steps = {
        // Slot A, ±10 V: 0..10 V as 0..1000.
        {"0x21",
         0,
         3548,
         {"slot A ch1 7.5 V", local_address(0, 0, true), true, scaled(0, volts_10v(3548)), 0.05}},
        // Input 1 feeds channel 4 (5 on the page), which passes unscaled.
        {"0x21",
         1,
         1548,
         {"slot A ch5 -2.5 V", local_address(0, 4, true), true, volts_10v(1548), 0.001}},
        // Slot B, ±2 V: input 2 feeds channel 1, -2..2 V as 4..20.
        {"0x22",
         2,
         2848,
         {"slot B ch2 0.8 V", local_address(1, 1, true), true, scaled(9, volts_2v(2848)), 0.005}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.expect.what);
        ASSERT_EQ(dev.control(std::string("conv input ") + s.conv + " " + std::to_string(s.input) +
                              " const " + std::to_string(s.counts)),
                  "ok\n");
        expect_arrives(*modbus, s.expect);
    }
    // The neighbours keep their inputs: slot B ch1 (input 0) at 0 V.
    const auto b1 = modbus->real(local_address(1, 0, true));
    ASSERT_TRUE(b1);
    EXPECT_NEAR(*b1, 0.0, 0.001);
}

TEST_F(WholeDevice, EventRegisterReadSwitchesTheRelayAfterItsDelayAndBackAfterItsTimer) {
    ASSERT_TRUE(time_until([&] { return outputs() == "00000000"; }, 5s)) << outputs();
    const int ch0 = sat_address(RELAY, 0, false);
    const int ch1 = sat_address(RELAY, 1, false);

    // Channel 1 without delay: on with one register, off with the next.
    ASSERT_TRUE(modbus->read_one(event_address(EV_ON)));
    auto took = time_until([&] { return outputs() == "01000000"; }, 5s);
    ASSERT_TRUE(took) << daemons->sat.output();
    std::printf("event register %d to relay channel 2 on: %.1f ms\n", EV_ON, 1000 * took->count());
    // The outputs as read back reach the relay's block.
    EXPECT_TRUE(time_until([&] { return modbus->integer(ch1) == 1; }, 5s));
    ASSERT_TRUE(modbus->read_one(event_address(EV_OFF)));
    ASSERT_TRUE(time_until([&] { return outputs() == "00000000"; }, 5s)) << outputs();

    // Channel 0: on 2 s after its event (whole seconds of the wall clock), off 3 s later.
    const auto raised = std::chrono::steady_clock::now();
    ASSERT_TRUE(modbus->read_one(event_address(EV_ON_DELAYED)));
    ASSERT_TRUE(time_until([&] { return outputs() == "10000000"; }, 5s)) << outputs();
    const auto on = std::chrono::steady_clock::now();
    // A relay channel is never rescaled, though linear.cfg enables it.
    EXPECT_TRUE(time_until([&] { return modbus->integer(ch0) == 1; }, 5s)) << *modbus->integer(ch0);
    ASSERT_TRUE(time_until([&] { return outputs() == "00000000"; }, 8s)) << outputs();
    const auto off = std::chrono::steady_clock::now();
    EXPECT_GT(on - raised, 900ms);
    EXPECT_GT(off - raised, 3900ms);
    std::printf("delayed channel on after %.2f s, off after %.2f s\n",
                std::chrono::duration<double>(on - raised).count(),
                std::chrono::duration<double>(off - raised).count());
    EXPECT_TRUE(time_until([&] { return modbus->integer(ch0) == 0; }, 5s));
    EXPECT_EQ(modbus->integer(sat_address(RELAY, -1, false)), 0);
}

}  // namespace
}  // namespace omu::e2e
