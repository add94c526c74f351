#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/text_format.h"
#include "sat/bus.h"
#include "sat/protocol.h"

namespace omu::sat {

std::uint8_t calc_CRC(std::span<const std::uint8_t> buf, std::uint8_t length, std::uint8_t skip) {
    std::uint8_t crc = 0;
    const std::size_t n = std::min<std::size_t>(length, buf.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i != skip) crc ^= buf[i];
    }
    return crc;
}

namespace {

// 0 for a code outside the table.
double bits_per_second(unsigned int speed_code) {
    switch (speed_code) {
        case B150:
            return 150;
        case B200:
            return 200;
        case B300:
            return 300;
        case B600:
            return 600;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

constexpr double DEFAULT_BITS_PER_SECOND = 38400;

// The time chars characters take on the line, without calc_usleep's margin.
int wire_time_us(unsigned int speed_code, int chars) {
    double speed = bits_per_second(speed_code);
    if (speed == 0) speed = DEFAULT_BITS_PER_SECOND;
    return static_cast<int>(std::ceil(BITS_PER_CHAR * chars * 1000000.0 / speed));
}

}  // namespace

int calc_usleep(unsigned int speed_code, int bits, int chars, os::Report* report) {
    double speed = bits_per_second(speed_code);
    if (speed == 0) {
        if (report != nullptr) report->line("\nConfiguration error, using default baudrate: 38400");
        speed = DEFAULT_BITS_PER_SECOND;
    }
    const int u = static_cast<int>((1.0 / speed) * bits * chars * 1000000.0);
    return static_cast<int>(u + u * 0.1);
}

std::size_t build_master_pdu(std::span<std::uint8_t, MASTER_PDU_DATA_SIZE> out,
                             std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                             const std::uint8_t* data, std::uint8_t ec) {
    out[0] = address;
    out[1] = cmd;
    out[2] = cmdv;
    out[3] = 0;
    out[4] = ec;
    std::size_t size = MASTER_PDU_SIZE;
    if (data != nullptr) {
        std::copy_n(data, DATA_SIZE, out.begin() + MASTER_PDU_SIZE);
        size = MASTER_PDU_DATA_SIZE;
    }
    out[3] = calc_CRC(out, static_cast<std::uint8_t>(size), 3);
    return size;
}

bool slave_pdu_valid(std::span<const std::uint8_t, SLAVE_PDU_SIZE> pdu, std::uint8_t address,
                     std::uint8_t ec) {
    return pdu[0] == 0xFF && pdu[1] == 0xFF && pdu[2] == address &&
           pdu[21] == calc_CRC(pdu, SLAVE_PDU_SIZE, 21) && pdu[22] == calc_ECnext(ec);
}

LineSetUp ready_line(DirectionLine& line, int gpio_exist, int autosensing) {
    if (gpio_exist == 1) {
        if (line.init_GPIO_X() && (autosensing == 0 || autosensing == 1)) {
            line.set_gpio_state(autosensing);
            return LineSetUp::driver_level;
        }
    } else if (gpio_exist == 0 && autosensing == 0) {
        line.init_old_gpio();
        line.set_old_gpio(0);
        return LineSetUp::sysfs_low;
    }
    return LineSetUp::untouched;
}

void serial_8M1_on(Bus& bus) {
    bus.port.set_mark_parity();
}
void serial_8S1_on(Bus& bus) {
    bus.port.set_space_parity();
}

namespace {

// Line 82 around a request: only a transceiver without autosensing is switched.
bool line_switched(int autosensing, int gpio_exist) {
    return (autosensing & 0xFF) == 0 && ((gpio_exist & 0xFF) == 1 || (gpio_exist & 0xFF) == 0);
}

void drive_line(Bus& bus, int autosensing, int gpio_exist, int level) {
    if (!line_switched(autosensing, gpio_exist)) return;
    if ((gpio_exist & 0xFF) == 1)
        bus.line.set_gpio_state(level);
    else
        bus.line.set_old_gpio(level);
}

// The master PDU up to its last byte: the wait after it is the caller's.
void put_frame(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
               const std::uint8_t* data, std::uint8_t ec, int autosensing, int gpio_exist) {
    std::array<std::uint8_t, MASTER_PDU_DATA_SIZE> pdu{};
    bus.port.flush();
    const std::size_t size = build_master_pdu(pdu, address, cmd, cmdv, data, ec);
    drive_line(bus, autosensing, gpio_exist, 1);
    serial_8M1_on(bus);
    const bool address_sent = bus.port.write(std::span(pdu).first(1));
    bus.clock.sleep_us(
        static_cast<unsigned>(calc_usleep(bus.speed, BITS_PER_CHAR, 1, &bus.report)));
    serial_8S1_on(bus);
    // After a failed address byte the rest would only wait for the stuck line once more; the
    // request then gets no answer, as with a silent satellite.
    if (address_sent) (void)bus.port.write(std::span(pdu).subspan(1, size - 1));
}

// The wait after the frame (four characters even when the data bytes went out too) and the
// driver off at its end; returns where the answer's time-out may count from. Where the line is
// not switched nothing happens at the end of the wait, so with listen_through it is spent
// listening: the device then sleeps once until the answer comes instead of twice, and the
// time-out still counts from the wait's end.
os::Clock::Monotonic end_frame(Bus& bus, int autosensing, int gpio_exist, bool listen_through) {
    const std::chrono::microseconds wait(calc_usleep(bus.speed, BITS_PER_CHAR, 4, &bus.report));
    if (listen_through && !line_switched(autosensing, gpio_exist))
        return bus.clock.monotonic() + wait;
    bus.clock.sleep_us(static_cast<unsigned>(wait.count()));
    drive_line(bus, autosensing, gpio_exist, 0);
    return bus.clock.monotonic();
}

// The answer, its time-out counted from `listen_from` (which may lie ahead: the frame's wait
// spent listening) until the first byte and from each byte received after that.
int collect_answer(Bus& bus, std::uint8_t address, std::uint8_t ec,
                   std::span<std::uint8_t, SLAVE_PDU_SIZE> buff_read, int timeout_ms,
                   os::Clock::Monotonic listen_from) {
    std::ranges::fill(buff_read, std::uint8_t{0});
    std::size_t n = 0;
    // On the monotonic clock: a step of the wall clock must neither stretch nor cut the wait.
    const auto timeout = std::chrono::milliseconds(timeout_ms);
    auto last_data = listen_from;
    while (n < SLAVE_PDU_SIZE) {
        // Wait in the kernel until the time-out, counted from the last byte received, runs out.
        const auto left = last_data + timeout - bus.clock.monotonic();
        if (left <= os::Clock::Monotonic::duration::zero()) {
            bus.port.flush();
            return NO_ANSWER;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
        const std::size_t got =
            bus.port.read_some(buff_read.subspan(n), static_cast<int>(wait.count()));
        if (got > 0) {
            n += got;
            last_data = bus.clock.monotonic();
            if (n < SLAVE_PDU_SIZE) {
                // The rest is on its way one character at a time: let it arrive instead of
                // waking up for every few bytes. Without a margin, since a late byte costs one
                // more read but a margin delays every answer; within half the time-out, so that
                // the wait in the kernel still decides when a satellite that stopped has none.
                const int rest_us = wire_time_us(bus.speed, static_cast<int>(SLAVE_PDU_SIZE - n));
                bus.clock.sleep_us(static_cast<unsigned>(std::min(rest_us, timeout_ms * 500)));
            }
        }
    }
    if (slave_pdu_valid(buff_read, address, ec)) {
        bus.port.flush();
        return OK;
    }
    std::string dump = "PDU Slave SCARTATO\n";
    for (std::size_t i = 0; i < n; ++i) appendf(dump, "buff_read[%zu]:%d\n", i, buff_read[i]);
    appendf(dump, "CRC_calcolato:%d EC_calcolato:%d\n\n", calc_CRC(buff_read, SLAVE_PDU_SIZE, 21),
            calc_ECnext(ec));
    bus.report.write(dump);
    bus.port.flush();
    return REJECTED;
}

}  // namespace

int send_pdu_master(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                    std::uint8_t has_data, const std::uint8_t* data, std::uint8_t ec,
                    int autosensing, int gpio_exist) {
    put_frame(bus, address, cmd, cmdv, has_data ? data : nullptr, ec, autosensing, gpio_exist);
    (void)end_frame(bus, autosensing, gpio_exist, false);
    return 0;
}

int read_pdu_slave(Bus& bus, std::uint8_t address, std::uint8_t ec,
                   std::span<std::uint8_t, SLAVE_PDU_SIZE> buff_read, int timeout_ms) {
    return collect_answer(bus, address, ec, buff_read, timeout_ms, bus.clock.monotonic());
}

namespace {

struct Request {
    std::uint8_t address;
    std::uint8_t cmd;
    std::uint8_t cmdv;
    std::uint8_t ec;
    const std::uint8_t* data;
    int timeout_ms;
};

// One exchange: frame out, answer in, NACK rule, payload copy on success only.
int exchange(Bus& bus, const Request& r, Payload* out, int autosensing, int gpio_exist) {
    SlavePdu pdu{};
    put_frame(bus, r.address, r.cmd, r.cmdv, r.data, r.ec, autosensing, gpio_exist);
    const auto listen_from = end_frame(bus, autosensing, gpio_exist, true);
    int result = collect_answer(bus, r.address, r.ec, pdu, r.timeout_ms, listen_from);
    if (result == OK && pdu[3] == NACK) result = NACKED;
    if (result == OK && out != nullptr)
        std::copy_n(pdu.begin() + PAYLOAD_OFFSET, PAYLOAD_SIZE, out->begin());
    return result;
}

// The two failure texts: "sat read:%d errore:%d\n" (daemon's command 1) or "sat:%d errore:%d\n".
void report(Bus& bus, int result, std::uint8_t address, bool read_text) {
    std::string text;
    if (result == NACKED)
        appendf(text, "sat:%d NACK\n", address);
    else if (result != OK && read_text)
        appendf(text, "sat read:%d errore:%d\n", address, result);
    else if (result != OK)
        appendf(text, "sat:%d errore:%d\n", address, result);
    if (!text.empty()) bus.report.write(text);
}

}  // namespace

int sat_read_adc_values(Bus& bus, std::uint8_t address, std::uint8_t ec, Payload& out,
                        int autosensing, int gpio_exist) {
    const int result =
        exchange(bus, {address, Cmd::adc_values_read, 0, ec, nullptr, bus.adc_timeout_ms}, &out,
                 autosensing, gpio_exist);
    report(bus, result, address, bus.adc_read_text);
    return result;
}

int sat_read_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                    std::uint8_t ec, Payload& out, int autosensing, int gpio_exist) {
    return exchange(bus, {address, cmd, cmdv, ec, nullptr, READ_TIMEOUT_MS}, &out, autosensing,
                    gpio_exist);
}

int sat_set_single_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                          std::uint8_t ec, Payload& out, int autosensing, int gpio_exist) {
    const int result = exchange(bus, {address, cmd, cmdv, ec, nullptr, WRITE_TIMEOUT_MS}, &out,
                                autosensing, gpio_exist);
    report(bus, result, address, false);
    return result;
}

int sat_rele_send_and_read(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                           std::uint8_t ec, const Data* data, Payload& out, int autosensing,
                           int gpio_exist) {
    return exchange(bus, {address, cmd, cmdv, ec, data ? data->data() : nullptr, READ_TIMEOUT_MS},
                    &out, autosensing, gpio_exist);
}

int sat_set_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                   std::uint8_t ec, const Data& data, int autosensing, int gpio_exist) {
    const int result = exchange(bus, {address, cmd, cmdv, ec, data.data(), WRITE_TIMEOUT_MS},
                                nullptr, autosensing, gpio_exist);
    report(bus, result, address, false);
    return result;
}

