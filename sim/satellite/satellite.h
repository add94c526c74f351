// One simulated module: its stored parameters, its volatile state and its command set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "input_signal.h"
#include "satellite_bus.h"

namespace omu::sim {

struct Request {
    std::uint8_t address = 0;
    std::uint8_t cmd = 0;
    std::uint8_t cmdv = 0;
    std::uint8_t ec = 0;
    std::array<std::uint8_t, 16> data{};
};

struct Reply {
    std::uint8_t code = 0;  // the command echoed, or 21 (refused)
    std::array<std::uint8_t, 17> payload{};
    bool restart = false;   // the module restarts once the answer is out
    bool id_check = false;  // the module enters the rotary-switch ID check after the answer
};

inline constexpr std::uint8_t REFUSED = 21;

// Commands whose master frame carries 16 data bytes.
constexpr bool carries_data(std::uint8_t cmd) {
    return (cmd >= 200 && cmd <= 204) || cmd == 213;
}

class Satellite {
  public:
    Satellite(const SatelliteConfig& config, std::uint64_t seed);

    Reply handle(const Request& req, double now_s);
    Reply refuse() const;
    // Power-up: first-start flag raised, outputs to their power-up states, ID check off.
    void power_up();
    // The unsolicited frame of the ID check mode (payload byte 0: switch position).
    Reply id_frame() const;

    std::uint8_t state_flag() const;
    bool is_relay() const { return cfg.type == SatType::out; }
    std::string state_text() const;

    SatelliteConfig cfg;  // what survives a restart: the module's own memory
    bool first_start = true;
    bool activity_fault = false;
    bool id_check = false;
    std::array<std::uint8_t, 8> commanded{};  // relay page 1
    std::array<std::uint8_t, 8> actual{};     // relay page 2
    std::uint8_t stuck_mask = 0;              // outputs that no longer follow their command
    Random rng;

  private:
    void info_record(std::array<std::uint8_t, 17>& p) const;
    void relay_page(int page, std::array<std::uint8_t, 17>& p) const;
    void analog_values(double now_s, std::array<std::uint8_t, 17>& p);
    void follow_outputs();
};

const char* type_name(SatType t);

}  // namespace omu::sim
