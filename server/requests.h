// Request handling of the Modbus TCP server: framing of a client's byte stream, the register
// map over the served memory, the answers and the event-register rule. Pure functions over
// buffers; the daemon only moves bytes between sockets and these types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "device/register_map.h"
#include "device/shared_memory.h"

namespace omu::server {

inline constexpr std::size_t REQUEST_SIZE = 12;
inline constexpr std::size_t ANSWER_HEADER_SIZE = 9;
inline constexpr std::uint16_t MAX_QUANTITY = 125;
inline constexpr std::size_t MAX_ANSWER_SIZE =
    ANSWER_HEADER_SIZE + 2 * std::size_t{MAX_QUANTITY};  // 259
inline constexpr std::size_t ADC_DUMP_SIZE = 52;
inline constexpr std::uint8_t READ_INPUT_REGISTERS = 4;
// Exception codes: the function answers with function | 0x80 and one of these.
inline constexpr std::uint8_t ILLEGAL_FUNCTION = 1;
inline constexpr std::uint8_t ILLEGAL_DATA_VALUE = 3;
inline constexpr std::uint8_t EXCEPTION_FLAG = 0x80;
// The MBAP length field counts the unit identifier and the PDU; a Modbus TCP frame is at most
// 260 bytes.
inline constexpr std::size_t MBAP_PREFIX_SIZE = 6;
inline constexpr std::uint16_t MIN_MBAP_LENGTH = 2;
inline constexpr std::uint16_t MAX_MBAP_LENGTH = 254;
inline constexpr std::uint16_t REQUEST_MBAP_LENGTH = REQUEST_SIZE - MBAP_PREFIX_SIZE;
// The shortest frame: the MBAP header, the unit identifier and a function code.
inline constexpr std::size_t MIN_FRAME_SIZE = MBAP_PREFIX_SIZE + MIN_MBAP_LENGTH;

// What the start-up files fix about the answers: the register layout, and the events.
struct Settings : RegisterLayout {
    int first_event_register = 0;
    int event_count = 0;  // events that reads may raise; 0 without events
};

struct ServedMemory {
    std::span<const std::uint8_t, DATA_ARRAY_SIZE> data;
    const Settings& settings;
};

struct Request {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;
    std::uint8_t unit = 0;
    std::uint8_t function = 0;
    std::uint16_t address = 0;   // bytes 8..9 of a 12-byte frame
    std::uint16_t quantity = 0;  // bytes 10..11 of a 12-byte frame
    // Only a 12-byte frame has the shape of a read request; other frames are answered from
    // their header alone.
    std::uint16_t frame_size = REQUEST_SIZE;
};

// Fields of one complete frame of at least MIN_FRAME_SIZE bytes.
Request parse_request(std::span<const std::uint8_t> frame);

// Writes the answer to a request into out and returns its size. A read of input registers in a
// 12-byte frame gets 9 + 2q bytes, under function code 4; every other answer is a 9-byte
// exception answer under the request's function | 0x80: "illegal function" for every function
// but 4, "illegal data value" for a function-4 frame of another size or a quantity above 125.
std::size_t build_answer(const Request& request, const ServedMemory& memory,
                         std::span<std::uint8_t, MAX_ANSWER_SIZE> out);

// Event registers count from 1. A 12-byte request for exactly one register R with first <= R <
// first + count raises event R - first, whatever its function code (the answer may be an
// exception).
std::optional<std::size_t> triggered_event(const Request& request, int first, int count);

// Receives the events that reads of event registers raise.
class EventSink {
  public:
    virtual void raise(std::size_t index, int register_number) = 0;

  protected:
    ~EventSink() = default;
};

// The byte stream of one client, framed as the device's clients expect of it.
//
// Contract:
// - Requests are framed by their MBAP header (a frame is 6 + length bytes), so a request split
//   over several reads, or several requests in one read, are each answered, in order, whatever
//   their function: each complete frame gets exactly one answer (build_answer).
// - A frame is plausible when its protocol identifier is 0 and its length field 2..254. Pending
//   bytes that do not begin a plausible frame are dropped, and so is the rest of a chunk from
//   the first implausible header on: a garbled byte costs at most the chunk it came in and the
//   requests that share it.
// - A 12-byte chunk that is a whole read request by its header (protocol 0, length 6, function
//   4) starts anew even when pending bytes announced a longer frame: a stray fragment costs at
//   most its own chunk.
// - A chunk that does not continue a plausible pending frame and is exactly 12 bytes long is
//   one request whatever its header says (clients send one request per write), unless it is
//   the beginning of a plausible frame of another size with a function other than 4 (a write
//   of several registers), which is framed as announced.
// - Such a chunk that starts with "ADC" is the debug dump request: the first 52 served bytes are
//   answered first, then the chunk is handled as any other (a 12-byte one also gets its answer).
// - Nothing a client sends closes its connection.
// - Answers queue in the output until the daemon has sent them. A chunk is taken only once the
//   requests of the previous ones are answered and the output has room for an answer, so a
//   client that stops reading only stalls itself, and memory stays bounded.
class Session {
  public:
    static constexpr std::size_t OUTPUT_CAPACITY = 4096;
    static constexpr std::size_t READ_SIZE = 512;

    // How many bytes the next read may take: 0 while requests wait for room in the output.
    std::size_t receive_space() const;

    // Takes one received chunk (at most receive_space() bytes) and answers what it completes,
    // as far as the output has room.
    void receive(std::span<const std::uint8_t> chunk, const ServedMemory& memory,
                 EventSink& events);

    // Answers requests that waited for room in the output.
    void answer_pending(const ServedMemory& memory, EventSink& events);

    std::span<const std::uint8_t> output() const { return {out_.data(), out_len_}; }
    // The daemon sent the first n bytes of output().
    void sent(std::size_t n);

  private:
    // The longest frame the header allows: a partial one never exceeds it.
    static constexpr std::size_t MAX_FRAME_SIZE = MBAP_PREFIX_SIZE + MAX_MBAP_LENGTH;
    // One chunk and the partial frame before it hold at most this many frames, and the dump.
    static constexpr std::size_t MAX_QUEUED = (MAX_FRAME_SIZE + READ_SIZE) / MIN_FRAME_SIZE + 1;

    struct Work {
        bool dump = false;
        Request request;
    };

    bool continues_pending(std::span<const std::uint8_t> chunk) const;
    void frame(std::span<const std::uint8_t> bytes);
    void queue_request(std::span<const std::uint8_t> frame);
    void queue_dump();
    std::size_t output_room() const { return OUTPUT_CAPACITY - out_len_; }
    void append_output(std::span<const std::uint8_t> bytes);

    std::array<std::uint8_t, MAX_FRAME_SIZE> partial_{};  // start of an incomplete frame
    std::size_t partial_len_ = 0;
    std::array<Work, MAX_QUEUED> queue_{};  // requests waiting for room in the output
    std::size_t queue_head_ = 0;
    std::size_t queue_len_ = 0;
    std::array<std::uint8_t, OUTPUT_CAPACITY> out_{};
    std::size_t out_len_ = 0;
};

}  // namespace omu::server
