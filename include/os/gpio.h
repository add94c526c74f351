// RS-485 direction line (GPIO 82): the board's GPIO driver and the sysfs files.
#pragma once

#include <string>

#include "os/report.h"

namespace omu {

inline constexpr int GPIO_LINE = 82;
inline constexpr const char* GPIO_DEVICE = "/dev/gpio";
inline constexpr const char* SYSFS_GPIO = "/sys/class/gpio";

// Requests of the board's GPIO driver; the third ioctl argument is the GPIO number itself.
inline constexpr unsigned long GPIO_FREE = 0x4211;
inline constexpr unsigned long GPIO_REQUEST = 0x4210;
inline constexpr unsigned long GPIO_DIR_OUT = 0x420E;
inline constexpr unsigned long GPIO_DIR_IN = 0x420D;
inline constexpr unsigned long GPIO_SET = 0x420B;
inline constexpr unsigned long GPIO_CLEAR = 0x420C;

// Whether /dev/gpio opens: 0, or -1 after "open /dev/gpio failed: ..." on err.
int check_GPIO(os::Report& err);
// Opens /dev/gpio and frees, requests and sets the direction of the line (output when flag is
// 0). The descriptor, or -1 after the driver's message on err (the programs pass their standard
// error): a failing driver stops nothing, the bus goes on without the line driven.
int init_GPIO_X(int knum, int flag, os::Report& err);
void set_gpio_state(int fd, int knum, int state);
void release_gpio(int fd);
// The sysfs files; a file that cannot be written is told on out ("error gpio_export",
// "error gpio_direction", "error gpio_value") and the line is left as it is.
void init_old_gpio(int knum, os::Report& out);
void set_old_gpio(int knum, int value, os::Report& out);

// The direction line as the bus code drives it: through the driver descriptor kept open
// (fgpio) or through the sysfs value file.
class DirectionLine {
  public:
    virtual ~DirectionLine() = default;
    virtual void set_gpio_state(int state) = 0;
    virtual void set_old_gpio(int value) = 0;
    // Opening and releasing the driver line, and the sysfs set-up, as the line-case probe does.
    // false when the driver failed: the line is then not driven.
    virtual bool init_GPIO_X() = 0;
    virtual void release_gpio() = 0;
    virtual void init_old_gpio() = 0;
};

// Line 82 of the board. The sysfs texts go to out, the driver's to err.
class BoardLine final : public DirectionLine {
  public:
    BoardLine(os::Report& out, os::Report& err) : out_(out), err_(err) {}
    BoardLine(const BoardLine&) = delete;
    BoardLine& operator=(const BoardLine&) = delete;
    ~BoardLine() override;

    void set_gpio_state(int state) override;
    void set_old_gpio(int value) override;
    bool init_GPIO_X() override;
    void release_gpio() override;
    void init_old_gpio() override;

    int fgpio = -1;

  private:
    os::Report& out_;
    os::Report& err_;
    // A driver that failed once is not asked again: its message is printed once.
    bool driver_failed_ = false;
};

}  // namespace omu
