// Integration-test harness: virtual devices (sandboxed installed programs, simulated hardware)
// for GoogleTest. Every wait has a time-out; everything a Device started stops with it.
//
//   omu::harness::Device dev(DeviceOptions().with_hardware().with_scenario("..."));
//   auto sat = dev.start({"/home/omu/sat.out"});
//   ASSERT_TRUE(sat.wait_for_output("Memory", 5s));
//   auto image = dev.read_shm(5680, 2000);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vdev/device.h"

namespace omu::harness {

using vdev::Device;
using vdev::DeviceOptions;
using vdev::Process;
using vdev::RunResult;
using vdev::StartOptions;
using vdev::wait_until;
using namespace std::chrono_literals;

// The control channel's answer lines (the simulator logs, one entry a line).
std::vector<std::string> lines(const std::string& text);

// A frame the simulated satellites received: its first three bytes and the log line with its
// note ("rx 03:M 0E:S 32:S ... # hole").
struct SatFrame {
    int address;
    int cmd;                          // -1 when the frame ended after its address
    int cmdv;                         // -1 when the frame had no third byte
    std::vector<std::uint8_t> bytes;  // every byte of the frame, as logged
    std::string line;
};
// The received frames of a satellite log ("sat log", "sat log take"), oldest first.
std::vector<SatFrame> sat_frames(const std::string& log);

// True when the build can simulate the hardware (native builds with umockdev); tests that need
// it are built only then, so this is for tests that adapt.
bool hardware_available();

}  // namespace omu::harness
