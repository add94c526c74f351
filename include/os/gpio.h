// RS-485 direction line (GPIO 82): the board's GPIO driver and the sysfs files.
#pragma once

#include <string>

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

int check_GPIO();
// Opens /dev/gpio and frees, requests and sets the direction of the line (output when flag is
// 0). The descriptor, or -1 after the driver's message on standard error: a failing driver
// stops nothing, the bus goes on without the line driven.
int init_GPIO_X(int knum, int flag);
void set_gpio_state(int fd, int knum, int state);
void release_gpio(int fd);
void init_old_gpio(int knum);
void set_old_gpio(int knum, int value);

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

// Line 82 of the board.
class BoardLine final : public DirectionLine {
  public:
    BoardLine() = default;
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
    // A driver that failed once is not asked again: its message is printed once.
    bool driver_failed_ = false;
};

}  // namespace omu
