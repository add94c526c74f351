// Satellite bus: master/slave frames, request functions and the line-case probe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "os/clock.h"
#include "os/gpio.h"
#include "os/report.h"
#include "os/serial_port.h"
#include "sat/line_case.h"

namespace omu::sat {

inline constexpr const char* BUS_DEVICE = "/dev/ttyS0";
inline constexpr int BUS_SPEED = 57600;
inline constexpr int BITS_PER_CHAR = 11;  // start, 8 data, parity, stop

inline constexpr std::size_t MASTER_PDU_SIZE = 5;
inline constexpr std::size_t MASTER_PDU_DATA_SIZE = 21;
inline constexpr std::size_t DATA_SIZE = 16;
inline constexpr std::size_t SLAVE_PDU_SIZE = 23;
inline constexpr std::size_t PAYLOAD_SIZE = 17;
inline constexpr std::size_t PAYLOAD_OFFSET = 4;
inline constexpr std::uint8_t NACK = 21;

// Request results.
inline constexpr int OK = 0;
inline constexpr int NO_ANSWER = -1;
inline constexpr int REJECTED = -2;
inline constexpr int NACKED = -3;

// Time-outs in milliseconds.
inline constexpr int READ_TIMEOUT_MS = 150;
inline constexpr int WRITE_TIMEOUT_MS = 300;

using SlavePdu = std::array<std::uint8_t, SLAVE_PDU_SIZE>;
using Payload = std::array<std::uint8_t, PAYLOAD_SIZE>;
using Data = std::array<std::uint8_t, DATA_SIZE>;

std::uint8_t calc_CRC(std::span<const std::uint8_t> buf, std::uint8_t length, std::uint8_t skip);
constexpr std::uint8_t calc_ECnext(std::uint8_t ec) {
    return ec >= 250 ? 0 : static_cast<std::uint8_t>(ec + 1);
}
// The wait for chars characters; a speed code outside the table is reported and counted as 38400.
int calc_usleep(unsigned int speed_code, int bits, int chars, os::Report* report = nullptr);

// The master PDU as it goes on the wire (byte 0 with mark parity, the rest with space parity).
std::size_t build_master_pdu(std::span<std::uint8_t, MASTER_PDU_DATA_SIZE> out,
                             std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                             const std::uint8_t* data, std::uint8_t ec);
// Frame checks of a complete slave PDU.
bool slave_pdu_valid(std::span<const std::uint8_t, SLAVE_PDU_SIZE> pdu, std::uint8_t address,
                     std::uint8_t ec);

// One program's bus: the port, its speed code, the clock, the direction line and where the
// requests' failures and dumps are reported. The command-1 read waits adc_timeout_ms for its
// answer and reports its failure as "sat read:" unless told otherwise (the console waits as for a
// write and reports as the other requests).
struct Bus {
    os::SerialLink& port;
    unsigned int speed = 0;
    os::Clock& clock;
    DirectionLine& line;
    os::Report& report;
    int adc_timeout_ms = READ_TIMEOUT_MS;
    bool adc_read_text = true;
};

// The direction line readied for the line case once the bus is taken: the driver line opened
// and held at the autosensing level (low before a switched transceiver's first frame, high for
// an autosensing one that needs it), or the sysfs line set up low. A driver that fails leaves
// the line undriven (its message printed once). What was done, for the daemon's messages.
enum class LineSetUp { untouched, driver_level, sysfs_low };
LineSetUp ready_line(DirectionLine& line, int gpio_exist, int autosensing);

void serial_8M1_on(Bus& bus);
void serial_8S1_on(Bus& bus);

int send_pdu_master(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                    std::uint8_t has_data, const std::uint8_t* data, std::uint8_t ec,
                    int autosensing, int gpio_exist);
int read_pdu_slave(Bus& bus, std::uint8_t address, std::uint8_t ec,
                   std::span<std::uint8_t, SLAVE_PDU_SIZE> buff_read, int timeout_ms);

// Request functions. The payload (slave PDU bytes 4..20) is copied to out only on success.
int sat_read_adc_values(Bus& bus, std::uint8_t address, std::uint8_t ec, Payload& out,
                        int autosensing, int gpio_exist);
int sat_read_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                    std::uint8_t ec, Payload& out, int autosensing, int gpio_exist);
int sat_set_single_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                          std::uint8_t ec, Payload& out, int autosensing, int gpio_exist);
int sat_rele_send_and_read(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                           std::uint8_t ec, const Data* data, Payload& out, int autosensing,
                           int gpio_exist);
int sat_set_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                   std::uint8_t ec, const Data& data, int autosensing, int gpio_exist);
int sat_set_cal_values(Bus& bus, std::uint8_t address, std::uint8_t cmdv, std::uint8_t ec,
                       const Data& data, int autosensing, int gpio_exist);
int sat_set_e_read_values(Bus& bus, std::uint8_t address, std::uint8_t cmd, std::uint8_t cmdv,
                          std::uint8_t ec, const Data& data, Payload& out, int autosensing,
                          int gpio_exist);

// Settles an undecided AUTOSENSING by probing the satellite at index + 1 and records the result
// in the property file. Returns 0 or -1.
int check_dport_communication(Bus& bus, int index, int* autosensing, int gpio_exist,
                              const std::string& prop_path = SAT_GPIO_PROP);

// Raw channel c (0..7) of a command-1 payload: sent in the order 0, 4, 1, 5, 2, 6, 3, 7, each
// little-endian.
int adc_raw_value(const Payload& payload, int channel);

}  // namespace omu::sat
