/*
 * Keeps the relay outputs, deactivation flags and start times in one byte area. Each slot's output
 * byte lies at the slot's own index; a channel's record lies at relay_channel_offset and holds the
 * flag byte, then four-byte stamps, high byte first. Stamps are whole seconds of the boot-time
 * clock, so setting the calendar time does not move a running delay. Slots, channels and stamp
 * numbers are not range-checked here, so callers must pass valid ones.
 */
#include "relay_memory.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace omu::sat {

namespace {

std::size_t at(int slot, int channel, std::size_t byte = 0) {
    return relay_channel_offset(static_cast<std::size_t>(slot), static_cast<std::size_t>(channel)) +
           byte;
}
// Byte 0 of the record is the flag, so stamp 2 takes bytes 9 to 12.
std::size_t timestamp_at(int slot, int channel, int which) {
    return at(slot, channel, 1 + 4 * static_cast<std::size_t>(which));
}
int bit(unsigned value, int n) {
    return static_cast<int>(value >> n & 1U);
}

}  // namespace

// Unit 0 is cut to whole seconds: 1500 gives 1 and 999 gives 0. The products are widened first, as
// 1,000,000 in unit 3 is 3,600,000,000, too much for a 32-bit int. Negative values pass through;
// the caller limits them.
std::int64_t delay_to_seconds(int value, int unit) {
    switch (unit) {
        case 0:
            return value / 1000;
        case 2:
            return std::int64_t{value} * 60;
        case 3:
            return std::int64_t{value} * 3600;
        default:
            return value;
    }
}

void RelayMemory::set_rele_state(int slot, std::uint8_t outputs) {
    bytes_[static_cast<std::size_t>(slot)] = outputs;
    std::printf("set_rele_state (int num_satel:%d )= %d %d %d %d %d %d %d %d \n", slot,
                bit(outputs, 0), bit(outputs, 1), bit(outputs, 2), bit(outputs, 3), bit(outputs, 4),
                bit(outputs, 5), bit(outputs, 6), bit(outputs, 7));
}

std::uint8_t RelayMemory::read_rele_state(int slot) const {
    return bytes_[static_cast<std::size_t>(slot)];
}

void RelayMemory::set_status_flag(int slot, int channel, std::uint8_t value) {
    bytes_[at(slot, channel)] = value;
    std::printf("set_status_flag (int num_satel:%d ,int channel:%d )= %d %d \n", slot, channel,
                bit(value, 0), bit(value, 1));
}

std::uint8_t RelayMemory::read_status_flag(int slot, int channel) const {
    const std::uint8_t value = bytes_[at(slot, channel)];
    std::printf("read_status_flag (int num_satel:%d ,int channel:%d )= %d %d \n", slot, channel,
                bit(value, 0), bit(value, 1));
    return value;
}

// With use_now set at 1000, added 10 stores 1010. Without use_now and added the stamp becomes 0,
// which readers take as not running. A negative added is ignored.
void RelayMemory::set_timestamp(int slot, int channel, int use_now, std::int64_t added, int which) {
    std::int64_t value = use_now != 0 ? now() : 0;
    if (added > 0) value += added;
    const auto stored = static_cast<std::uint32_t>(value);
    const std::size_t i = timestamp_at(slot, channel, which);
    // High byte first, whatever the processor's order: 1010 is stored as 0, 0, 3, 242.
    for (std::size_t k = 0; k < 4; ++k)
        bytes_[i + k] = static_cast<std::uint8_t>(stored >> (24 - 8 * k));
    std::printf(
        "set_timestamp (int num_satel:%d,int channel:%d,int tipo_timestamp:%d )= tmv:%" PRId64
        " rawdata:%" PRId64 " \n",
        slot, channel, which, value, added);
}

std::uint32_t RelayMemory::read_timestamp(int slot, int channel, int which) const {
    const std::size_t i = timestamp_at(slot, channel, which);
    std::uint32_t value = 0;
    // The reverse of set_timestamp: each round moves the bytes so far up by eight bits and adds
    // the next.
    for (std::size_t k = 0; k < 4; ++k) value = value << 8 | bytes_[i + k];
    return value;
}

// Satellites and channels are printed counting from 1, but the offsets are the real indexes into
// the area.
void RelayMemory::sat_shared_memory_dump() const {
    std::printf("\n Shared Memory dump\n");
    std::printf("memory part0 dump\n");
    for (int s = 0; s < static_cast<int>(RELAY_SLOTS); ++s) {
        const unsigned o = read_rele_state(s);
        std::printf("offset(%d) sat:%d output value:%d %d %d %d %d %d %d %d\n", s, s + 1, bit(o, 0),
                    bit(o, 1), bit(o, 2), bit(o, 3), bit(o, 4), bit(o, 5), bit(o, 6), bit(o, 7));
    }
    std::printf("memory part1 dump\n");
    for (int s = 0; s < static_cast<int>(RELAY_SLOTS); ++s) {
        for (int c = 0; c < static_cast<int>(RELAY_CHANNELS); ++c) {
            for (std::size_t b = 0; b < RELAY_CHANNEL_BYTES; ++b) {
                const std::size_t offset = at(s, c, b);
                std::printf("offset(%d) sat:%d ch:%d byte:%d value:%d\n", static_cast<int>(offset),
                            s + 1, c + 1, static_cast<int>(b), bytes_[offset]);
            }
            std::printf("\n");
        }
        std::printf("\n");
    }
}

std::int64_t RelayMemory::now() const {
    using namespace std::chrono;
    // Fractions of a second are dropped, so a delay can end up to a second early.
    return duration_cast<seconds>(clock_.boottime().time_since_epoch()).count();
}

}  // namespace omu::sat
