#include "os/gpio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/text_format.h"

namespace omu {

namespace {

std::string sysfs_path(int knum, const char* leaf) {
    return std::string(SYSFS_GPIO) + "/gpio" + std::to_string(knum) + "/" + leaf;
}

bool write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

int gpio_failed(int fd, const char* name, int knum, int ret, os::Report& err) {
    std::string text;
    appendf(text, "ioctl(%s) on knum=%d ret=%d err: %s\n", name, knum, ret, std::strerror(errno));
    err.write(text);
    ::close(fd);
    return -1;
}

int open_driver(os::Report& err) {
    const int fd = ::open(GPIO_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) err.write(std::string("open /dev/gpio failed: ") + std::strerror(errno) + "\n");
    return fd;
}

}  // namespace

int check_GPIO(os::Report& err) {
    const int fd = open_driver(err);
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

int init_GPIO_X(int knum, int flag, os::Report& err) {
    const int fd = open_driver(err);
    if (fd < 0) return -1;
    int ret = ::ioctl(fd, GPIO_FREE, knum);
    if (ret < 0) return gpio_failed(fd, "GPIO_FREE", knum, ret, err);
    ret = ::ioctl(fd, GPIO_REQUEST, knum);
    if (ret < 0) return gpio_failed(fd, "GPIO_REQUEST", knum, ret, err);
    ret = ::ioctl(fd, flag == 0 ? GPIO_DIR_OUT : GPIO_DIR_IN, knum);
    if (ret < 0) return gpio_failed(fd, "GPIO_DIR_OUT", knum, ret, err);
    return fd;
}

void set_gpio_state(int fd, int knum, int state) {
    ::ioctl(fd, state == 1 ? GPIO_SET : GPIO_CLEAR, knum);
}

void release_gpio(int fd) {
    if (fd >= 0) ::close(fd);
}

void init_old_gpio(int knum, os::Report& out) {
    if (FILE* f = std::fopen(sysfs_path(knum, "direction").c_str(), "r")) {
        std::fclose(f);
    } else if (!write_text(std::string(SYSFS_GPIO) + "/export", std::to_string(knum))) {
        out.line("error gpio_export");
    }
    if (!write_text(sysfs_path(knum, "direction"), "out")) out.line("error gpio_direction");
}

void set_old_gpio(int knum, int value, os::Report& out) {
    if (!write_text(sysfs_path(knum, "value"), std::to_string(value))) out.line("error gpio_value");
}

BoardLine::~BoardLine() {
    release_gpio();
}

void BoardLine::set_gpio_state(int state) {
    if (fgpio >= 0) omu::set_gpio_state(fgpio, GPIO_LINE, state);
}
void BoardLine::set_old_gpio(int value) {
    omu::set_old_gpio(GPIO_LINE, value, out_);
}
bool BoardLine::init_GPIO_X() {
    release_gpio();
    if (driver_failed_) return false;
    fgpio = omu::init_GPIO_X(GPIO_LINE, 0, err_);
    driver_failed_ = fgpio < 0;
    return !driver_failed_;
}
void BoardLine::release_gpio() {
    omu::release_gpio(fgpio);
    fgpio = -1;
}
void BoardLine::init_old_gpio() {
    omu::init_old_gpio(GPIO_LINE, out_);
}

}  // namespace omu
