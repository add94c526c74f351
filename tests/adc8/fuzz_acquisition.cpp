// Fuzzing the check of the local converters' results: whatever the two converters answer, cycle
// after cycle, a cycle succeeds only when all sixteen results carry their input numbers, the
// readings land in the cells the board wires them to, and slot C is never written.
//
// Input: cycles of 33 bytes: a control byte (bit 0: the transfer fails; bits 1..5: how many
// result bytes it delivered before that), then the 32 result bytes of converters 0x21 and 0x22.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "acquisition.h"

namespace {

using namespace omu;
using namespace omu::adc8;

class ScriptedBus final : public os::I2cBus {
  public:
    int transfer(std::span<const os::I2cMessage> msgs) override {
        std::size_t delivered = 0;
        for (const auto& m : msgs) {
            if ((m.flags & os::I2C_READ) == 0) continue;
            for (auto& b : m.buf) {
                if (fails && delivered >= limit) return -1;
                b = result[delivered++ % result.size()];
            }
        }
        return fails ? -1 : static_cast<int>(msgs.size());
    }
    std::span<const std::uint8_t> result;
    bool fails = false;
    std::size_t limit = 0;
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
        bus.fails = (control & 1) != 0;
        bus.limit = (control >> 1) & 0x1F;
        const int r = acquisition.all_chan_refresh_omu(module);
        if (r != 0 && r != ACQUIRED) std::abort();
        // What the converters really delivered: a failed transfer stops, the rest reads 0.
        std::array<std::uint8_t, 2 * RESULT_BYTES> got{};
        const std::size_t n = bus.fails ? std::min(bus.limit, got.size()) : got.size();
        std::copy_n(result.begin(), n, got.begin());
        const bool ok = numbered(std::span(got).first(RESULT_BYTES)) &&
                        numbered(std::span(got).subspan(RESULT_BYTES));
        if ((r == ACQUIRED) != ok) std::abort();
        if (r == ACQUIRED)
            for (std::size_t slot = 0; slot < 2; ++slot)
                for (std::size_t i = 0; i < CONVERTER_INPUTS; ++i) {
                    const std::size_t cell = 32 * slot + 4 * (i / 2 + 4 * (i % 2));
                    const std::size_t res = RESULT_BYTES * slot + 2 * i;
                    if (module[cell] != (got[res] & 0x0F) || module[cell + 1] != got[res + 1])
                        std::abort();
                }
        if (std::any_of(module.begin() + 64, module.end(),
                        [](std::uint8_t b) { return b != 0x5A; }))
            std::abort();
    }
    return 0;
}
