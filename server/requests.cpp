/*
 * Turns a client's received chunks into a ring of parsed requests and those into answer bytes in a
 * fixed output buffer. Session::receive picks how a chunk is framed, queues what is complete and
 * calls answer_pending, which stops when the output lacks room. The caller then sends output(),
 * reports the count through sent() and calls answer_pending again to resume. receive_space() ties
 * the two sides together: it returns 0 until the ring is empty, and the ring and buffers are sized
 * on that.
 */
#include "server/requests.h"

#include <algorithm>

namespace omu::server {

namespace {

constexpr std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void put_be16(std::uint8_t* p, unsigned int v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

// Reads the first 8 bytes unchecked, so the caller must pass at least that many. Address and
// quantity stay 0 for a frame of another size than 12, and frame_size records which case it was.
Request parse_request(std::span<const std::uint8_t> b) {
    Request r{.transaction = be16(&b[0]),
              .protocol = be16(&b[2]),
              .length = be16(&b[4]),
              .unit = b[6],
              .function = b[7],
              .frame_size = static_cast<std::uint16_t>(b.size())};
    if (b.size() == REQUEST_SIZE) {
        r.address = be16(&b[8]);
        r.quantity = be16(&b[10]);
    }
    return r;
}

std::size_t build_answer(const Request& request, const ServedMemory& memory,
                         std::span<std::uint8_t, MAX_ANSWER_SIZE> out) {
    std::uint8_t* a = out.data();
    put_be16(a, request.transaction);
    put_be16(a + 2, request.protocol);
    a[6] = request.unit;
    const auto exception = [&](std::uint8_t code) {
        // The length field counts what follows it: unit, function and exception code, hence 3.
        put_be16(a + 4, 3);
        a[7] = static_cast<std::uint8_t>(request.function | EXCEPTION_FLAG);
        a[8] = code;
        return ANSWER_HEADER_SIZE;
    };
    if (request.function != READ_INPUT_REGISTERS) return exception(ILLEGAL_FUNCTION);
    // The quantity limit also protects the writes below: 125 registers give a byte count of 250,
    // which fits one byte, and 9 + 250 = 259 bytes, exactly the size of out. A quantity of 0
    // passes and yields the bare 9-byte header.
    if (request.frame_size != REQUEST_SIZE || request.quantity > MAX_QUANTITY)
        return exception(ILLEGAL_DATA_VALUE);
    const std::size_t q = request.quantity;
    put_be16(a + 4, static_cast<unsigned int>(2 * q + 3));
    a[7] = READ_INPUT_REGISTERS;
    a[8] = static_cast<std::uint8_t>(2 * q);

    read_registers(memory.data, memory.settings, request.address,
                   out.subspan(ANSWER_HEADER_SIZE, 2 * q));
    return ANSWER_HEADER_SIZE + 2 * q;
}

std::optional<std::size_t> triggered_event(const Request& request, int first, int count) {
    // The address on the wire counts from 0 and registers from 1. With first 100 and count 8,
    // address 99 is register 100 and gives index 0, address 106 gives index 7, and address 107
    // gives nothing.
    const long r = static_cast<long>(request.address) + 1;
    if (request.frame_size != REQUEST_SIZE || request.quantity != 1 || count <= 0)
        return std::nullopt;
    if (r < first || r > static_cast<long>(first) + count - 1) return std::nullopt;
    return static_cast<std::size_t>(r - first);
}

namespace {

// Whether the first bytes of a frame (as many as are known) can begin a plausible frame:
// protocol identifier 0 and a length of 2..254.
bool plausible_start(std::span<const std::uint8_t> b) {
    if (b.size() > 2 && b[2] != 0) return false;
    if (b.size() > 3 && b[3] != 0) return false;
    if (b.size() > 4 && b[4] != 0) return false;
    // Byte 4 is already known to be 0 here, so byte 5 alone holds the length.
    return b.size() < MBAP_PREFIX_SIZE || (b[5] >= MIN_MBAP_LENGTH && b[5] <= MAX_MBAP_LENGTH);
}

bool is_dump_request(std::span<const std::uint8_t> chunk) {
    return chunk.size() >= 3 && chunk[0] == 'A' && chunk[1] == 'D' && chunk[2] == 'C';
}

// A chunk that is by its header one whole read of input registers.
bool is_read_request(std::span<const std::uint8_t> chunk) {
    return chunk.size() == REQUEST_SIZE && chunk[2] == 0 && chunk[3] == 0 && chunk[4] == 0 &&
           chunk[5] == REQUEST_MBAP_LENGTH && chunk[7] == READ_INPUT_REGISTERS;
}

// A 12-byte chunk that starts no other frame is one request whatever its length field says; a
// write of several registers announces its true size and is framed by it.
bool is_lone_request(std::span<const std::uint8_t> chunk) {
    if (chunk.size() != REQUEST_SIZE) return false;
    // For example, function 16 with length 9 announces 15 bytes, so these 12 are its beginning and
    // frame() must keep them. The same header with function 4 counts as a lone request.
    const bool other_frame = plausible_start(chunk.first(MBAP_PREFIX_SIZE)) &&
                             chunk[5] != REQUEST_MBAP_LENGTH && chunk[7] != READ_INPUT_REGISTERS;
    return !other_frame;
}

}  // namespace

std::size_t Session::receive_space() const {
    // An empty queue is not enough: with more than 4096 - 259 = 3837 bytes unsent, the next answer
    // might not fit.
    if (queue_len_ > 0 || output_room() < MAX_ANSWER_SIZE) return 0;
    return READ_SIZE;
}

// Does not check for room; callers compare output_room() first.
void Session::append_output(std::span<const std::uint8_t> bytes) {
    std::ranges::copy(bytes, out_.begin() + static_cast<std::ptrdiff_t>(out_len_));
    out_len_ += bytes.size();
}

// Moves the unsent rest to the front, so output() stays one contiguous run. A span taken from
// output() earlier no longer shows the same bytes.
void Session::sent(std::size_t n) {
    n = std::min(n, out_len_);
    std::copy(out_.begin() + static_cast<std::ptrdiff_t>(n),
              out_.begin() + static_cast<std::ptrdiff_t>(out_len_), out_.begin());
    out_len_ -= n;
}

void Session::queue_request(std::span<const std::uint8_t> frame) {
    // There is no check for a full ring. It holds because receive() starts with an empty queue and
    // 260 + 512 bytes contain at most 96 frames of 8 bytes, one less than MAX_QUEUED.
    Work& w = queue_[(queue_head_ + queue_len_++) % MAX_QUEUED];
    w.dump = false;
    w.request = parse_request(frame);
}

void Session::queue_dump() {
    queue_[(queue_head_ + queue_len_++) % MAX_QUEUED].dump = true;
}

bool Session::continues_pending(std::span<const std::uint8_t> chunk) const {
    if (partial_len_ == 0 || is_read_request(chunk)) return false;
    std::array<std::uint8_t, MBAP_PREFIX_SIZE> head{};
    const std::size_t from_partial = std::min(partial_len_, head.size());
    std::copy_n(partial_.begin(), from_partial, head.begin());
    // Borrows just enough of the chunk to complete the 6-byte prefix: with 4 bytes pending, 2 are
    // taken. With 6 or more pending, none are.
    const std::size_t from_chunk = std::min(chunk.size(), head.size() - from_partial);
    std::copy_n(chunk.begin(), from_chunk,
                head.begin() + static_cast<std::ptrdiff_t>(from_partial));
    return plausible_start(std::span(head).first(from_partial + from_chunk));
}

// Queues the complete frames of bytes that begin at a frame start and keeps an incomplete last
// frame for the next chunk.
void Session::frame(std::span<const std::uint8_t> bytes) {
    // Cleared first, so that the early return below drops the rest instead of leaving an old
    // fragment. The bytes must therefore not lie in partial_ itself.
    partial_len_ = 0;
    while (!bytes.empty()) {
        if (!plausible_start(bytes.first(std::min(bytes.size(), MBAP_PREFIX_SIZE)))) return;
        if (bytes.size() < MBAP_PREFIX_SIZE) break;
        const std::size_t size = MBAP_PREFIX_SIZE + bytes[5];
        if (bytes.size() < size) break;
        queue_request(bytes.first(size));
        bytes = bytes.subspan(size);
    }
    // What is left is shorter than its announced size, at most 260, or than the prefix, so it fits
    // partial_.
    std::ranges::copy(bytes, partial_.begin());
    partial_len_ = bytes.size();
}

void Session::receive(std::span<const std::uint8_t> chunk, const ServedMemory& memory,
                      EventSink& events) {
    chunk = chunk.first(std::min(chunk.size(), receive_space()));
    if (chunk.empty()) return;
    if (continues_pending(chunk)) {
        std::array<std::uint8_t, MAX_FRAME_SIZE + READ_SIZE> joined{};
        std::copy_n(partial_.begin(), partial_len_, joined.begin());
        std::ranges::copy(chunk, joined.begin() + static_cast<std::ptrdiff_t>(partial_len_));
        frame(std::span(joined).first(partial_len_ + chunk.size()));
    } else {
        // A lone request bypasses frame(), so the stale fragment has to be dropped here or it
        // would be joined to a later chunk.
        partial_len_ = 0;
        // The 'C' stands where a frame needs a protocol byte of 0. A 12-byte chunk is thus also
        // queued as a lone request, while frame() drops one of any other size.
        if (is_dump_request(chunk)) queue_dump();
        if (is_lone_request(chunk))
            queue_request(chunk);
        else
            frame(chunk);
    }
    answer_pending(memory, events);
}

void Session::answer_pending(const ServedMemory& memory, EventSink& events) {
    while (queue_len_ > 0) {
        const Work& w = queue_[queue_head_];
        if (w.dump) {
            if (output_room() < ADC_DUMP_SIZE) return;
            append_output(memory.data.first(ADC_DUMP_SIZE));
        } else {
            // Tests for the largest answer before building anything. A request that has to wait
            // has raised no event yet, so retrying it later does not raise one twice.
            if (output_room() < MAX_ANSWER_SIZE) return;
            const Request& request = w.request;
            std::array<std::uint8_t, MAX_ANSWER_SIZE> answer{};
            const std::size_t n = build_answer(request, memory, answer);
            if (const auto index = triggered_event(request, memory.settings.first_event_register,
                                                   memory.settings.event_count))
                events.raise(*index, request.address + 1);
            append_output(std::span(answer).first(n));
        }
        queue_head_ = (queue_head_ + 1) % MAX_QUEUED;
        --queue_len_;
    }
}

}  // namespace omu::server
