// Test-only client of /dev/i2c-0: the local ADC daemon's read of both converters (0x70 and 16
// bytes from each, four messages in one I2C_RDWR), repeated and timed.
//   i2cclient [--threads T] N     T threads (own descriptor each) doing N reads each
//   i2cclient --long LEN          one write of LEN bytes to 0x50, where no converter answers:
//                                 refused, after the wire time of the whole transfer
// Prints "min US median US total US" over every read of every thread, or "error ERRNO".
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The read's durations in µs, or the errno of the first failure.
int reads(int n, std::vector<double>& durations) {
    const int fd = ::open("/dev/i2c-0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    std::array<std::uint8_t, 1> cmd_a{0x70};
    std::array<std::uint8_t, 1> cmd_b{0x70};
    std::array<std::uint8_t, 16> a{};
    std::array<std::uint8_t, 16> b{};
    std::array<i2c_msg, 4> msgs{{{0x21, 0, 1, cmd_a.data()},
                                 {0x21, I2C_M_RD, 16, a.data()},
                                 {0x22, 0, 1, cmd_b.data()},
                                 {0x22, I2C_M_RD, 16, b.data()}}};
    i2c_rdwr_ioctl_data request{msgs.data(), msgs.size()};
    int error = 0;
    for (int i = 0; i < n && error == 0; ++i) {
        const auto t0 = Clock::now();
        if (::ioctl(fd, I2C_RDWR, &request) != static_cast<int>(msgs.size())) error = errno;
        durations.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(fd);
    return error;
}

}  // namespace

// The one long transfer of --long: its errno (EREMOTEIO expected) and its duration.
int long_transfer(int len) {
    const int fd = ::open("/dev/i2c-0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return 1;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(len));
    i2c_msg msg{0x50, 0, static_cast<__u16>(len), data.data()};
    i2c_rdwr_ioctl_data request{&msg, 1};
    const auto t0 = Clock::now();
    const int r = ::ioctl(fd, I2C_RDWR, &request);
    const int error = r < 0 ? errno : 0;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    ::close(fd);
    std::printf("error %d after %.0f us\n", error, us);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--long") == 0) {
        const int len = std::atoi(argv[2]);
        return len > 0 && len <= 65535 ? long_transfer(len) : 2;
    }
    int threads = 1;
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threads = std::atoi(argv[2]);
        arg = 3;
    }
    if (arg >= argc || threads < 1) {
        std::fputs("usage: i2cclient [--threads T] N\n", stderr);
        return 2;
    }
    const int n = std::atoi(argv[arg]);
    std::mutex m;
    std::vector<double> all;
    int error = 0;
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<double> d;
            const int e = reads(n, d);
            std::lock_guard lock(m);
            all.insert(all.end(), d.begin(), d.end());
            if (e != 0) error = e;
        });
    for (auto& t : pool) t.join();
    const double total_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (error != 0 || all.empty()) {
        std::printf("error %d\n", error);
        return 1;
    }
    std::ranges::sort(all);
    std::printf("min %.0f median %.0f total %.0f\n", all.front(), all[all.size() / 2], total_us);
    return 0;
}
