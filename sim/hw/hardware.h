// The simulated hardware of one virtual device, served from one process: a umockdev testbed
// whose handlers run on the testbed's worker thread, a thread that paces the satellites'
// answers onto the serial line, and one that follows the sysfs GPIO files.
#pragma once

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converters.h"
#include "os/fd.h"
#include "satellite_bus.h"

namespace omu::vhw {

class SysfsGpio;

// Seconds on the monotonic clock.
double now_s();

// A bounded text log (oldest entries dropped first): about 100 s of the busiest serial line and
// a few MB at most, so that the host stays at its size however long the device runs.
class Log {
  public:
    static constexpr std::size_t MAX_LINES = 50000;
    void add(std::string line);
    std::string text() const;
    void clear();

  private:
    std::deque<std::string> lines_;
};

struct Board {
    bool gpio_device = true;  // /dev/gpio exists (boards before version 4)
    bool switched = false;    // the transceiver follows line 82 (no autosensing)
};

// Everything the handlers share; one lock for all of it.
struct Hardware {
    std::mutex m;
    std::condition_variable wake;  // a frame arrived, an answer may be due
    bool stopping = false;
    sim::SatelliteBus bus;
    sim::Converters converters;
    Board board;
    Log wire;            // bytes as the device wrote them (with parity) and answers as sent
    Log gpio;            // /dev/gpio requests
    Log sysfs_log;       // writes to the sysfs GPIO files
    std::string levels;  // line 82 levels in order, from either interface ("1", "0"), the
                         // newest MAX_LEVELS
    static constexpr std::size_t MAX_LEVELS = 100000;
    UMockdevTestbed* testbed = nullptr;
    SysfsGpio* sysfs = nullptr;

    void line_level(bool high);  // with m held
    // Brings the line up to date (sysfs writes not yet taken in), with m held.
    void settle_line();
};

// Each piece registers its nodes in the testbed and its handlers; throws on failure.
class SerialLine {
  public:
    explicit SerialLine(Hardware& hw);
    ~SerialLine();

  private:
    void pace();
    Hardware& hw_;
    int master_ = -1;
    std::thread pacer_;
};

void attach_i2c(Hardware& hw);
void attach_gpio_driver(Hardware& hw);

class SysfsGpio {
  public:
    explicit SysfsGpio(Hardware& hw);
    ~SysfsGpio();
    // Takes in what was written so far (called with hw.m held, before the bus looks at the line).
    void drain();

  private:
    void follow();
    void exported(int number);
    Hardware& hw_;
    std::string dir_;
    os::Fd export_;
    os::Fd unexport_;
    os::Fd direction_;
    os::Fd value_;
    os::Fd stop_r_;
    os::Fd stop_w_;
    bool is_exported_ = false;
    std::thread thread_;
};

// The control channel: one text command per connection on a Unix socket.
class ControlServer {
  public:
    ControlServer(Hardware& hw, SysfsGpio& sysfs, const std::string& path);
    ~ControlServer();

  private:
    void serve();
    std::string handle(const std::string& line);
    Hardware& hw_;
    SysfsGpio& sysfs_;
    os::Fd listen_;
    os::Fd stop_r_;
    os::Fd stop_w_;
    std::thread thread_;
};

}  // namespace omu::vhw
