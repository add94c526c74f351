// /sys/class/gpio as the kernel shows it to the device: writing a number to export makes the
// line's direction and value files usable; every write to them is recorded.
//
// The files are FIFOs, so that each write is seen (a plain file would keep only the last one,
// and does not truncate like a sysfs attribute). The kernel exports synchronously: the device
// writes the direction right after the export. Before the export, direction is a FIFO that
// nobody reads and that its owner may only write (mode 0200): the device's "is it exported"
// check (opening it for reading) fails, and a write blocks in open() until the export has
// been taken in. The device's programs run without the capability to override file modes, as
// a device program would see the kernel's refusal. Value files refuse every open before the
// export (mode 0000), as the missing file of the kernel would.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "hardware.h"

namespace omu::vhw {

namespace {

os::Fd open_fifo(const std::string& path) {
    os::Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open " + path);
    return fd;
}

void make_fifo(const std::string& path, mode_t mode) {
    if (::mkfifo(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot make " + path);
}

std::string take(int fd) {
    std::string text;
    std::array<char, 256> buf{};
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0;)
        text.append(buf.data(), static_cast<std::size_t>(n));
    return text;
}

// Whitespace-separated words; the device writes one word per open, with or without a newline,
// and FIFO reads may join several writes.
std::vector<std::string> words(const std::string& text, bool digits_apart) {
    std::vector<std::string> out;
    std::string w;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else if (digits_apart) {
            out.emplace_back(1, c);
        } else {
            w += c;
            if (w == "out" || w == "in" || w == "high" || w == "low") {
                out.push_back(w);
                w.clear();
            }
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

}  // namespace

SysfsGpio::SysfsGpio(Hardware& hw) : hw_(hw) {
    gchar* sys = umockdev_testbed_get_sys_dir(hw.testbed);
    dir_ = std::string(sys) + "/class/gpio";
    g_free(sys);
    std::filesystem::create_directories(dir_ + "/gpio82");
    make_fifo(dir_ + "/export", 0200);
    make_fifo(dir_ + "/unexport", 0200);
    make_fifo(dir_ + "/gpio82/direction", 0200);
    make_fifo(dir_ + "/gpio82/value", 0000);
    export_ = open_fifo(dir_ + "/export");
    unexport_ = open_fifo(dir_ + "/unexport");
    std::array<int, 2> p{};
    if (::pipe2(p.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    stop_r_.reset(p[0]);
    stop_w_.reset(p[1]);
    thread_ = std::thread([this] { follow(); });
}

SysfsGpio::~SysfsGpio() {
    const char c = 0;
    [[maybe_unused]] const ssize_t w = ::write(stop_w_.get(), &c, 1);
    thread_.join();
}

void SysfsGpio::exported(int number) {
    if (number != 82 || is_exported_) return;
    // The direction reader last: a direction write waiting in open() goes on at once, and
    // everything must be usable by then.
    value_ = open_fifo(dir_ + "/gpio82/value");
    ::chmod((dir_ + "/gpio82/value").c_str(), 0644);
    ::chmod((dir_ + "/gpio82/direction").c_str(), 0644);
    direction_ = open_fifo(dir_ + "/gpio82/direction");
    is_exported_ = true;
}

void SysfsGpio::drain() {
    for (const auto& w : words(take(export_.get()), false)) {
        hw_.sysfs_log.add("export " + w);
        exported(std::atoi(w.c_str()));
    }
    for (const auto& w : words(take(unexport_.get()), false)) hw_.sysfs_log.add("unexport " + w);
    for (const auto& w : words(take(direction_.get()), false)) hw_.sysfs_log.add("direction " + w);
    for (const auto& w : words(take(value_.get()), true)) {
        hw_.sysfs_log.add("value " + w);
        if (w == "0" || w == "1") hw_.line_level(w == "1");
    }
}

void SysfsGpio::follow() {
    for (;;) {
        std::array<pollfd, 5> fds{{{stop_r_.get(), POLLIN, 0},
                                   {export_.get(), POLLIN, 0},
                                   {unexport_.get(), POLLIN, 0},
                                   {-1, POLLIN, 0},
                                   {-1, POLLIN, 0}}};
        {
            std::lock_guard lock(hw_.m);
            fds[3].fd = direction_.get();
            fds[4].fd = value_.get();
        }
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        std::lock_guard lock(hw_.m);
        drain();
    }
}

}  // namespace omu::vhw
