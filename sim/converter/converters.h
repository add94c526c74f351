// The board's two 8-channel 12-bit converters on the simulated I2C bus (0x21 and 0x22).
//
// Pure logic: the glue hands each combined transfer (I2C_RDWR) over, with now_s; read buffers
// are filled in place. See README.md in this directory for the register model, the scenario
// schema, the control commands and the log format.
#pragma once

#include <libconfig.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input_signal.h"

namespace omu::sim {

struct I2cMessage {
    std::uint16_t addr;
    std::uint16_t flags;  // I2C_M_RD (1) for a read
    std::span<std::uint8_t> buf;
};

inline constexpr std::uint16_t I2C_FLAG_READ = 0x0001;
inline constexpr double I2C_BUS_HZ = 100000.0;

class Converters {
  public:
    static constexpr std::uint16_t ADDR_A = 0x21;
    static constexpr std::uint16_t ADDR_B = 0x22;

    explicit Converters(std::uint64_t seed = 1);
    ~Converters();
    Converters(Converters&&) noexcept;
    Converters& operator=(Converters&&) noexcept;

    // Builds the converters from the scenario's `converters` list (may be null: all inputs 0).
    static std::optional<Converters> load(const config_setting_t* converters, std::uint64_t seed,
                                          std::string& error);

    // Runs one combined transfer: 0, or an errno value (EREMOTEIO: a device did not
    // acknowledge; EINVAL: a message the converters do not support).
    int transfer(std::span<I2cMessage> msgs, double now_s);
    // Wire time of the transfer on a 100 kHz bus.
    static double transfer_time_s(std::span<const I2cMessage> msgs);

    std::string control(const std::string& line, double now_s);
    std::string control(const std::string& line);

    // Transfer log, oldest first: "w21 70 | r21 00 64 ... | w22 70 | r22 ... -> ok". It keeps
    // the newest LOG_LINES transfers (40 s of the daemon's reads at the board's pace, under 2 MB),
    // so that a simulator running for hours stays at its size.
    static constexpr std::size_t LOG_LINES = 10000;
    std::vector<std::string> log_lines() const;
    void clear_log();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace omu::sim
