// Serial port seam for the satellite bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <termios.h>

#include "os/fd.h"
#include "os/report.h"

namespace omu::os {

class SerialLink {
  public:
    virtual ~SerialLink() = default;
    // Discards pending input and output.
    virtual void flush() = 0;
    // Ninth bit 1 (mark) or 0 (space) for the bytes written next. A port that cannot keep the
    // parity (a pty) is not an error.
    virtual void set_mark_parity() = 0;
    virtual void set_space_parity() = 0;
    // Writes all bytes; false when they could not all go out (the line never drained, or the
    // port failed). A failed send is not retried: its request simply gets no answer.
    [[nodiscard]] virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // Waits up to timeout_ms for input, then reads what is there (at most buf.size()).
    // Returns the number of bytes read, 0 when nothing arrived in time.
    virtual std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) = 0;
};

// termios speed code for bits per second; an unknown speed is told on report as the
// configuration message and falls back to 57600.
unsigned int speed_code(int bits_per_second, os::Report& report);

// How long SerialPort::write waits for a tty that does not drain. The longest frame (21 bytes)
// takes about 190 ms at the slowest speed of the table (1200 bit/s).
inline constexpr int WRITE_LIMIT_MS = 1000;

// The real port: /dev/ttyS0 (or another tty) in raw mode, non-blocking.
class SerialPort final : public SerialLink {
  public:
    // Opens and configures the port; std::nullopt, with errno set, when it cannot be opened.
    static std::optional<SerialPort> open(const std::string& device, unsigned int speed);

    void flush() override;
    void set_mark_parity() override;
    void set_space_parity() override;
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes) override;
    std::size_t read_some(std::span<std::uint8_t> buf, int timeout_ms) override;

    int fd() const { return fd_.get(); }

  private:
    SerialPort(Fd fd, unsigned int speed);
    void set_parity(bool mark);
    Fd fd_;
    // The settings as configured: a parity switch changes only the parity bits of these, so it
    // need not read the port's settings first.
    termios settings_{};
};

// What a bus program prints when its port does not open: "Open error on %s\n" with the system
// error text of errno (the programs pass their standard error).
void print_open_error(os::Report& err);

}  // namespace omu::os
