// libconfig files of the device, saved atomically.
#pragma once

#include <libconfig.h>

#include <string>

namespace omu {

class ConfigFile {
  public:
    ConfigFile() { config_init(&cfg_); }
    ~ConfigFile() { config_destroy(&cfg_); }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    config_t* get() { return &cfg_; }
    const config_t* get() const { return &cfg_; }
    config_setting_t* root() { return config_root_setting(&cfg_); }
    // Parses the file; false when it is missing, not a regular file or not valid.
    bool read(const std::string& path);
    // Replaces the file whole and atomically (see write_file_atomic).
    bool write(const std::string& path);

  private:
    config_t cfg_;
};

}  // namespace omu
