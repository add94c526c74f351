#include "requests.h"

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

constexpr std::size_t LOCAL_LAST_ADDRESS = 53;
constexpr std::size_t SAT_FIRST_ADDRESS = 54;
constexpr std::size_t SAT_BLOCK_REGISTERS = 18;
constexpr std::size_t SERIAL_FIRST_ADDRESS = 1000;

}  // namespace

Request parse_request(std::span<const std::uint8_t, REQUEST_SIZE> b) {
    return {be16(&b[0]), be16(&b[2]), be16(&b[4]), b[6], b[7], be16(&b[8]), be16(&b[10])};
}

Placement place(const Settings& settings, std::uint16_t address) {
    const std::size_t k = address;
    if (k <= LOCAL_LAST_ADDRESS) {
        const std::size_t w = settings.float_enabled ? 1 : 2;
        return {2 * w * k, 2 * w};
    }
    if (k < SERIAL_FIRST_ADDRESS) {
        const std::size_t block = (k - SAT_FIRST_ADDRESS) / SAT_BLOCK_REGISTERS;
        const std::size_t position = (k - SAT_FIRST_ADDRESS) % SAT_BLOCK_REGISTERS;
        // Blocks past the sixteen satellites have no float flag: integer layout.
        const bool float_layout = block < SAT_BLOCKS && settings.sat_float[block] != 0;
        const std::size_t w = float_layout ? 1 : 2;
        return {sat_block_offset(block) + 2 * w * position, 2 * w};
    }
    return {2 * k, 2};
}

std::size_t build_answer(const Request& request, const ServedMemory& memory,
                         std::span<std::uint8_t, MAX_ANSWER_SIZE> out) {
    std::uint8_t* a = out.data();
    put_be16(a, request.transaction);
    put_be16(a + 2, request.protocol);
    a[6] = request.unit;
    if (request.quantity > MAX_QUANTITY) {
        put_be16(a + 4, 3);
        a[7] = static_cast<std::uint8_t>(request.function | 0x80);
        a[8] = ILLEGAL_DATA_VALUE;
        return ANSWER_HEADER_SIZE;
    }
    const std::size_t q = request.quantity;
    put_be16(a + 4, static_cast<unsigned int>(2 * q + 3));
    a[7] = READ_INPUT_REGISTERS;
    a[8] = static_cast<std::uint8_t>(2 * q);

    // Only bytes below the end of the mirrored serial image are served; the rest reads 0xFFFF.
    const std::size_t served_end =
        SERIAL_OFFSET + static_cast<std::size_t>(std::max(memory.settings.memory_size, 0));
    const bool real_data = request.function == READ_INPUT_REGISTERS;
    const Placement pl = place(memory.settings, request.address);
    std::uint8_t* v = a + ANSWER_HEADER_SIZE;
    std::size_t p = pl.first;
    for (std::size_t i = 0; i < q; ++i, p += pl.stride, v += 2) {
        if (real_data && p + 1 < served_end) {
            v[0] = memory.data[p];
            v[1] = memory.data[p + 1];
        } else {
            v[0] = v[1] = 0xFF;
        }
    }
    return ANSWER_HEADER_SIZE + 2 * q;
}

std::optional<std::size_t> triggered_event(const Request& request, int first, int count) {
    const long r = static_cast<long>(request.address) + 1;
    if (request.quantity != 1 || count <= 0) return std::nullopt;
    if (r < first || r > static_cast<long>(first) + count - 1) return std::nullopt;
    return static_cast<std::size_t>(r - first);
}

std::size_t Session::receive_space() const {
    if (output_room() < MAX_ANSWER_SIZE) return 0;
    return std::min(READ_SIZE, INPUT_CAPACITY - in_len_);
}

void Session::append_output(std::span<const std::uint8_t> bytes) {
    std::ranges::copy(bytes, out_.begin() + static_cast<std::ptrdiff_t>(out_len_));
    out_len_ += bytes.size();
}

void Session::sent(std::size_t n) {
    n = std::min(n, out_len_);
    std::copy(out_.begin() + static_cast<std::ptrdiff_t>(n),
              out_.begin() + static_cast<std::ptrdiff_t>(out_len_), out_.begin());
    out_len_ -= n;
}

bool Session::receive(std::span<const std::uint8_t> chunk, const ServedMemory& memory,
                      EventSink& events) {
    chunk = chunk.first(std::min(chunk.size(), receive_space()));
    if (in_len_ == 0 && chunk.size() >= 3 && chunk[0] == 'A' && chunk[1] == 'D' &&
        chunk[2] == 'C') {
        append_output(memory.data.first(ADC_DUMP_SIZE));
        return true;
    }
    std::ranges::copy(chunk, in_.begin() + static_cast<std::ptrdiff_t>(in_len_));
    in_len_ += chunk.size();
    return answer_pending(memory, events);
}

bool Session::answer_pending(const ServedMemory& memory, EventSink& events) {
    std::size_t head = 0;
    bool well_formed = true;
    while (in_len_ - head >= MBAP_PREFIX_SIZE && output_room() >= MAX_ANSWER_SIZE) {
        const std::uint8_t* frame = in_.data() + head;
        const std::uint16_t length = be16(frame + 4);
        if (length < MIN_MBAP_LENGTH || length > MAX_MBAP_LENGTH) {
            well_formed = false;
            break;
        }
        const std::size_t size = MBAP_PREFIX_SIZE + length;
        if (in_len_ - head < size) break;
        head += size;
        // Only the 12-byte read requests get an answer; other frames are skipped whole.
        if (length != REQUEST_MBAP_LENGTH) continue;
        const Request request =
            parse_request(std::span<const std::uint8_t, REQUEST_SIZE>(frame, REQUEST_SIZE));
        std::array<std::uint8_t, MAX_ANSWER_SIZE> answer;
        const std::size_t n = build_answer(request, memory, answer);
        if (const auto index = triggered_event(request, memory.settings.first_event_register,
                                               memory.settings.event_count))
            events.raise(*index, request.address + 1);
        append_output(std::span(answer).first(n));
    }
    std::copy(in_.begin() + static_cast<std::ptrdiff_t>(head),
              in_.begin() + static_cast<std::ptrdiff_t>(in_len_), in_.begin());
    in_len_ -= head;
    return well_formed;
}

}  // namespace omu::server
