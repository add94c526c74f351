// Fuzzing the console: one byte stream is the state it starts from and the keys a technician
// types. Every prompt, every menu entry and every loop must end with the input, never crash,
// never index past the working copy or the image, and leave sat.omu whole.
//
// Input: 41 bytes of set-up, then the keys.
//   0..7    modes of satellite 1's channels (sat.omu record 0, bytes 9..16)
//   8..23   the image values of satellite 1's channels (high, low)
//   24..40  the payload every answer of satellite 1 carries
// The byte 0x03 among the keys is the interrupt key. Loops that read no key (the ID check, the
// communication tests) get the interrupt key five simulated seconds after they installed it.
#include <stdio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_functions.h"
#include "console.h"
#include "fakes.h"
#include "files.h"
#include "fuzz_work_dir.h"

namespace {

using namespace omu;
using namespace omu::sattool;

constexpr std::size_t SETUP = 41;  // 8 modes, 16 value bytes, 17 payload bytes

class Keys final : public Keyboard {
  public:
    std::optional<std::string> read(std::size_t max) override {
        std::string text;
        while (text.size() < max && pos < keys.size()) {
            const char c = static_cast<char>(keys[pos++]);
            if (c == '\x03') {
                if (interrupt_installed)
                    intHandler(SIGINT);
                else
                    endHandler(SIGINT);
                continue;
            }
            text.push_back(c);
            if (c == '\n') break;
        }
        if (text.empty()) return std::nullopt;
        return text;
    }
    std::vector<std::uint8_t> keys;
    std::size_t pos = 0;
    bool interrupt_installed = false;
};

// The interrupt key for the loops that wait on the bus only.
struct Interrupter {
    test::FakeClock& clock;
    double at = 1e300;
    void check() {
        if (clock.t >= at) {
            intHandler(SIGINT);
            at = 1e300;
        }
    }
};

class ConsoleClock final : public os::Clock {
  public:
    ConsoleClock(test::FakeClock& clock, Interrupter& interrupter)
        : clock_(clock), interrupter_(interrupter) {}
    Monotonic monotonic() override { return clock_.monotonic(); }
    Wall wall() override { return clock_.wall(); }
    void sleep_us(unsigned int us) override {
        clock_.sleep_us(us);
        interrupter_.check();
    }

  private:
    test::FakeClock& clock_;
    Interrupter& interrupter_;
};

class FuzzHost final : public Host {
  public:
    FuzzHost(test::FakeClock& clock, Interrupter& interrupter, Keys& keys)
        : clock_(clock), interrupter_(interrupter), keys_(keys) {}
    std::optional<BusLine> take_bus() override {
        // Now and then another program holds the bus.
        if (++takes_ % 7 == 0) return std::nullopt;
        held_ = true;
        return BusLine{};
    }
    void release_bus() override { held_ = false; }
    void start_daemon(bool) override {
        // Never a daemon started while the console holds the bus.
        if (held_) std::abort();
    }
    bool daemon_holds_bus() override { return takes_ % 3 != 0; }
    void memory_refresh(std::span<std::uint8_t, IMAGE_SIZE> data_array) override {
        std::ranges::copy(image, data_array.begin());
    }
    void sleep_interval(std::int64_t seconds, long nanoseconds) override {
        if (seconds < 0 || nanoseconds < 0 || nanoseconds >= 1000000000L) std::abort();
        clock_.t += static_cast<double>(std::min<std::int64_t>(seconds, 1000000)) +
                    static_cast<double>(nanoseconds) / 1e9;
        interrupter_.check();
    }
    int run_tar(const std::vector<std::string>& args) override {
        // Only the console's own directories and file names reach tar.
        for (const auto& a : args)
            if (a.find("..") != std::string::npos) std::abort();
        return 0;
    }
    void install_interrupt_handler() override {
        interrupter_.at = clock_.t + 5.0;
        keys_.interrupt_installed = true;
    }
    std::array<std::uint8_t, IMAGE_SIZE> image{};

  private:
    test::FakeClock& clock_;
    Interrupter& interrupter_;
    Keys& keys_;
    int takes_ = 0;
    bool held_ = false;
};

test::FuzzWorkDir& work_dir() {
    static test::FuzzWorkDir dir("fuzz_console");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The console's screen is not what is checked here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < SETUP) return 0;
    const std::string dir = work_dir().path();
    Paths paths;
    paths.sat_omu = dir + "/sat.omu";
    paths.sat_user_omu = dir + "/sat_user.omu";
    paths.sat_f_r_omu = dir + "/sat_f_r.omu";
    paths.sat_dir = dir + "/sat/";
    paths.download_dir = dir + "/download";

    sat::SatOmuBytes sat_omu{};
    auto rec = sat::sat_record(sat_omu, 0);
    rec.set_sat_id(1);
    rec.set_sat_type(sat::TYPE_AI);
    for (int ch = 0; ch < 8; ++ch) rec.set_sat_ch_mode(ch, data[ch]);
    if (!write_file_atomic(paths.sat_omu, sat_omu) ||
        !write_file_atomic(paths.sat_user_omu, std::vector<std::uint8_t>(sat::SAT_OMU_SIZE)) ||
        !write_file_atomic(paths.sat_f_r_omu, std::vector<std::uint8_t>(sat::SAT_F_R_SIZE)))
        std::abort();

    test::FakeBus fake;
    Interrupter interrupter{fake.clock};
    ConsoleClock clock(fake.clock, interrupter);
    Keys keys;
    FuzzHost host(fake.clock, interrupter, keys);
    for (int ch = 0; ch < 8; ++ch) {
        const std::size_t pos = sat_channel_offset(0, static_cast<std::size_t>(ch));
        host.image[pos] = data[8 + 2 * ch];
        host.image[pos + 1] = data[9 + 2 * ch];
    }
    test::FakeSatellite satellite(fake.serial, 1);
    satellite.answer_delay_s = 0.002;
    sat::Payload payload{};
    std::copy_n(data + 24, payload.size(), payload.begin());
    satellite.silent = [&](std::size_t, const test::MasterRequest& r) {
        satellite.pages[{r.cmd, r.cmdv}] = payload;
        // Keeps the log of a long session small.
        if (satellite.requests.size() > 64) satellite.requests.clear();
        return false;
    };

    keys.keys.assign(data + SETUP, data + size);
    keepRunning = 1;
    endSignal = 0;
    Console console(keys, fake.bus, host, clock, Options{}, paths);
    const int status = console.run();
    if (status != 0 && status != -1 && status != 128 + SIGINT) std::abort();
    // Whatever the session did, sat.omu is whole.
    sat::SatOmuBytes after{};
    if (sat::load_settings_file(paths.sat_omu, after) != sat::Load::ok) std::abort();
    return 0;
}
