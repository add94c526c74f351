// The satellite bus daemon: start-up on the board, the polling cycle over slots 0..8 and the
// status handling of each satellite.
//
// Daemon is the cycle on the seams (bus, satellite area of the image), driven by the unit tests
// with fakes; BoardDaemon wires it to the real port, line 82 and segments at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "device/shared_memory.h"
#include "os/cli.h"
#include "os/clock.h"
#include "os/gpio.h"
#include "os/serial_port.h"
#include "sat/bus.h"
#include "sat/settings.h"
#include "satd/relay.h"
#include "satd/relay_memory.h"
#include "satd/replacement.h"
#include "satd/treatment.h"

namespace omu::sat {

// The daemon serves the first nine slots; files and images have room for sixteen.
inline constexpr int POLLED_SLOTS = 9;
// Failed requests in a row through which a satellite keeps its status; the next one shows
// status 1. Its cells keep their last values throughout.
inline constexpr std::uint8_t FAILURES_KEPT = 5;

struct DaemonOptions {
    bool debug = false;          // debugenabled
    bool pt100_sattool = false;  // PT100_SATTOOL_MODE
};

// The single argument's options, matched by substring ("--debug", "--PT100"), with their lines.
DaemonOptions parse_options(int argc, char** argv);

// Status word of a satellite block.
enum SatStatus : int { RUNNING = 0, COMM_ERROR = 1, ACTIVITY_FAULT = 2, REPLACED_OTHER_TYPE = 3 };

// The status in native form: a native float when the satellite's float flag is set, otherwise
// the code in the least significant byte.
std::uint32_t native_status(int code, bool float_flag);

// The status words of an image just created: status 1, in its layout, for every installed
// satellite, so that none looks measured before it first answers.
PerSat<std::uint32_t> unmeasured_statuses(const Settings& st);

// The line case the bus requests are sent with (sat_gpio_exist, sat_autosensing).
struct LineCase {
    int gpio_exist = 0;
    int autosensing = 1;
};

// The acquisition image as the cycle uses it: the satellite area it rewrites after each request,
// the device temperature in the header, and the whole image as the daemon finds it at start.
class SatelliteArea {
  public:
    virtual ~SatelliteArea() = default;
    virtual void write(std::span<const std::uint32_t, SATS> status,
                       const ModuleData& module_data) = 0;
    virtual int temp() = 0;
    virtual void read(std::span<std::uint8_t, IMAGE_SIZE> image) = 0;
};

// How the daemon came to the acquisition image at its start.
enum class ImageStart { created, attached };

using FailureCounters = PerSat<std::uint8_t>;

// A slot is polled when its address byte is 1..16.
constexpr bool polled_address(std::uint8_t address) {
    return address >= 1 && address <= 16;
}

using RelayMemoryBytes = std::span<std::uint8_t, SAT_RELE_MEMORY_SIZE>;

class Daemon {
  public:
    // st must hold the loaded settings; the daemon keeps it current after a recall. The relay
    // memory is read with the bus's clock; without it the relay satellites are left alone and
    // show status 1. A slot that is installed but never polled (9..15) shows status 1.
    Daemon(Bus& bus, SatelliteArea& area, Settings& st,
           std::optional<RelayMemoryBytes> relay_memory, DaemonOptions options, LineCase line,
           SatFiles files = {});

    // The blocks the image holds at start, until each satellite answers: on an image made by
    // this start every installed satellite shows status 1; on one found, each block stays as
    // it is.
    void take_image(ImageStart how);

    // One acquisition of the analog or PT100 satellite in slot s at its bus address; always 255.
    int all_chan_refresh_pic(int s, std::uint8_t address);
    // The failure counter and the status of slot s after a request with this result.
    void gest_comunic_sat(int result, int s, const Payload& payload);
    // The treatment pass, then the whole satellite area into the image.
    void update_shared_memory();

    // Relay satellites' start-up: power-up states, the outputs from the relay memory and, with
    // event memory, the channels' event records.
    void relay_setup(bool event_memory);
    // One polling cycle over slots 0..8, with its pause.
    void run_once();
    [[noreturn]] void run();

    int configured() const { return configured_; }
    const SatData& sat_data() const { return sat_data_; }
    const FailureCounters& failures() const { return failures_; }
    // Null when the relay memory could not be had.
    const RelayMemory* relay_memory() const { return relay_memory_ ? &*relay_memory_ : nullptr; }

  private:
    // What one relay step works on: the output byte, the page-1 data (channel c at byte 2 c)
    // and the answer.
    struct RelayStep {
        std::uint8_t outputs = 0;
        Payload data{};
        Payload answer{};
        bool changed = false;
    };

    void set_status(int s, int code);
    void restart_check(int s);
    // Relay satellites of slots 0..8 and relay memory to drive them with.
    bool relay_driven(std::size_t s) const;
    // The relay satellite's step of the cycle; true when it made a bus request.
    bool relay_step(int s);
    void relay_setup_slot(int s, bool event_memory);
    void relay_channel(int s, std::size_t c, RelayStep& step);
    // A new occurrence of the slot's event record.
    bool relay_event(RelaySlot& slot, std::size_t record);
    // A relay page request with EC 1; data null: none sent.
    int relay_request(int s, std::uint8_t cmd, std::uint8_t cmdv, const Payload* data,
                      Payload& answer);

    Bus& bus_;
    SatelliteArea& area_;
    Settings& st_;
    DaemonOptions options_;
    LineCase line_;
    SatFiles files_;
    Treatment treatment_;
    int configured_ = 0;
    PerSat<std::uint32_t> sat_status_{};
    SatData sat_data_{};
    // The slot's raw values came from its last request: only these are treated.
    Measured measured_{};
    ModuleData module_data_{};
    FailureCounters failures_{};
    std::optional<RelayMemory> relay_memory_;
    // The restart check found the stored serial unreadable, and said so.
    PerSat<bool> serial_unreadable_{};
    std::array<RelaySlot, POLLED_SLOTS> relays_;
};

// The daemon on the board: the acquisition image, /dev/ttyS0, line 82, the relay and event
// memory.
class BoardDaemon {
  public:
    explicit BoardDaemon(DaemonOptions options);
    ~BoardDaemon();
    BoardDaemon(const BoardDaemon&) = delete;
    BoardDaemon& operator=(const BoardDaemon&) = delete;

    // The start-up after the command line, up to the first cycle: nothing, or why it ended (the
    // message of the step that failed and status 0; a port that cannot be opened has printed its
    // error and gives status 1).
    std::optional<cli::StartFailure> start();
    [[noreturn]] void run();

  private:
    class ImageArea;
    LineCase set_up_line();

    DaemonOptions options_;
    SharedMemory memory_{SemWay::initsem, cli::sysv_failures()};
    Settings settings_;
    std::optional<os::SerialPort> port_;
    BoardLine line_{cli::stdout_report(), cli::stderr_report()};
    std::unique_ptr<ImageArea> area_;
    std::optional<Bus> bus_;
    std::optional<Daemon> daemon_;
};

}  // namespace omu::sat
