// The board's line case: the property file sat_gpio.prop (whether the RS-485 direction line
// exists and whether the transceiver senses the direction itself), found out once from the
// board version in core.cfg and the GPIO driver.
#pragma once

#include <string>

namespace omu {

inline constexpr const char* SAT_GPIO_PROP = "/home/omu/sat_gpio.prop";
inline constexpr const char* CORE_CFG = "/home/omu/core.cfg";

// Who is asking: the daemon and the satellite panel print different texts.
enum class Caller { daemon, panel };

int genera_sat_gpio_file(int gpio_exist, int autosensing, const std::string& path = SAT_GPIO_PROP);
void update_sat_gpio_file(int gpio_exist, int autosensing, const std::string& path = SAT_GPIO_PROP);
int read_sat_gpio_file(int* gpio_exist, int* autosensing, Caller caller,
                       const std::string& path = SAT_GPIO_PROP);
int read_omu_version(int* major, const std::string& path = CORE_CFG);
int check_gpio_file_exist(int* gpio_exist, int* autosensing, Caller caller,
                          const std::string& prop_path = SAT_GPIO_PROP,
                          const std::string& core_path = CORE_CFG);

}  // namespace omu
