// Fakes of the hardware seams for unit tests of the bus logic.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "os/cli.h"
#include "os/clock.h"
#include "os/gpio.h"
#include "os/serial_port.h"
#include "sat/bus.h"

namespace omu::test {

// Time moves only when the code sleeps or waits for input. The wall clock runs with the
// monotonic one until a step (NTP, the time set by hand) set with step_wall.
class FakeClock final : public os::Clock {
  public:
    Monotonic monotonic() override { return Monotonic(since_epoch<Monotonic::duration>(t)); }
    Wall wall() override {
        return Wall(since_epoch<Wall::duration>(WALL_AT_START + t + (t >= step_at_ ? step_s_ : 0)));
    }
    // Ahead of the monotonic clock by the time the board spent suspended.
    Boot boottime() override { return Boot(since_epoch<Boot::duration>(t + suspended_s)); }
    void sleep_us(unsigned int us) override {
        t += us / 1e6;
        slept_us += us;
    }
    // From monotonic time `at` on, the wall clock reads `by` seconds more (negative: back).
    void step_wall(double at, double by) {
        step_at_ = at;
        step_s_ = by;
    }
    double t = 1000.0;  // monotonic seconds
    double suspended_s = 0;
    unsigned long long slept_us = 0;

  private:
    static constexpr double WALL_AT_START = 1.7e9;
    template <class D>
    static D since_epoch(double seconds) {
        return std::chrono::round<D>(std::chrono::duration<double>(seconds));
    }
    double step_at_ = 1e300;
    double step_s_ = 0;
};

// A byte that went out, with the parity it was sent with.
struct WireByte {
    std::uint8_t value;
    bool mark;
    bool operator==(const WireByte&) const = default;
};

// A master request as the satellites receive it.
struct MasterRequest {
    std::uint8_t address = 0;
    std::uint8_t cmd = 0;
    std::uint8_t cmdv = 0;
    std::uint8_t ec = 0;
    std::vector<std::uint8_t> data;  // the 16 data bytes, or none
};

// The bus as seen from the device: what it wrote and what comes back. answer() builds the
// chunks the line delivers after each complete request.
class FakeSerial final : public os::SerialLink {
  public:
    explicit FakeSerial(FakeClock& clock) : clock_(clock) {}

    void flush() override {
        ++flushes;
        reply_.clear();
        arriving_.clear();
    }
    void set_mark_parity() override { mark_ = true; }
    void set_space_parity() override { mark_ = false; }
    bool write(std::span<const std::uint8_t> bytes) override;
    std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) override;

    // Each request gets the next reply: a list of chunks, each arriving a delay after the one
    // before, the first a delay after the device starts listening. A read takes every chunk
    // that has arrived (as many bytes as fit); a chunk without bytes wakes a waiting reader up
    // with nothing (a signal interrupting the wait).
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        double delay_s = 0.001;
    };
    std::deque<std::vector<Chunk>> replies;
    // Answers the requests that find replies empty; unset, they go unanswered.
    std::function<std::vector<Chunk>(const MasterRequest&)> respond;
    std::vector<WireByte> wire;
    int flushes = 0;
    int writes = 0;
    int reads = 0;       // reads that delivered bytes
    bool stuck = false;  // the line never drains: every write fails and nothing goes out

  private:
    MasterRequest last_request() const;

    struct Arrival {
        std::vector<std::uint8_t> bytes;
        double at_s;  // monotonic time of arrival
    };
    FakeClock& clock_;
    bool mark_ = false;
    std::vector<Chunk> reply_;      // until the device listens
    std::deque<Arrival> arriving_;  // once it does
};

// Levels driven on line 82, in order, with the path used.
class FakeLine final : public DirectionLine {
  public:
    void set_gpio_state(int state) override { events.push_back("dev:" + std::to_string(state)); }
    void set_old_gpio(int value) override { events.push_back("sysfs:" + std::to_string(value)); }
    bool init_GPIO_X() override {
        events.emplace_back(driver_ok ? "dev:open" : "dev:failed");
        return driver_ok;
    }
    void release_gpio() override { events.emplace_back("dev:close"); }
    void init_old_gpio() override { events.emplace_back("sysfs:init"); }
    std::vector<std::string> events;
    bool driver_ok = true;  // false: /dev/gpio cannot be opened
};

// The daemon's bus on the fakes, at 57600 bit/s: the base of the bus tests' fixtures.
struct FakeBus {
    FakeClock clock;
    FakeSerial serial{clock};
    FakeLine line;
    sat::Bus bus{serial, B57600, clock, line, cli::stdout_report()};
};

// A satellite at one address answering by command: the payload of (cmd, cmdv) from pages, zeros
// for any other request. It logs what it received; silent(n, request) picks the requests, by
// their number n from 0, that it leaves unanswered (holes, a module that stops on one page).
// It answers through the port's respond hook, so a port has one at a time.
class FakeSatellite {
  public:
    FakeSatellite(FakeSerial& serial, std::uint8_t address);
    FakeSatellite(const FakeSatellite&) = delete;
    FakeSatellite& operator=(const FakeSatellite&) = delete;
    ~FakeSatellite();

    std::map<std::pair<std::uint8_t, std::uint8_t>, sat::Payload> pages;
    std::function<bool(std::size_t n, const MasterRequest&)> silent;
    std::vector<MasterRequest> requests;
    double answer_delay_s = 0.005;

  private:
    FakeSerial& serial_;
    std::uint8_t address_;
};

// A valid 23-byte answer of the satellite at address for a request with exchange counter ec.
std::vector<std::uint8_t> slave_answer(std::uint8_t address, std::uint8_t code, std::uint8_t ec,
                                       std::span<const std::uint8_t> payload = {});

}  // namespace omu::test
