// libconfig files of the device, saved atomically.
#pragma once

#include <libconfig.h>

#include <string>

namespace omu {

// The largest configuration file read: the device's own are a few KiB; a larger one is refused
// before the parser builds it in memory.
inline constexpr long MAX_CONFIG_FILE_SIZE = 2L << 20;

class ConfigFile {
  public:
    ConfigFile() { config_init(&cfg_); }
    ~ConfigFile() { config_destroy(&cfg_); }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    config_t* get() { return &cfg_; }
    const config_t* get() const { return &cfg_; }
    config_setting_t* root() { return config_root_setting(&cfg_); }
    // Parses the file; false when it is missing, not a regular file, larger than
    // MAX_CONFIG_FILE_SIZE or not valid.
    bool read(const std::string& path);
    // Replaces the file whole and atomically (see write_file_atomic).
    bool write(const std::string& path);

  private:
    config_t cfg_{};
};

}  // namespace omu
