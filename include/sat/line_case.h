// The board's line case: the property file sat_gpio.prop (whether the RS-485 direction line
// exists and whether the transceiver senses the direction itself), found out once from the
// board version in core.cfg and the GPIO driver.
#pragma once

#include <string>

#include "os/report.h"

namespace omu {

inline constexpr const char* SAT_GPIO_PROP = "/home/omu/sat_gpio.prop";
inline constexpr const char* CORE_CFG = "/home/omu/core.cfg";

// What a reading of the line case reports beyond the file's errors and the lines of core.cfg.
struct LineCaseTexts {
    // A missing key as "sat_gpio.prop GPIO_EXIST error" (or AUTOSENSING) instead of
    // "sat_gpio.prop read error".
    bool name_missing_key = false;
    // The steps of finding the case out: "leggo ver", the version errors, the file generated.
    bool steps = false;
};

int genera_sat_gpio_file(int gpio_exist, int autosensing, const std::string& path = SAT_GPIO_PROP);
void update_sat_gpio_file(int gpio_exist, int autosensing, os::Report& report,
                          const std::string& path = SAT_GPIO_PROP);
int read_sat_gpio_file(int* gpio_exist, int* autosensing, os::Report& report, LineCaseTexts texts,
                       const std::string& path = SAT_GPIO_PROP);
// Reports the file's lines as it reads them.
int read_omu_version(int* major, os::Report& report, const std::string& path = CORE_CFG);
// A missing file is made from the board version and whether /dev/gpio opens (the driver's
// failure told on driver_errors).
int check_gpio_file_exist(int* gpio_exist, int* autosensing, os::Report& report,
                          os::Report& driver_errors, LineCaseTexts texts,
                          const std::string& prop_path = SAT_GPIO_PROP,
                          const std::string& core_path = CORE_CFG);

}  // namespace omu
