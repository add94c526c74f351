// Fakes of the hardware seams for unit tests of the bus logic.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gpio.h"
#include "os/clock.h"
#include "os/serial_port.h"

namespace omu::test {

// Time moves only when the code sleeps or waits for input.
class FakeClock final : public os::Clock {
  public:
    double now() override { return t; }
    void sleep_us(unsigned int us) override {
        t += us / 1e6;
        slept_us += us;
    }
    double t = 1000.0;
    unsigned long long slept_us = 0;
};

// A byte that went out, with the parity it was sent with.
struct WireByte {
    std::uint8_t value;
    bool mark;
    bool operator==(const WireByte&) const = default;
};

// The bus as seen from the device: what it wrote and what comes back. answer() builds the
// chunks the line delivers after each complete request.
class FakeSerial final : public os::SerialLink {
  public:
    explicit FakeSerial(FakeClock& clock) : clock_(clock) {}

    void flush() override {
        ++flushes;
        pending_.clear();
    }
    void set_mark_parity() override { mark_ = true; }
    void set_space_parity() override { mark_ = false; }
    void write(std::span<const std::uint8_t> bytes) override;
    std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) override;

    // Each request gets the next reply: a list of chunks, each arriving after a delay.
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        double delay_s = 0.001;
    };
    std::deque<std::vector<Chunk>> replies;
    std::vector<WireByte> wire;
    int flushes = 0;

  private:
    FakeClock& clock_;
    bool mark_ = false;
    std::deque<Chunk> pending_;
};

// Levels driven on line 82, in order, with the path used.
class FakeLine final : public DirectionLine {
  public:
    void set_gpio_state(int state) override { events.push_back("dev:" + std::to_string(state)); }
    void set_old_gpio(int value) override { events.push_back("sysfs:" + std::to_string(value)); }
    void init_GPIO_X() override { events.emplace_back("dev:open"); }
    void release_gpio() override { events.emplace_back("dev:close"); }
    void init_old_gpio() override { events.emplace_back("sysfs:init"); }
    std::vector<std::string> events;
};

// A valid 23-byte answer of the satellite at address for a request with exchange counter ec.
std::vector<std::uint8_t> slave_answer(std::uint8_t address, std::uint8_t code, std::uint8_t ec,
                                       std::span<const std::uint8_t> payload = {});

}  // namespace omu::test
