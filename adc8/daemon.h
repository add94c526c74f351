// The local ADC daemon: start-up on the board and the acquisition cycle over the two converters.
//
// Daemon is the cycle on the seams (I2C bus, clock, local area of the image), driven by the unit
// tests with fakes; BoardDaemon wires it to /dev/i2c-0 and the segments at start-up.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "adc8/acquisition.h"
#include "adc8/treatment.h"
#include "device/shared_memory.h"
#include "local/settings.h"
#include "os/cli.h"
#include "os/clock.h"
#include "os/i2c_bus.h"

namespace omu::adc8 {

// The time of the latest read failure, one line as the date command prints it.
inline constexpr const char* ADC8_ERROR_PATH = "/home/omu/adc8_error";
// The error log is rewritten at most this often: a converter failing on every cycle would wear
// out the flash, and the line has one-second resolution anyway.
inline constexpr std::chrono::seconds ERROR_LOG_INTERVAL{1};

inline constexpr unsigned int CYCLE_PAUSE_US = 500;
inline constexpr unsigned int RETRY_PAUSE_US = 30;
inline constexpr int ATTEMPTS = 5;
// The converters are enabled again in the cycle where the counter reaches REENABLE_AT: the first
// one after start, once every REENABLE_AT + 1 cycles, and the one after a read failure.
inline constexpr int REENABLE_AT = 500000;
inline constexpr int COUNTER_AT_START = REENABLE_AT - 1;

struct DaemonOptions {
    bool debug = false;  // b_debug_print
};

// The single argument, matched by substring: "--debug" prints its line and turns the debug prints
// on; anything else runs silently.
DaemonOptions parse_options(int argc, char** argv);

// A date and time as the date command prints it in the C locale, with the line feed:
// "Tue Mar  3 14:05:09 UTC 2026\n".
std::string date_line(std::chrono::system_clock::time_point when);

// The acquisition image as the cycle uses it.
class LocalImage {
  public:
    virtual ~LocalImage() = default;
    // The acquisition-cycle semaphore (key 100), held for the bus work of a cycle.
    virtual void i_lock() = 0;
    virtual void i_release() = 0;
    // The 96 bytes into the local slot area, under the image semaphore (key 75).
    virtual void write_local_area(std::span<const std::uint8_t, LOCAL_AREA_SIZE> module_data) = 0;
};

class Daemon {
  public:
    // modules_slaves: the slots' hardware ids. The treatment must be cleared already.
    Daemon(os::I2cBus& bus, os::Clock& clock, LocalImage& image, Treatment& treatment,
           std::array<std::uint8_t, local::SLOTS> modules_slaves,
           std::string error_log = ADC8_ERROR_PATH);

    // The treatment of the slots refreshed in this cycle, then, when it succeeded, module_data
    // into the image.
    void update_shared_memory();
    // One cycle: the pause, the bus work under the acquisition-cycle lock, the publication.
    void run_once();
    [[noreturn]] void run();

    int counter() const { return counter_; }
    // The failure flag of the last cycle.
    bool failed() const { return failed_; }
    const ModuleData& module_data() const { return module_data_; }
    // The slots that a read of the last cycle refreshed.
    const local::SlotFlags& refreshed() const { return refreshed_; }

  private:
    bool enable_converters();
    bool read_converters();
    void keep_error_log();

    os::Clock& clock_;
    LocalImage& image_;
    Treatment& treatment_;
    std::array<std::uint8_t, local::SLOTS> modules_slaves_;
    std::string error_log_;
    Acquisition acquisition_;
    ModuleData module_data_{};
    local::SlotFlags refreshed_{};
    int counter_ = COUNTER_AT_START;
    bool failed_ = false;
    // The latest failure not yet in the error log, and when the log was last written.
    std::optional<os::Clock::Wall> unlogged_failure_;
    std::optional<os::Clock::Monotonic> logged_at_;
};

// The daemon on the board: the acquisition image, the settings files and /dev/i2c-0.
class BoardDaemon {
  public:
    explicit BoardDaemon(DaemonOptions options);
    ~BoardDaemon();
    BoardDaemon(const BoardDaemon&) = delete;
    BoardDaemon& operator=(const BoardDaemon&) = delete;

    // The start-up after the command line, up to the first cycle: nothing, or why it ended.
    std::optional<cli::StartFailure> start();
    [[noreturn]] void run();

  private:
    class ImageArea;

    DaemonOptions options_;
    SharedMemory memory_{SemWay::create_or_get, cli::sysv_failures()};
    local::Settings settings_;
    local::FilterSettings filter_;
    local::Calibration calibration_;
    os::I2cDevice bus_;
    std::unique_ptr<ImageArea> image_;
    std::optional<Treatment> treatment_;
    std::optional<Daemon> daemon_;
};

}  // namespace omu::adc8
