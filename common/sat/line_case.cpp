#include "sat/line_case.h"

#include <cstdio>
#include <string>

#include "device/config_file.h"
#include "os/files.h"
#include "os/gpio.h"
#include "os/text_format.h"

namespace omu {

int genera_sat_gpio_file(int gpio_exist, int autosensing, const std::string& path) {
    ConfigFile cfg;
    config_setting_t* root = cfg.root();
    config_setting_set_string(config_setting_add(root, "VERSION", CONFIG_TYPE_STRING), "1.0");
    config_setting_t* comments = config_setting_add(root, "COMMENTS", CONFIG_TYPE_GROUP);
    static constexpr const char* cases[4][2] = {
        {"CASE_0_0", "GPIO do not exist, echo case"},
        {"CASE_0_1", "GPIO do not exist, autosensing case >= V4"},
        {"CASE_1_0", "GPIO exist, no autosensing case <= V3, max485"},
        {"CASE_1_1", "GPIO exist, autosensing case <= V3, max13487"},
    };
    for (const auto& c : cases)
        config_setting_set_string(config_setting_add(comments, c[0], CONFIG_TYPE_STRING), c[1]);
    config_setting_set_int(config_setting_add(root, "GPIO_EXIST", CONFIG_TYPE_INT), gpio_exist);
    config_setting_set_int(config_setting_add(root, "AUTOSENSING", CONFIG_TYPE_INT), autosensing);
    return cfg.write(path) ? 0 : -1;
}

void update_sat_gpio_file(int gpio_exist, int autosensing, os::Report& report,
                          const std::string& path) {
    ConfigFile cfg;
    if (!cfg.read(path)) {
        report.line("sat_gpio.prop config_read_file");
        return;
    }
    config_setting_t* ge = config_setting_get_member(cfg.root(), "GPIO_EXIST");
    if (ge == nullptr) {
        report.line("sat_gpio.prop config_setting_get_member(cfg_root,GPIO_EXIST)");
        return;
    }
    config_setting_t* as = config_setting_get_member(cfg.root(), "AUTOSENSING");
    if (as == nullptr) {
        report.line("sat_gpio.prop config_setting_get_member(cfg_root,AUTOSENSING)");
        return;
    }
    if (config_setting_set_int(ge, gpio_exist) != CONFIG_TRUE ||
        config_setting_set_int(as, autosensing) != CONFIG_TRUE) {
        report.line("sat_gpio.prop update error");
        return;
    }
    if (!cfg.write(path)) report.line("sat_gpio.prop config_write_file error");
}

int read_sat_gpio_file(int* gpio_exist, int* autosensing, os::Report& report, LineCaseTexts texts,
                       const std::string& path) {
    ConfigFile cfg;
    if (!cfg.read(path)) return -1;
    int result = 0;
    int value = 0;
    if (config_setting_lookup_int(cfg.root(), "GPIO_EXIST", &value) == CONFIG_TRUE) {
        *gpio_exist = value;
    } else {
        report.line(texts.name_missing_key ? "sat_gpio.prop GPIO_EXIST error"
                                           : "sat_gpio.prop read error");
        result = -3;
    }
    if (config_setting_lookup_int(cfg.root(), "AUTOSENSING", &value) == CONFIG_TRUE) {
        *autosensing = value;
    } else {
        report.line(texts.name_missing_key ? "sat_gpio.prop AUTOSENSING error"
                                           : "sat_gpio.prop read error");
        result = -3;
    }
    return result;
}

int read_omu_version(int* major, os::Report& report, const std::string& path) {
    const File f = open_regular_stream(path);
    if (!f) return -1;
    constexpr int max_lines = 8;
    constexpr std::size_t max_len = 255;
    std::string lines[max_lines];
    int line = 0;
    bool open_line = false;
    for (int c; (c = std::fgetc(f.get())) != EOF && line < max_lines;) {
        if (c == '\n') {
            report.line(lines[line]);
            ++line;
            open_line = false;
        } else if (c != '\r') {
            open_line = true;
            if (lines[line].size() < max_len) lines[line] += static_cast<char>(c);
        }
    }
    if (open_line && line < max_lines) report.line(lines[line]);

    const std::string& sixth = lines[5];
    if (sixth.empty() || (sixth[0] != 'v' && sixth[0] != 'V')) return -2;
    const std::string number = sixth.substr(
        1, sixth.find('.') == std::string::npos ? std::string::npos : sixth.find('.') - 1);
    *major = leading_int(number);
    return 0;
}

int check_gpio_file_exist(int* gpio_exist, int* autosensing, os::Report& report,
                          os::Report& driver_errors, LineCaseTexts texts,
                          const std::string& prop_path, const std::string& core_path) {
    const int read = read_sat_gpio_file(gpio_exist, autosensing, report, texts, prop_path);
    if (read != -1) return read;

    if (texts.steps) report.line("leggo ver");
    int major = 0;
    const int version = read_omu_version(&major, report, core_path);
    int ge = 0;
    int as = 0;
    if (version != 0) {
        if (texts.steps)
            report.line(version == -1 ? "Error, can not read Version file"
                                      : "Error, can not read Version number");
        if (check_GPIO(driver_errors) == 0) {
            ge = 1;
            as = -1;
        } else {
            as = -3;
        }
    } else if (major >= 4) {
        as = 1;
    } else if (check_GPIO(driver_errors) == 0) {
        ge = 1;
        as = -1;
    } else {
        as = -2;
    }
    const int result = genera_sat_gpio_file(ge, as, prop_path);
    *gpio_exist = ge;
    *autosensing = as;
    if (texts.steps) {
        std::string step;
        appendf(step, "genera_sat_gpio_file(%d, %d)\n", ge, as);
        report.write(step);
    }
    return result;
}

}  // namespace omu
