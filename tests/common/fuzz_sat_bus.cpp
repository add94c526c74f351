// Fuzzing the satellite bus's answer side: whatever bytes come back, in whatever chunks and with
// whatever pauses, a request returns one of its four results, copies a payload only from a frame
// that passes every check, and never reads or writes past its buffers.
//
// Input: address, exchange counter, command, a selector of the request function, then chunks:
// a control byte (length = low 5 bits + 1, pause before it = high 3 bits x 20 ms), its bytes.
#include <stdio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fakes.h"
#include "sat/bus.h"

namespace {

using namespace omu;
using namespace omu::sat;

// The frame checks written out independently of the bus library: FF FF, the address, the check
// byte (XOR of all others) and the next exchange counter.
bool valid_answer(const std::vector<std::uint8_t>& b, std::uint8_t address, std::uint8_t ec) {
    if (b.size() < SLAVE_PDU_SIZE) return false;
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < SLAVE_PDU_SIZE; ++i)
        if (i != 21) check ^= b[i];
    const std::uint8_t next = ec >= 250 ? 0 : static_cast<std::uint8_t>(ec + 1);
    return b[0] == 0xFF && b[1] == 0xFF && b[2] == address && b[21] == check && b[22] == next;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The rejected-frame dump is the device's text, not what is checked here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t address = data[0];
    const std::uint8_t ec = data[1];
    const std::uint8_t cmd = data[2];
    const std::uint8_t which = data[3] % 4;

    test::FakeBus fake;
    std::vector<test::FakeSerial::Chunk> reply;
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 4; i < size;) {
        const std::size_t len = (data[i] & 0x1F) + 1U;
        const double pause_s = (data[i] >> 5) * 0.020;
        ++i;
        const std::size_t take = std::min(len, size - i);
        std::vector<std::uint8_t> bytes(data + i, data + i + take);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        reply.push_back({std::move(bytes), pause_s});
        i += take;
    }
    fake.serial.replies.push_back(reply);

    Payload out{};
    out.fill(0xA5);
    Data request{};
    int r = 0;
    switch (which) {
        case 0:
            r = sat_read_values(fake.bus, address, cmd, 1, ec, out, 1, 0);
            break;
        case 1:
            r = sat_set_single_values(fake.bus, address, cmd, 1, ec, out, 1, 0);
            break;
        case 2:
            r = sat_set_e_read_values(fake.bus, address, cmd, 1, ec, request, out, 1, 0);
            break;
        default:
            r = sat_read_adc_values(fake.bus, address, ec, out, 1, 0);
            break;
    }
    if (r != OK && r != NO_ANSWER && r != REJECTED && r != NACKED) std::abort();

    // The frame is the first 23 bytes that arrived within the time-outs; a valid one among them
    // is the only way to a result that copies.
    const bool valid = valid_answer(stream, address, ec);
    if (r == OK || r == NACKED) {
        if (!valid) std::abort();
        if ((r == NACKED) != (stream[3] == NACK)) std::abort();
    }
    if (r == OK) {
        if (!std::equal(out.begin(), out.end(), stream.begin() + PAYLOAD_OFFSET)) std::abort();
        for (int ch = 0; ch < 8; ++ch) {
            const int v = adc_raw_value(out, ch);
            if (v < 0 || v > 0xFFFF) std::abort();
        }
    } else {
        // A failed request leaves the caller's buffer alone.
        if (std::ranges::any_of(out, [](std::uint8_t b) { return b != 0xA5; })) std::abort();
    }
    return 0;
}
