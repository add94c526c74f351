// Integration-test harness: virtual devices (sandboxed installed programs, simulated hardware)
// for GoogleTest. Every wait has a time-out; everything a Device started stops with it.
//
//   omu::harness::Device dev(DeviceOptions().with_hardware().with_scenario("..."));
//   auto sat = dev.start({"/home/omu/sat.out"});
//   ASSERT_TRUE(sat.wait_for_output("Memory", 5s));
//   auto image = dev.read_shm(5680, 2000);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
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

// One HTTP/1.0 GET to 127.0.0.1:port in the device's network, read to the server's close;
// std::nullopt when the exchange broke or an answer took longer than timeout.
struct HttpReply {
    std::string status;                         // the status line
    std::map<std::string, std::string> header;  // names in lower case
    std::string body;
};
std::optional<HttpReply> http_get(const Device& dev, std::uint16_t port, const std::string& target,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The satellite panel's numeric fields of a page (name -> value), and the token list of the fields
// name_0 .. name_(n-1) as the page sends them back ("v0?v1?...").
std::map<std::string, int> hidden_fields(const std::string& page);
std::string tokens(const std::map<std::string, int>& fields, const std::string& name, int n);

// True when the build can simulate the hardware (native builds with umockdev); tests that need
// it are built only then, so this is for tests that adapt.
bool hardware_available();

}  // namespace omu::harness
