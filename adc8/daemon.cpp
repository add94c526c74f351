#include "adc8/daemon.h"

#include <locale.h>
#include <time.h>

#include <cstdio>
#include <utility>

#include "os/cli.h"
#include "os/file_lock.h"
#include "os/files.h"

namespace omu::adc8 {

DaemonOptions parse_options(int argc, char** argv) {
    DaemonOptions options;
    if (argc == 2 && cli::has_option(argv[1], "--debug")) {
        options.debug = true;
        std::printf("\nadc8.out\nVersion:1.1.f.3 debug printf mode");
    }
    return options;
}

std::string date_line(std::chrono::system_clock::time_point when) {
    // The date command's default format; the C locale whatever the environment says.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const time_t t = std::chrono::system_clock::to_time_t(when);
    tm local{};
    ::localtime_r(&t, &local);
    constexpr const char* format = "%a %b %e %H:%M:%S %Z %Y\n";
    char text[64];
    // Without memory for a locale object the programs' own locale is the C locale too.
    const std::size_t n = c_locale != locale_t{}
                              ? ::strftime_l(text, sizeof text, format, &local, c_locale)
                              : ::strftime(text, sizeof text, format, &local);
    return {text, n};
}

Daemon::Daemon(os::I2cBus& bus, os::Clock& clock, LocalImage& image, Treatment& treatment,
               std::array<std::uint8_t, local::SLOTS> modules_slaves, std::string error_log)
    : clock_(clock),
      image_(image),
      treatment_(treatment),
      modules_slaves_(modules_slaves),
      error_log_(std::move(error_log)),
      acquisition_(bus) {}

bool Daemon::enable_converters() {
    // The flag follows the last slot handled: a later slot's success clears an earlier failure.
    bool failed = false;
    for (const std::uint8_t id : modules_slaves_) {
        if (id == 0) continue;
        for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
            failed = acquisition_.enable_all_adc8_channels(id) != ACQUIRED;
            if (!failed) break;
            if (attempt < ATTEMPTS) clock_.sleep_us(RETRY_PAUSE_US);
        }
    }
    return !failed;
}

bool Daemon::read_converters() {
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (acquisition_.all_chan_refresh_omu(module_data_, refreshed_) == ACQUIRED) return true;
        if (attempt < ATTEMPTS) clock_.sleep_us(RETRY_PAUSE_US);
    }
    return false;
}

void Daemon::update_shared_memory() {
    if (treatment_.treath_data(module_data_, refreshed_) == 1)
        image_.write_local_area(module_data_);
}

void Daemon::keep_error_log() {
    if (failed_) unlogged_failure_ = clock_.wall();
    if (!unlogged_failure_) return;
    // A failure within the interval is written once it has passed, so the line still ends up
    // with the time of the latest one.
    const os::Clock::Monotonic now = clock_.monotonic();
    if (logged_at_ && now - *logged_at_ < ERROR_LOG_INTERVAL) return;
    (void)write_file_atomic(error_log_, date_line(*unlogged_failure_));
    logged_at_ = now;
    unlogged_failure_.reset();
}

void Daemon::run_once() {
    clock_.sleep_us(CYCLE_PAUSE_US);
    if (++counter_ == REENABLE_AT + 1) counter_ = 0;
    // A slot that no read of this cycle refreshes still holds its published cells: the treatment
    // skips it and the image keeps them, while the other slot is published.
    refreshed_ = {};
    image_.i_lock();
    failed_ = false;
    if (counter_ == REENABLE_AT) failed_ = !enable_converters();
    if (!failed_) failed_ = !read_converters();
    image_.i_release();
    // After a failure the next cycle enables the converters again.
    if (failed_) counter_ = COUNTER_AT_START;
    keep_error_log();
    update_shared_memory();
}

void Daemon::run() {
    for (;;) run_once();
}

// ---- On the board

class BoardDaemon::ImageArea final : public LocalImage {
  public:
    explicit ImageArea(const SharedMemory& memory) : memory_(memory) {}
    void i_lock() override { memory_.i_lock(); }
    void i_release() override { memory_.i_release(); }
    void write_local_area(std::span<const std::uint8_t, LOCAL_AREA_SIZE> module_data) override {
        memory_.write_local_area(module_data);
    }

  private:
    const SharedMemory& memory_;
};

BoardDaemon::BoardDaemon(DaemonOptions options) : options_(options) {}
BoardDaemon::~BoardDaemon() = default;

std::optional<cli::StartFailure> BoardDaemon::start() {
    const bool debug = options_.debug;
    const bool float_enabled = is_float_enabled() != 0;
    // Without a table the ranges it serves are not corrected.
    (void)local::read_calibration_vg(calibration_.vg);
    (void)local::read_calibration_vp(calibration_.vp);
    (void)local::read_calibration_cc(calibration_.cc);

    if (memory_.locate_memory() == 1)
        std::puts("Memory located..");
    else if (memory_.create_memory() == 1)
        std::puts("Memory created..");
    else
        return cli::StartFailure{"Memory error", 0};
    image_ = std::make_unique<ImageArea>(memory_);

    {
        // The merge of a pending header replaces adc8.omu from what it read of both files;
        // adc8_bk.omu shares the lock of adc8.omu with the pages that write either.
        const os::Fd lock = os::lock_settings_file(local::ADC8_OMU_PATH);
        if (!lock || local::read_settings(settings_, cli::stdout_report(), debug) != 1)
            return cli::StartFailure{"Configuration error", 0};
    }
    if (local::read_settings_fune_rotom(filter_, cli::stdout_report(), debug) != 1)
        return cli::StartFailure{"Read Fune and Rotomedia Configuration error", 0};
    if (settings_.modules_slaves[2] != 0)
        std::puts("Slot C has no converter: its channels are not treated");

    treatment_.emplace(settings_, filter_, calibration_, TreatmentOptions{float_enabled, debug});
    treatment_->clear();

    if (!bus_.open(os::I2C_DEVICE)) return cli::StartFailure{"Error on open", 1};
    daemon_.emplace(bus_, os::system_clock(), *image_, *treatment_, settings_.modules_slaves);
    return std::nullopt;
}

void BoardDaemon::run() {
    daemon_->run();
}

}  // namespace omu::adc8
