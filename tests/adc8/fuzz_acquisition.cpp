// Fuzzing the check of the local converters' results: whatever the two converters answer, cycle
// after cycle, each slot is refreshed exactly when all eight results of its converter carry
// their input numbers, the readings land in the cells the board wires them to, a slot that was
// not refreshed keeps its cells, and slot C is never written.
//
// Input: cycles of 33 bytes: a control byte (bit 0: 0x21 does not answer, bit 1: 0x22 does not
// answer, bits 2..7: the combined transfer breaks after that many result bytes, 0 for none),
// then the 32 result bytes of converters 0x21 and 0x22.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "adc8/acquisition.h"

namespace {

using namespace omu;
using namespace omu::adc8;

class ScriptedBus final : public os::I2cBus {
  public:
    int transfer(std::span<const os::I2cMessage> msgs) override {
        std::size_t delivered = 0;
        const bool combined = msgs.size() == 4;
        for (const auto& m : msgs) {
            if ((m.addr == CONVERTER_A && fails_a) || (m.addr == CONVERTER_B && fails_b)) return -1;
            if ((m.flags & os::I2C_READ) == 0) continue;
            const std::size_t from = m.addr == CONVERTER_A ? 0 : RESULT_BYTES;
            for (std::size_t k = 0; k < m.buf.size(); ++k) {
                if (combined && glitch != 0 && delivered >= glitch) return -1;
                m.buf[k] = result[from + k % RESULT_BYTES];
                ++delivered;
            }
        }
        return static_cast<int>(msgs.size());
    }
    std::span<const std::uint8_t> result;
    bool fails_a = false;
    bool fails_b = false;
    std::size_t glitch = 0;
};

bool numbered(std::span<const std::uint8_t> r) {
    for (std::size_t i = 0; i < CONVERTER_INPUTS; ++i)
        if ((r[2 * i] >> 4 & 0x07) != i) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t CYCLE = 1 + 2 * RESULT_BYTES;
    ScriptedBus bus;
    Acquisition acquisition(bus);
    ModuleData module{};
    std::fill(module.begin() + 64, module.end(), std::uint8_t{0x5A});
    for (std::size_t at = 0; at + CYCLE <= size; at += CYCLE) {
        const std::uint8_t control = data[at];
        const std::span<const std::uint8_t> result(data + at + 1, 2 * RESULT_BYTES);
        bus.result = result;
        bus.fails_a = (control & 1) != 0;
        bus.fails_b = (control & 2) != 0;
        bus.glitch = control >> 2;
        const ModuleData before = module;
        local::SlotFlags refreshed{};
        const int r = acquisition.all_chan_refresh_omu(module, refreshed);
        if (r != 0 && r != ACQUIRED) std::abort();

        // What the converters really delivered: a transfer stops at a converter that does not
        // answer or at the break, the rest reads 0; when it stopped, 0x22 is asked again alone.
        std::array<std::uint8_t, 2 * RESULT_BYTES> got{};
        std::size_t n =
            bus.glitch != 0 ? std::min<std::size_t>(bus.glitch, got.size()) : got.size();
        if (bus.fails_a) n = 0;
        if (bus.fails_b) n = std::min(n, RESULT_BYTES);
        std::copy_n(result.begin(), n, got.begin());
        const bool stopped = bus.fails_a || bus.fails_b || (bus.glitch != 0 && bus.glitch < 32);
        const auto got_b = std::span(got).subspan(RESULT_BYTES);
        if (stopped && !numbered(got_b)) {
            std::fill(got_b.begin(), got_b.end(), std::uint8_t{0});
            if (!bus.fails_b)
                std::copy_n(result.begin() + RESULT_BYTES, RESULT_BYTES, got_b.begin());
        }

        for (std::size_t slot = 0; slot < 2; ++slot) {
            const bool ok = numbered(std::span(got).subspan(RESULT_BYTES * slot, RESULT_BYTES));
            if (refreshed[slot] != ok) std::abort();
            for (std::size_t i = 0; i < CONVERTER_INPUTS; ++i) {
                const std::size_t cell = 32 * slot + 4 * (i / 2 + 4 * (i % 2));
                const std::size_t res = RESULT_BYTES * slot + 2 * i;
                const std::uint8_t hi = ok ? got[res] & 0x0F : before[cell];
                const std::uint8_t lo = ok ? got[res + 1] : before[cell + 1];
                if (module[cell] != hi || module[cell + 1] != lo) std::abort();
            }
        }
        if ((r == ACQUIRED) != (refreshed[0] && refreshed[1])) std::abort();
        if (refreshed[2]) std::abort();
        if (std::any_of(module.begin() + 64, module.end(),
                        [](std::uint8_t b) { return b != 0x5A; }))
            std::abort();
    }
    return 0;
}
