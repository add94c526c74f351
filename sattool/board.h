// The console's seams on the device: standard input, the daemon as a process, the acquisition
// image, the tar program and the interrupt signal.
#pragma once

#include "console.h"
#include "shared_memory.h"

namespace omu::sattool {

class StdinKeyboard final : public Keyboard {
  public:
    std::optional<std::string> read(std::size_t max) override;
};

class BoardHost final : public Host {
  public:
    explicit BoardHost(const SharedMemory& memory) : memory_(memory) {}

    void kill_daemon() override;
    void start_daemon(bool pt100) override;
    void memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) override;
    void sleep_interval(std::int64_t seconds, long nanoseconds) override;
    int run_tar(const std::vector<std::string>& args) override;
    void install_interrupt_handler() override;

  private:
    const SharedMemory& memory_;
};

}  // namespace omu::sattool
