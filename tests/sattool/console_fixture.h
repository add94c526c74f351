// The service console on fakes: typed keys, the bus with fake satellites, a host that records
// what the console did to the daemon, and the settings files in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "entries.h"
#include "fakes.h"
#include "temp_dir.h"

namespace omu::test {

class FakeHost;

// The keys typed, as one byte stream. The byte 0x03 is the interrupt key: when the reader
// reaches it, SIGINT's handler runs as the terminal's line discipline would raise it: intHandler
// once the host installed it (the read goes on), endHandler before (the read returns).
class FakeKeyboard final : public sattool::Keyboard {
  public:
    std::optional<std::string> read(std::size_t max) override;
    std::string keys;
    std::size_t pos = 0;
    const FakeHost* host = nullptr;
};

// What the console did to the device beside the bus, in order: "take" (the daemon stopped, the
// bus taken), "busy" (the bus held by another program), "release", "start", "start --PT100",
// "handler", "sleep S N", "tar ARGS...".
class FakeHost final : public sattool::Host {
  public:
    explicit FakeHost(FakeClock& clock) : clock_(clock) {}

    std::optional<sattool::BusLine> take_bus() override;
    void release_bus() override;
    void start_daemon(bool pt100) override;
    bool daemon_holds_bus() override { return daemon_running; }
    void memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) override;
    void sleep_interval(std::int64_t seconds, long nanoseconds) override;
    int run_tar(const std::vector<std::string>& args) override;
    void install_interrupt_handler() override;

    // Sets a channel's value in the image (integer layout, high byte first).
    void set_value(int s, int ch, int value);

    std::vector<std::string> events;
    std::array<std::uint8_t, IMAGE_SIZE> image{};
    // Runs before each copy of the image (a daemon that changes what it shows).
    std::function<void(std::array<std::uint8_t, IMAGE_SIZE>&)> on_refresh;
    int refreshes = 0;
    int tar_status = 0;
    bool daemon_running = true;
    bool daemon_pt100 = false;
    bool interrupt_installed = false;
    bool bus_held_elsewhere = false;  // another program holds the one-master lock
    bool holds_bus = false;           // the console holds it
    sattool::BusLine line;            // what the property file says
    // Runs when the console takes the bus (another writer changes a file meanwhile).
    std::function<void()> on_take;

  private:
    FakeClock& clock_;
};

// What the code prints on standard output while it lives (the console prints with stdio).
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string text();

  private:
    int saved_;
    std::FILE* file_;
};

// What a satellite received, without the data: command, command value, exchange counter.
struct Sent {
    int cmd;
    int cmdv;
    int ec;
    bool operator==(const Sent&) const = default;
};
std::vector<Sent> sent(const std::vector<MasterRequest>& requests);

// An answer's payload from its first bytes (the rest 0).
sat::Payload payload(std::initializer_list<int> bytes);

// A console on the fakes. sat.omu (2576 zero bytes), sat_user.omu (2576) and sat_f_r.omu (221)
// lie in the scratch directory.
struct ConsoleFixture : testing::Test, FakeBus {
    ConsoleFixture();

    // The settings files' bytes.
    std::vector<std::uint8_t> sat_omu() const { return dir.read_bytes("sat.omu"); }
    void write_sat_omu(const sat::SatOmuBytes& bytes) const;
    sat::SatOmuBytes sat_omu_bytes() const;

    // Runs the whole console (start-up questions, menu passes) on the keys; its output.
    std::string run_console(std::string typed, sattool::Options options = {});
    // Loads the working copy and tables as a menu pass does, then runs one entry on the keys;
    // its output (the closing prompt of the menu is not part of it).
    std::string run_entry(int choice, std::string typed, sattool::Options options = {});

    TempDir dir;
    FakeKeyboard keys;
    FakeHost host{clock};
    sattool::Paths paths;
    std::unique_ptr<sattool::Console> console;
    std::optional<int> status;                // run_console: the exit status
    std::optional<sattool::Closing> closing;  // run_entry: how the entry ended
    bool ended_by_input = false;              // run_entry: an end of input ended it
    std::optional<int> exit_status;           // run_entry: the console's own end
};

}  // namespace omu::test
