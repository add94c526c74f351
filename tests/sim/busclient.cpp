// Test-only client of the satellite bus: calls the common library's bus functions with the real
// serial port, GPIO line and clock, and prints what they return.
//   busclient [--as A] [--ge G] [--line] [--repeat N] REQUEST ARGS...
//     read ADDR CMD CMDV EC            sat_read_values
//     adc ADDR                         sat_read_adc_values (EC 1)
//     single ADDR CMD CMDV EC          sat_set_single_values
//     rele ADDR CMD CMDV EC [B0..B15]  sat_rele_send_and_read (no bytes: no data)
//     probe INDEX AUTOSENSING GE       check_dport_communication
//   --as, --ge: autosensing and gpio_exist of the requests (default 1 and 0); --line opens
//   line 82 through /dev/gpio first; --repeat times N requests and prints the round trips.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/cli.h"
#include "os/clock.h"
#include "os/gpio.h"
#include "os/serial_port.h"
#include "sat/bus.h"

namespace {

std::uint8_t byte_arg(const std::vector<std::string>& a, std::size_t i) {
    return static_cast<std::uint8_t>(i < a.size() ? std::atoi(a[i].c_str()) : 0);
}

void print_payload(int result, const omu::sat::Payload& p) {
    std::printf("result %d\npayload", result);
    for (const auto b : p) std::printf(" %02x", b);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int as = 1;
    int ge = 0;
    int repeat = 0;
    bool line = false;
    std::vector<std::string> a;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "--as" && i + 1 < argc)
            as = std::atoi(argv[++i]);
        else if (w == "--ge" && i + 1 < argc)
            ge = std::atoi(argv[++i]);
        else if (w == "--repeat" && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (w == "--line")
            line = true;
        else
            a.push_back(w);
    }
    if (a.empty()) {
        std::fputs("usage: busclient [--as A] [--ge G] [--line] [--repeat N] REQUEST ARGS...\n",
                   stderr);
        return 2;
    }
    auto port = omu::os::SerialPort::open(
        omu::sat::BUS_DEVICE, omu::os::speed_code(omu::sat::BUS_SPEED, omu::cli::stdout_report()));
    if (!port) {
        omu::os::print_open_error(omu::cli::stderr_report());
        return 1;
    }
    omu::BoardLine board_line(omu::cli::stdout_report(), omu::cli::stderr_report());
    if (line) board_line.init_GPIO_X();
    omu::sat::Bus bus{*port, omu::os::speed_code(omu::sat::BUS_SPEED, omu::cli::stdout_report()),
                      omu::os::system_clock(), board_line, omu::cli::stdout_report()};
    const std::string& req = a[0];
    omu::sat::Payload out{};
    out.fill(0xEE);  // shows whether a failing request touched the buffer
    const auto once = [&]() -> int {
        if (req == "read")
            return omu::sat::sat_read_values(bus, byte_arg(a, 1), byte_arg(a, 2), byte_arg(a, 3),
                                             byte_arg(a, 4), out, as, ge);
        if (req == "adc") return omu::sat::sat_read_adc_values(bus, byte_arg(a, 1), 1, out, as, ge);
        if (req == "single")
            return omu::sat::sat_set_single_values(bus, byte_arg(a, 1), byte_arg(a, 2),
                                                   byte_arg(a, 3), byte_arg(a, 4), out, as, ge);
        if (req == "rele") {
            omu::sat::Data data{};
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = byte_arg(a, 5 + i);
            return omu::sat::sat_rele_send_and_read(bus, byte_arg(a, 1), byte_arg(a, 2),
                                                    byte_arg(a, 3), byte_arg(a, 4),
                                                    a.size() > 5 ? &data : nullptr, out, as, ge);
        }
        return -100;
    };
    if (req == "probe") {
        int autosensing = std::atoi(a.size() > 2 ? a[2].c_str() : "0");
        const int r =
            omu::sat::check_dport_communication(bus, std::atoi(a[1].c_str()), &autosensing,
                                                std::atoi(a.size() > 3 ? a[3].c_str() : "0"));
        std::printf("result %d\nautosensing %d\n", r, autosensing);
        return 0;
    }
    if (repeat > 0) {
        std::vector<double> us;
        for (int i = 0; i < repeat; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            if (once() != omu::sat::OK) continue;
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(us.begin(), us.end());
        if (us.empty()) return 1;
        std::printf("ok %zu of %d\nround trip us min %.0f median %.0f max %.0f\n", us.size(),
                    repeat, us.front(), us[us.size() / 2], us.back());
        return 0;
    }
    const int r = once();
    if (r == -100) {
        std::fprintf(stderr, "busclient: unknown request %s\n", req.c_str());
        return 2;
    }
    print_payload(r, out);
    return 0;
}
