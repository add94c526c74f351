// The satellites' command set and typed views of their answers. Every program that talks to a
// satellite names its commands here; the command values and exchange counters stay with each
// request, since the programs send the same command with different ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sat/bus.h"
#include "sat/cells.h"

namespace omu::sat {

// Command codes; a read and the write of the same setting carry the same name.
struct Cmd {
    static constexpr std::uint8_t adc_values_read = 1;
    static constexpr std::uint8_t samples_write = 3;
    static constexpr std::uint8_t pr6_write = 4;
    static constexpr std::uint8_t frequency_write = 5;
    static constexpr std::uint8_t label_read = 6;
    static constexpr std::uint8_t identity_read = 10;
    static constexpr std::uint8_t relay_page_read = 13;
    static constexpr std::uint8_t frame_delay_write = 14;
    static constexpr std::uint8_t frame_delay_read = 15;
    static constexpr std::uint8_t first_start_clear = 16;
    static constexpr std::uint8_t id_check = 99;
    static constexpr std::uint8_t restart = 100;
    static constexpr std::uint8_t rolling_average_read = 197;
    static constexpr std::uint8_t rope_read = 198;
    static constexpr std::uint8_t calibration_read = 199;
    static constexpr std::uint8_t calibration_write = 200;
    static constexpr std::uint8_t hw_serial_write = 201;
    static constexpr std::uint8_t label_write = 202;
    static constexpr std::uint8_t rope_write = 203;
    static constexpr std::uint8_t rolling_average_write = 204;
    static constexpr std::uint8_t relay_page_write = 213;
};

// Which satellites answer a command; the others refuse it.
enum class Answered { by_all, by_analog, by_relay };

struct Command {
    std::uint8_t code;
    std::string_view name;
    bool carries_data;  // the master frame has 16 data bytes
    Answered answered;
};

inline constexpr std::array<Command, 21> COMMANDS{{
    {Cmd::adc_values_read, "adc_values_read", false, Answered::by_analog},
    {Cmd::samples_write, "samples_write", false, Answered::by_all},
    {Cmd::pr6_write, "pr6_write", false, Answered::by_all},
    {Cmd::frequency_write, "frequency_write", false, Answered::by_all},
    {Cmd::label_read, "label_read", false, Answered::by_all},
    {Cmd::identity_read, "identity_read", false, Answered::by_all},
    {Cmd::relay_page_read, "relay_page_read", false, Answered::by_relay},
    {Cmd::frame_delay_write, "frame_delay_write", false, Answered::by_all},
    {Cmd::frame_delay_read, "frame_delay_read", false, Answered::by_all},
    {Cmd::first_start_clear, "first_start_clear", false, Answered::by_all},
    {Cmd::id_check, "id_check", false, Answered::by_all},
    {Cmd::restart, "restart", false, Answered::by_all},
    {Cmd::rolling_average_read, "rolling_average_read", false, Answered::by_all},
    {Cmd::rope_read, "rope_read", false, Answered::by_all},
    {Cmd::calibration_read, "calibration_read", false, Answered::by_analog},
    {Cmd::calibration_write, "calibration_write", true, Answered::by_analog},
    {Cmd::hw_serial_write, "hw_serial_write", true, Answered::by_all},
    {Cmd::label_write, "label_write", true, Answered::by_all},
    {Cmd::rope_write, "rope_write", true, Answered::by_all},
    {Cmd::rolling_average_write, "rolling_average_write", true, Answered::by_all},
    {Cmd::relay_page_write, "relay_page_write", true, Answered::by_relay},
}};

// Pages of the relay commands (command value of relay_page_read and relay_page_write).
inline constexpr std::uint8_t RELAY_OUTPUTS_PAGE = 1;     // commanded outputs
inline constexpr std::uint8_t RELAY_ACTUAL_PAGE = 2;      // the outputs as they are (read)
inline constexpr std::uint8_t RELAY_DEFAULTS_PAGE = 3;    // power-up states
inline constexpr std::uint8_t RELAY_CONTROLLER_PAGE = 4;  // controller firmware (read)
inline constexpr std::uint8_t RELAY_DAUGHTER_PAGE = 5;    // daughter-board hardware
inline constexpr std::uint8_t POWER_UP_LAST_STATUS = 2;   // a default: resume the last state

// Calibration pages (command value of calibration_read and calibration_write): offsets of mode m
// on page 2m - 1, calibration values on page 2m, the references on page 9.
inline constexpr std::uint8_t CALIBRATION_PAGES = 9;
inline constexpr std::uint8_t REFERENCE_PAGE = 9;
constexpr std::uint8_t offset_page(std::size_t mode) {
    return static_cast<std::uint8_t>(2 * mode - 1);
}
constexpr std::uint8_t calibration_page(std::size_t mode) {
    return static_cast<std::uint8_t>(2 * mode);
}

inline constexpr std::uint8_t FIRST_START = 255;  // byte 16 of an answer after a restart

// The 16-bit value at bytes at, at + 1 of a payload, low byte first as the satellites send it.
constexpr int payload_word(const Payload& p, std::size_t at) {
    return p[at] + 256 * p[at + 1];
}

// The answer to identity_read.
class IdentityRecord {
  public:
    constexpr explicit IdentityRecord(const Payload& p) : p_(p) {}
    constexpr std::array<std::uint8_t, 3> fw() const { return {p_[0], p_[1], p_[2]}; }
    constexpr std::array<std::uint8_t, 3> hw() const { return {p_[3], p_[4], p_[5]}; }
    constexpr std::uint16_t serial() const {
        return static_cast<std::uint16_t>(p_[6] << 8 | p_[7]);
    }
    constexpr std::uint8_t type() const { return p_[8]; }
    constexpr std::uint8_t samples() const { return p_[9]; }
    constexpr std::uint8_t pr6() const { return p_[10]; }
    constexpr std::uint8_t frequency() const { return p_[11]; }
    constexpr int build() const { return p_[12] << 8 | p_[13]; }
    constexpr std::uint8_t spare() const { return p_[14]; }

  private:
    const Payload& p_;
};

// Relay pages 1..3: channel c at byte 2c.
constexpr Data relay_page(const std::array<std::uint8_t, CHANNELS>& outputs) {
    Data d{};
    for (std::size_t c = 0; c < CHANNELS; ++c) d[2 * c] = outputs[c];
    return d;
}
constexpr std::uint8_t relay_channel(const Payload& p, std::size_t c) {
    return p[2 * c];
}
// Relay page 4: the controller's firmware and build.
constexpr int relay_controller_build(const Payload& p) {
    return p[3] << 8 | p[4];
}

// Rolling-average and rope pages.
constexpr int rolling_length(const Payload& p) {
    return payload_word(p, 0);
}
constexpr int rolling_gap(const Payload& p) {
    return payload_word(p, 2);
}
inline constexpr std::size_t ROPE_RANGES = 4;
constexpr int rope_half_length(const Payload& p, std::size_t range) {
    return payload_word(p, 2 * range);
}

}  // namespace omu::sat
