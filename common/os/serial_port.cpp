#include "os/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace omu::os {

unsigned int speed_code(int bits_per_second, os::Report& report) {
    switch (bits_per_second) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            report.line("\nConfiguration error, using default baudrate: 57600");
            return B57600;
    }
}

std::optional<SerialPort> SerialPort::open(const std::string& device, unsigned int speed) {
    Fd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return SerialPort(std::move(fd), speed);
}

void print_open_error(os::Report& err) {
    err.write(std::string("Open error on ") + std::strerror(errno) + "\n");
}

SerialPort::SerialPort(Fd fd, unsigned int speed) : fd_(std::move(fd)) {
    termios& tio = settings_;
    ::tcgetattr(fd_.get(), &tio);  // read, not restored
    std::memset(&tio, 0, sizeof tio);
    tio.c_cflag = static_cast<tcflag_t>(speed) | CS8 | CREAD | CLOCAL;
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, static_cast<speed_t>(speed));
    ::cfsetospeed(&tio, static_cast<speed_t>(speed));
    ::tcsetattr(fd_.get(), TCSANOW, &tio);
    tio.c_cflag |= PARENB | CMSPAR;  // stick parity from the first switch on
}

void SerialPort::flush() {
    ::tcflush(fd_.get(), TCIOFLUSH);
}

void SerialPort::set_parity(bool mark) {
    if (mark)
        settings_.c_cflag |= PARODD;
    else
        settings_.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    // A port that cannot keep stick parity (a pty drops PARENB) refuses the change; the frame
    // still goes out, so this is not an error.
    ::tcsetattr(fd_.get(), TCSANOW, &settings_);
}

void SerialPort::set_mark_parity() {
    set_parity(true);
}
void SerialPort::set_space_parity() {
    set_parity(false);
}

bool SerialPort::write(std::span<const std::uint8_t> bytes) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(WRITE_LIMIT_MS);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (!(w < 0 && errno == EAGAIN)) return false;
        // The output buffer is full: wait for room, but not past the limit (a line that is held
        // busy, or a port whose other end stopped reading, never drains).
        const auto left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero()) return false;
        pollfd p{fd_.get(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    return true;
}

std::size_t SerialPort::read_some(std::span<std::uint8_t> buf, int timeout_ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r <= 0) return 0;
    if (!(p.revents & POLLIN)) {
        // Hung-up line: nothing will arrive, so wait the time out instead of spinning.
        ::poll(nullptr, 0, timeout_ms < 0 ? 0 : timeout_ms);
        return 0;
    }
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace omu::os
