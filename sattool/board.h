// The console's seams on the device: standard input, the daemon as a process and the bus it
// hands over, the acquisition image, the tar program and the signals.
#pragma once

#include "console.h"
#include "gpio.h"
#include "os/fd.h"
#include "os/serial_port.h"
#include "shared_memory.h"

namespace omu::sattool {

class StdinKeyboard final : public Keyboard {
  public:
    std::optional<std::string> read(std::size_t max) override;
};

// /dev/ttyS0 as the console has it: opened and configured only while the console holds the
// bus, so that its settings never reach the line under a running daemon. Closed, it sends and
// receives nothing.
class BusPort final : public os::SerialLink {
  public:
    // Whether the port can be opened at all, checked at start without configuring it.
    static bool check();
    bool open();
    void close() { port_.reset(); }

    void flush() override;
    void set_mark_parity() override;
    void set_space_parity() override;
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes) override;
    std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) override;

  private:
    std::optional<os::SerialPort> port_;
};

class BoardHost final : public Host {
  public:
    BoardHost(const SharedMemory& memory, BusPort& port, DirectionLine& line)
        : memory_(memory), port_(port), line_(line) {}

    std::optional<BusLine> take_bus() override;
    void release_bus() override;
    void start_daemon(bool pt100) override;
    bool daemon_holds_bus() override;
    void memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) override;
    void sleep_interval(std::int64_t seconds, long nanoseconds) override;
    int run_tar(const std::vector<std::string>& args) override;
    void install_interrupt_handler() override;

  private:
    const SharedMemory& memory_;
    BusPort& port_;
    DirectionLine& line_;
    os::Fd bus_lock_;
};

// SIGINT (until an entry takes the interrupt key), SIGHUP and SIGTERM end the console: the
// handler only records the signal, and a read or wait in progress returns at once.
void install_end_handlers();

}  // namespace omu::sattool
