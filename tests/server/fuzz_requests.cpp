// Fuzzing the request handling: an arbitrary client stream, cut into arbitrary chunks and read
// back at arbitrary moments, must give exactly the answers a plain chunk-by-chunk reading of
// the same stream gives (one answer per complete frame, data only for 12-byte reads of input
// registers, an exception under the request's own function code for everything else), without
// ever overrunning a buffer or closing the stream.
//
// Input: 6 bytes of settings, then pairs of (chunk control byte, chunk bytes...). The control
// byte gives the chunk length (low 6 bits + 1) and whether the output is read before the next
// chunk (high bit).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/requests.h"

namespace {

using namespace omu;
using namespace omu::server;
using Bytes = std::vector<std::uint8_t>;

struct CountingSink final : EventSink {
    explicit CountingSink(int count) : count_(count) {}
    void raise(std::size_t index, int register_number) override {
        if (index >= static_cast<std::size_t>(count_) || register_number <= 0) std::abort();
        ++raised;
    }
    int count_;
    int raised = 0;
};

bool plausible(const Bytes& b) {
    if (b.size() >= 3 && b[2] != 0) return false;
    if (b.size() >= 4 && b[3] != 0) return false;
    if (b.size() >= 5 && b[4] != 0) return false;
    return b.size() < 6 || (b[5] >= MIN_MBAP_LENGTH && b[5] <= MAX_MBAP_LENGTH);
}

Bytes head(const Bytes& b) {
    return {b.begin(), b.begin() + static_cast<long>(std::min<std::size_t>(b.size(), 6))};
}

// The stream read as whole frames, one chunk at a time, with the device's rules for chunks that
// start no frame.
struct Reference {
    Bytes pending;
    Bytes output;
    int events = 0;

    void answer(const Bytes& frame, const ServedMemory& memory) {
        const Request r = parse_request(frame);
        std::array<std::uint8_t, MAX_ANSWER_SIZE> a{};
        const std::size_t n = build_answer(r, memory, a);
        // Reads of input registers in 12-byte frames are answered with data, all else with an
        // exception under the request's own function code.
        const bool read = r.function == READ_INPUT_REGISTERS && frame.size() == REQUEST_SIZE &&
                          r.quantity <= MAX_QUANTITY;
        const std::size_t expected = read ? 9 + 2 * r.quantity : 9;
        const std::uint8_t function = read ? r.function : (r.function | 0x80);
        if (n != expected || a[0] != frame[0] || a[1] != frame[1] || a[7] != function) std::abort();
        if (!read && a[8] != (r.function == READ_INPUT_REGISTERS ? 3 : 1)) std::abort();
        output.insert(output.end(), a.begin(), a.begin() + static_cast<long>(n));
        if (triggered_event(r, memory.settings.first_event_register, memory.settings.event_count)) {
            if (frame.size() != REQUEST_SIZE) std::abort();
            ++events;
        }
    }

    void frame(const ServedMemory& memory) {
        while (!pending.empty()) {
            if (!plausible(head(pending))) {
                pending.clear();
                return;
            }
            if (pending.size() < MBAP_PREFIX_SIZE) return;
            const std::size_t size = MBAP_PREFIX_SIZE + pending[5];
            if (pending.size() < size) return;
            answer(Bytes(pending.begin(), pending.begin() + static_cast<long>(size)), memory);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        }
    }

    static bool read_request(const Bytes& c) {
        return c.size() == 12 && c[2] == 0 && c[3] == 0 && c[4] == 0 && c[5] == 6 && c[7] == 4;
    }
    // A 12-byte chunk is one request unless it starts a write-like frame of another size.
    static bool lone_request(const Bytes& c) {
        return c.size() == 12 && (c[7] == 4 || c[5] == 6 || !plausible(head(c)));
    }

    void chunk(const Bytes& c, const ServedMemory& memory) {
        if (c.empty()) return;
        Bytes joined = pending;
        joined.insert(joined.end(), c.begin(), c.end());
        if (!pending.empty() && !read_request(c) && plausible(head(joined))) {
            pending = joined;
            frame(memory);
            return;
        }
        pending.clear();
        if (c.size() >= 3 && c[0] == 'A' && c[1] == 'D' && c[2] == 'C')
            output.insert(output.end(), memory.data.begin(), memory.data.begin() + ADC_DUMP_SIZE);
        if (lone_request(c)) {
            answer(c, memory);
        } else {
            pending = c;
            frame(memory);
        }
    }
};

DataArray& served_bytes() {
    static DataArray data = [] {
        DataArray d{};
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return d;
    }();
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    Settings settings;
    settings.float_enabled = (data[0] & 1) != 0;
    for (std::size_t s = 0; s < SAT_BLOCKS; ++s)
        settings.sat_float[s] = (data[1 + s / 8] >> (s % 8)) & 1;
    settings.memory_size = data[3] * 40;  // 0..10200: also past the segment's end
    settings.first_event_register = data[4];
    settings.event_count = data[5] % 8;
    const ServedMemory memory{served_bytes(), settings};

    Session session;
    CountingSink sink(settings.event_count);
    Reference reference;
    Bytes received;
    auto read_all = [&] {
        while (!session.output().empty()) {
            if (session.output().size() > Session::OUTPUT_CAPACITY) std::abort();
            received.insert(received.end(), session.output().begin(), session.output().end());
            session.sent(session.output().size());
            session.answer_pending(memory, sink);
        }
    };

    std::size_t p = 6;
    while (p < size) {
        const std::uint8_t control = data[p++];
        std::size_t n = std::min<std::size_t>((control & 0x3F) + 1, size - p);
        if (session.receive_space() == 0) read_all();
        n = std::min(n, session.receive_space());
        const Bytes chunk(data + p, data + p + n);
        p += n;
        reference.chunk(chunk, memory);
        session.receive(chunk, memory, sink);
        if (control & 0x80) read_all();
    }
    read_all();
    if (received != reference.output || sink.raised != reference.events) std::abort();
    return 0;
}
