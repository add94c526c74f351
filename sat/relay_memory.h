// The relay memory: the relay satellites' commanded outputs, the deactivation setting they were
// set up with and the three timestamps of each channel. It outlives the daemon, so that a
// restarted daemon drives the outputs as they were; only the daemon uses it (no lock).
//
// Layout: byte s (0..8) holds the outputs of slot s (bit c = channel c on); then 13 bytes per
// channel from 9 + 104 s + 13 c: the status flag, and timestamps 0, 1, 2 as 32-bit seconds of
// the boot-time clock, most significant byte first (0: not running). The memory lives as long
// as the boot, and so does that clock; a step of the wall clock moves neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/shared_memory.h"
#include "os/clock.h"

namespace omu::sat {

inline constexpr std::size_t RELAY_SLOTS = 9;
inline constexpr std::size_t RELAY_CHANNELS = 8;
inline constexpr std::size_t RELAY_CHANNEL_BYTES = 13;

constexpr std::size_t relay_channel_offset(std::size_t slot, std::size_t channel) {
    return RELAY_SLOTS + RELAY_CHANNELS * RELAY_CHANNEL_BYTES * slot +
           RELAY_CHANNEL_BYTES * channel;
}
static_assert(relay_channel_offset(RELAY_SLOTS, 0) == SAT_RELE_MEMORY_SIZE);

// The timestamps of a channel.
enum Timestamp : int {
    ACTIVATION_DELAY = 0,    // start of a pending activation delay
    ACTIVATION_TIMER = 1,    // start of the on-time (may lie ahead of the clock)
    DEACTIVATION_DELAY = 2,  // start of a pending deactivation delay
};

// The longest delay or timer the settings can give: 999 hours. A timer start further ahead of
// the clock than that was not made on the boot-time clock (an earlier daemon counted Unix
// seconds) and has ended.
inline constexpr std::int64_t LONGEST_DELAY_S = std::int64_t{999} * 3600;

// Seconds of a delay or timer setting by its unit code: 0 milliseconds (truncated), 2 minutes,
// 3 hours, any other seconds. 64 bits: 999 hours or a corrupt setting never overflow.
std::int64_t delay_to_seconds(int value, int unit);

// The accessors with their prints. Slots 0..8, channels 0..7.
class RelayMemory {
  public:
    RelayMemory(std::span<std::uint8_t, SAT_RELE_MEMORY_SIZE> bytes, os::Clock& clock)
        : bytes_(bytes), clock_(clock) {}

    void set_rele_state(int slot, std::uint8_t outputs);
    std::uint8_t read_rele_state(int slot) const;
    void set_status_flag(int slot, int channel, std::uint8_t value);
    std::uint8_t read_status_flag(int slot, int channel) const;
    // Stores (the current time when use_now is non-zero, else 0) plus the added seconds when
    // they are positive, kept to 32 bits as the memory holds it.
    void set_timestamp(int slot, int channel, int use_now, std::int64_t added, int which);
    std::uint32_t read_timestamp(int slot, int channel, int which) const;
    void sat_shared_memory_dump() const;

    // Seconds of the boot-time clock: the stored timestamps outlive the daemon, which the
    // monotonic clock's readings do not promise, and must not follow the wall clock's steps.
    std::int64_t now() const;

  private:
    std::span<std::uint8_t, SAT_RELE_MEMORY_SIZE> bytes_;
    os::Clock& clock_;
};

}  // namespace omu::sat
