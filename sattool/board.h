// The console's seams on the device: standard input, the daemon as a process and the bus it
// hands over, the acquisition image, the tar program and the signals.
#pragma once

#include "console.h"
#include "gpio.h"
#include "os/fd.h"
#include "shared_memory.h"

namespace omu::sattool {

class StdinKeyboard final : public Keyboard {
  public:
    std::optional<std::string> read(std::size_t max) override;
};

class BoardHost final : public Host {
  public:
    BoardHost(const SharedMemory& memory, DirectionLine& line) : memory_(memory), line_(line) {}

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
    DirectionLine& line_;
    os::Fd bus_lock_;
};

// SIGINT (until an entry takes the interrupt key), SIGHUP and SIGTERM end the console: the
// handler only records the signal, and a read or wait in progress returns at once.
void install_end_handlers();

}  // namespace omu::sattool