int sat_set_cal_values(Bus& bus, std::uint8_t address, std::uint8_t cmdv, std::uint8_t ec,
                       const Data& data, int autosensing, int gpio_exist) {
    return sat_set_values(bus, address, Cmd::calibration_write, cmdv, ec, data, autosensing,
                          gpio_exist);
}

int sat_set_e_read_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                          std::uint8_t ec, const Data& data, Payload& out, int autosensing,
                          int gpio_exist) {
    return exchange(bus, {address, cmd, cmdv, ec, data.data(), READ_TIMEOUT_MS}, &out, autosensing,
                    gpio_exist);
}

namespace {

// Command 10 until it succeeds, at most five times, one second after every attempt.
bool probe_series(Bus& bus, std::uint8_t address, int autosensing, int gpio_exist) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Payload info{};
        const int result =
            sat_read_values(bus, address, Cmd::identity_read, 0, 1, info, autosensing, gpio_exist);
        bus.clock.sleep_us(1000000);
        if (result == OK) return true;
    }
    return false;
}

}  // namespace

int check_dport_communication(Bus& bus, int index, int* autosensing, int gpio_exist,
                              const std::string& prop_path) {
    const auto address = static_cast<std::uint8_t>(index + 1);
    if (gpio_exist == 1 && *autosensing < 0) {
        // Nothing is sent on a line whose driver failed: the case stays undecided.
        if (!bus.line.init_GPIO_X()) return -1;
        bus.line.set_gpio_state(1);
        int result = 0;
        if (probe_series(bus, address, 1, 1)) {
            update_sat_gpio_file(1, 1, bus.report, prop_path);
            *autosensing = 1;
        } else {
            bus.line.set_gpio_state(0);
            if (probe_series(bus, address, 0, 1)) {
                update_sat_gpio_file(1, 0, bus.report, prop_path);
                *autosensing = 0;
            } else {
                result = -1;
            }
        }
        bus.line.release_gpio();
        return result;
    }
    if (gpio_exist != 1 && (*autosensing == -3 || *autosensing == -2)) {
        if (*autosensing == -3 && probe_series(bus, address, 1, 0)) {
            update_sat_gpio_file(0, 1, bus.report, prop_path);
            *autosensing = 1;
            return 0;
        }
        bus.line.init_old_gpio();
        bus.line.set_old_gpio(0);
        if (probe_series(bus, address, 0, 0)) {
            update_sat_gpio_file(0, 0, bus.report, prop_path);
            *autosensing = 0;
            return 0;
        }
        return -1;
    }
    return 0;
}

int adc_raw_value(const Payload& payload, int channel) {
    // Wire order of the channels: 0, 4, 1, 5, 2, 6, 3, 7.
    const auto position =
        static_cast<std::size_t>(channel < 4 ? 2 * channel : 2 * (channel - 4) + 1);
    return payload[2 * position] | (payload[2 * position + 1] << 8);
}

}  // namespace omu::sat
