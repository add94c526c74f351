// The satellites on the simulated RS-485 bus: up to sixteen modules of types AI, PT100 and OUT
// that decode the device's master frames, answer from their own state and keep a frame log.
//
// Pure logic: no I/O, time enters only through the now_s arguments (seconds on any monotonic
// scale). See README.md in this directory for the firmware behaviour, the scenario schema, the
// control commands and the log format.
#pragma once

#include <libconfig.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input_signal.h"

namespace omu::sim {

// One character on the wire at 57600 bit/s, 11 bits (start, 8 data, parity, stop).
inline constexpr double SAT_CHAR_TIME_S = 11.0 / 57600.0;
// Time a module's firmware needs between the end of a request and its answer, on top of the
// answer delay set with command 14.
inline constexpr double SAT_TURNAROUND_S = 0.0002;

enum class SatType : std::uint8_t { ai = 1, pt100 = 2, out = 3 };

// A module as it comes out of the factory (or out of the scenario).
struct SatelliteConfig {
    std::uint8_t address = 1;  // 1..16
    SatType type = SatType::ai;
    std::uint16_t serial = 0;
    std::array<std::uint8_t, 3> fw{1, 0, 0};
    std::array<std::uint8_t, 3> hw{0, 1, 4};
    std::uint16_t build = 1;
    std::uint8_t samples = 16;
    std::uint8_t pr6 = 77;
    std::uint8_t freq = 50;
    std::uint8_t delay_ms = 50;  // answer delay (command 14)
    std::string label = "";      // padded with blanks to 16
    std::uint8_t switch_id = 0;  // rotary switch; 0 means "same as the address"
    bool first_start = true;     // flag raised at power-up
    std::array<std::array<std::uint8_t, 16>, 9> pages{};  // calibration pages 1..9
    std::uint16_t rolling_length = 20;
    std::uint16_t rolling_gap = 0;
    std::array<std::uint16_t, 4> rope{10, 50, 30, 30};
    std::array<std::uint8_t, 8> outputs{};   // relay outputs at power-up when no default says
    std::array<std::uint8_t, 8> defaults{};  // relay page 3: 0 off, 1 on, 2 last value
    std::array<std::uint8_t, 3> relay_fw{1, 0, 0};
    std::uint16_t relay_build = 1;
    std::array<std::uint8_t, 3> daughter_hw{0, 0, 4};
    std::array<Signal, 8> inputs{};  // channel 0..7
    double hole_threshold_ms = 0;    // answer delays below this lose answers
    double hole_fraction = 0.1;      // share of answers lost below the threshold
    double boot_s = 0.5;             // deaf time after a restart or power cycle
};

struct Answer {
    std::vector<std::uint8_t> bytes;
    double send_at_s;  // first byte on the wire; following bytes one character apart
};

class SatelliteBus {
  public:
    explicit SatelliteBus(std::uint64_t seed = 1);
    ~SatelliteBus();
    SatelliteBus(SatelliteBus&&) noexcept;
    SatelliteBus& operator=(SatelliteBus&&) noexcept;

    // Builds the bus from the scenario's `satellites` list (may be null: an empty bus). On a
    // schema error returns nothing and sets error to a message naming the setting.
    static std::optional<SatelliteBus> load(const config_setting_t* satellites, std::uint64_t seed,
                                            std::string& error);

    // Plugs a powered module in (replacing any module at its address); it answers at once.
    void add(const SatelliteConfig& config);

    // Line case of the device's transceiver. With switched = true the device's RS-485 driver
    // follows line 82: bytes reach the modules only while it is high, and answers reach the
    // device only when they start while it is low. Default: autosensing (line ignored).
    void set_switched_line(bool switched);
    void set_line_level(bool high, double now_s);

    // One byte written by the device, with its ninth bit (mark = 1).
    void receive(std::uint8_t byte, bool mark, double now_s);
    // The next answer or unsolicited frame that is due at now_s (send_at_s <= now_s).
    std::optional<Answer> poll_answer(double now_s);
    // When the next answer or unsolicited frame is due; infinity when none is pending.
    double next_due_s() const;

    // One text command; answers "ok", a text, or "error: ...". The one-argument form uses the
    // latest time seen by receive/poll_answer.
    std::string control(const std::string& line, double now_s);
    std::string control(const std::string& line);

    // Frame log, oldest first: "rx 01:M 01:S 00:S 00:S 01:S", "tx FF FF 01 ...".
    std::vector<std::string> log_lines() const;
    void clear_log();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace omu::sim
