// omu-vhw: the simulated hardware of one virtual device. Runs inside the device's sandbox; the
// device's programs reach it through the umockdev preload (UMOCKDEV_DIR, printed when ready).
//   omu-vhw --scenario FILE --control SOCKET
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/config_file.h"
#include "hardware.h"

namespace omu::vhw {

// The I2C bus arms a CLOCK_MONOTONIC timer with absolute times computed from this value, so
// another clock here would misplace its completions.
double now_s() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Log::add(std::string line) {
    if (lines_.size() == MAX_LINES) lines_.pop_front();
    // Spare capacity would be paid for in up to MAX_LINES stored lines.
    line.shrink_to_fit();
    lines_.push_back(std::move(line));
}

std::string Log::text() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
}

void Log::clear() {
    lines_.clear();
}

// At 100000 characters the oldest 50000 go before the new one is added, leaving 50001; the next
// cut comes 50000 calls later.
void Hardware::line_level(bool high) {
    // Dropped in halves, so that the copying stays rare.
    if (levels.size() >= MAX_LEVELS) levels.erase(0, MAX_LEVELS / 2);
    levels += high ? '1' : '0';
    bus.set_line_level(high, now_s());
}

void Hardware::settle_line() {
    // Null until main has built the follower, and again during shutdown.
    if (sysfs != nullptr) sysfs->drain();
}

namespace {

// Scenario: satellites (the satellite simulator's list), converters (the converter
// simulator's list), board { gpio_device = true; transceiver = "autosensing" | "switched"; },
// seed.
bool load(Hardware& hw, const std::string& path) {
    ConfigFile cfg;
    if (!cfg.read(path)) {
        std::fprintf(stderr, "omu-vhw: %s line %d: %s\n", path.c_str(),
                     config_error_line(cfg.get()), config_error_text(cfg.get()));
        return false;
    }
    // The lookup leaves this value alone when the setting is absent, so such a scenario runs with
    // seed 1.
    int seed = 1;
    config_setting_lookup_int(cfg.root(), "seed", &seed);
    std::string error;
    auto bus = sim::SatelliteBus::load(config_setting_get_member(cfg.root(), "satellites"),
                                       static_cast<std::uint64_t>(seed), error);
    if (!bus) {
        std::fprintf(stderr, "omu-vhw: satellites: %s\n", error.c_str());
        return false;
    }
    auto conv = sim::Converters::load(config_setting_get_member(cfg.root(), "converters"),
                                      static_cast<std::uint64_t>(seed), error);
    if (!conv) {
        std::fprintf(stderr, "omu-vhw: converters: %s\n", error.c_str());
        return false;
    }
    // Moved in only once both lists have loaded, so an error in either leaves hw untouched.
    hw.bus = std::move(*bus);
    hw.converters = std::move(*conv);
    if (const config_setting_t* board = config_setting_get_member(cfg.root(), "board")) {
        int gpio = 1;
        if (config_setting_lookup_bool(board, "gpio_device", &gpio) == CONFIG_TRUE)
            hw.board.gpio_device = gpio != 0;
        const char* t = nullptr;
        if (config_setting_lookup_string(board, "transceiver", &t) == CONFIG_TRUE) {
            if (std::strcmp(t, "switched") != 0 && std::strcmp(t, "autosensing") != 0) {
                std::fprintf(stderr, "omu-vhw: board.transceiver: switched or autosensing\n");
                return false;
            }
            hw.board.switched = std::strcmp(t, "switched") == 0;
        }
    }
    // Outside the board block, so that a scenario without one still hands the default,
    // autosensing, to the bus.
    hw.bus.set_switched_line(hw.board.switched);
    return true;
}

}  // namespace

}  // namespace omu::vhw

int main(int argc, char** argv) {
    using namespace omu::vhw;
    std::string scenario;
    std::string control;
    // Options are taken in pairs: an unknown one is skipped with its value, and a last one without
    // a value is ignored, which leads to the usage text if it was required.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--scenario")
            scenario = argv[i + 1];
        else if (opt == "--control")
            control = argv[i + 1];
    }
    if (scenario.empty() || control.empty()) {
        std::fputs("usage: omu-vhw --scenario FILE --control SOCKET\n", stderr);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    // Blocked before any thread is started, because threads inherit the mask: a stop signal then
    // stays pending for sigwait below instead of ending the process without running the
    // destructors.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A control client that closes before its answer is written then causes a failed write, not
    // the end of the process.
    signal(SIGPIPE, SIG_IGN);

    Hardware hw;
    if (!load(hw, scenario)) return 1;
    try {
        hw.testbed = umockdev_testbed_new();
        SerialLine serial(hw);
        attach_i2c(hw);
        if (hw.board.gpio_device) attach_gpio_driver(hw);
        SysfsGpio sysfs(hw);
        {
            // The handlers attached above may already be running, and settle_line reads this
            // pointer under the same lock.
            std::lock_guard lock(hw.m);
            hw.sysfs = &sysfs;
        }
        ControlServer server(hw, sysfs, control);
        gchar* root = umockdev_testbed_get_root_dir(hw.testbed);
        // Printed once the control socket listens, and flushed so that a reader on a pipe sees it
        // at once.
        std::printf("ready UMOCKDEV_DIR=%s\n", root);
        std::fflush(stdout);
        g_free(root);
        int sig = 0;
        sigwait(&stop, &sig);
        // Declared last, so it is released first: the destructors that follow join threads which
        // may still need m. Clearing the pointer keeps settle_line from reaching the follower once
        // it is destroyed.
        std::lock_guard lock(hw.m);
        hw.sysfs = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "omu-vhw: %s\n", e.what());
        return 1;
    }
    return 0;
}
