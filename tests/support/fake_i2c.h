// The board's two converters (0x21, 0x22) on a fake I2C bus, for unit tests of the acquisition.
//
// Each converter keeps a pointer and a configuration register as the device does: a write sets
// the pointer, pointer 0x02 with two more bytes loads the configuration (0x0FF0 enables all
// eight inputs), and a read after pointer 0x70 gives the enabled inputs' results in ascending
// order. With no input enabled (power-up, or a converter that lost its configuration), or after
// any other pointer, a read gives all 0xFF bytes (the bus stays high).
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "os/i2c_bus.h"

namespace omu::test {

struct FakeConverter {
    explicit FakeConverter(std::uint16_t a) : address(a) {}

    std::uint16_t address;
    std::uint16_t config = 0;
    std::uint8_t pointer = 0;
    std::array<int, 8> inputs{};  // 12-bit results by input number
    // Transfers that end at this converter's first message, without acknowledge (EREMOTEIO);
    // -1: every transfer.
    int fail = 0;
    // Result `result` (position in the read) carries input number `input`, for `count`
    // transfers (0: every transfer).
    struct WrongInput {
        int result = 0;
        int input = 0;
        int count = 0;
    };
    std::optional<WrongInput> wrong_input;
    // Bits set in the first byte of every result (bit 7 is not part of the result).
    std::uint8_t first_byte_bits = 0;

    void read(std::span<std::uint8_t> buf) const {
        std::array<int, 8> enabled{};
        std::size_t n = 0;
        for (int i = 0; i < 8; ++i)
            if ((config >> (4 + i) & 1) != 0) enabled[n++] = i;
        if (pointer != 0x70 || n == 0) {
            std::ranges::fill(buf, std::uint8_t{0xFF});
            return;
        }
        for (std::size_t k = 0; 2 * k + 1 < buf.size(); ++k) {
            const int input = enabled[k % n];
            int number = input;
            if (wrong_input && static_cast<std::size_t>(wrong_input->result) == k)
                number = wrong_input->input;
            const int value = inputs[static_cast<std::size_t>(input)];
            buf[2 * k] = static_cast<std::uint8_t>((number & 7) << 4 | (value >> 8 & 0x0F) |
                                                   first_byte_bits);
            buf[2 * k + 1] = static_cast<std::uint8_t>(value & 0xFF);
        }
    }
};

class FakeI2c final : public os::I2cBus {
  public:
    using Bytes = std::vector<std::uint8_t>;
    // A message as it went: the write's data (sent or not) or the read's answer (none when the
    // converter did not acknowledge).
    struct Message {
        std::uint16_t addr;
        bool read;
        std::vector<std::uint8_t> data;
        bool operator==(const Message&) const = default;
    };
    struct Transfer {
        std::vector<Message> messages;
        int result;
    };

    int transfer(std::span<const os::I2cMessage> msgs) override {
        if (during) during(msgs);
        Transfer t{{}, static_cast<int>(msgs.size())};
        std::array<FakeConverter*, 2> seen{};
        for (const auto& m : msgs) {
            FakeConverter* c = find(m.addr);
            const bool first = c != nullptr && std::ranges::find(seen, c) == seen.end();
            if (first) seen[c == &a ? 0 : 1] = c;
            const bool rd = (m.flags & os::I2C_READ) != 0;
            if (c == nullptr || (first && c->fail != 0)) {
                if (c != nullptr && c->fail > 0) --c->fail;
                if (keep_log)
                    t.messages.push_back(
                        {m.addr, rd, rd ? Bytes{} : Bytes{m.buf.begin(), m.buf.end()}});
                t.result = -1;
                break;
            }
            if (rd) {
                c->read(m.buf);
            } else if (!m.buf.empty()) {
                c->pointer = m.buf[0];
                if (c->pointer == 0x02 && m.buf.size() >= 3)
                    c->config = static_cast<std::uint16_t>(m.buf[1] << 8 | m.buf[2]);
            }
            if (keep_log) t.messages.push_back({m.addr, rd, {m.buf.begin(), m.buf.end()}});
        }
        for (FakeConverter* c : seen)
            if (c != nullptr && c->wrong_input && c->wrong_input->count > 0 &&
                --c->wrong_input->count == 0)
                c->wrong_input.reset();
        const int result = t.result;
        if (keep_log) log.push_back(std::move(t));
        if (result < 0) errno = EREMOTEIO;
        return result;
    }

    FakeConverter* find(std::uint16_t addr) {
        if (addr == a.address) return &a;
        if (addr == b.address) return &b;
        return nullptr;
    }
    // Enabled as the daemon leaves them.
    void enable_both() { a.config = b.config = 0x0FF0; }

    FakeConverter a{0x21};
    FakeConverter b{0x22};
    std::vector<Transfer> log;
    bool keep_log = true;  // off: nothing is logged (long runs)
    // Runs at the start of each transfer (to see what the caller holds meanwhile).
    std::function<void(std::span<const os::I2cMessage>)> during;
};

}  // namespace omu::test
