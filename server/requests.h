// Request handling of the Modbus TCP server: framing of a client's byte stream, the register
// map over the served memory, the answers and the event-register rule. Pure functions over
// buffers; the daemon only moves bytes between sockets and these types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "shared_memory.h"

namespace omu::server {

// Served memory: bytes 0..1999 the server image, from 2000 on the mirrored serial image.
inline constexpr std::size_t DATA_ARRAY_SIZE = 20000;
inline constexpr std::size_t SERIAL_OFFSET = IMAGE_SIZE;
inline constexpr std::size_t REQUEST_SIZE = 12;
inline constexpr std::size_t ANSWER_HEADER_SIZE = 9;
inline constexpr std::uint16_t MAX_QUANTITY = 125;
inline constexpr std::size_t MAX_ANSWER_SIZE = ANSWER_HEADER_SIZE + 2 * MAX_QUANTITY;  // 259
inline constexpr std::size_t ADC_DUMP_SIZE = 52;
inline constexpr std::uint8_t READ_INPUT_REGISTERS = 4;
inline constexpr std::uint8_t ILLEGAL_DATA_VALUE = 3;
// The MBAP length field counts the unit identifier and the PDU; a Modbus TCP frame is at most
// 260 bytes.
inline constexpr std::size_t MBAP_PREFIX_SIZE = 6;
inline constexpr std::uint16_t MIN_MBAP_LENGTH = 2;
inline constexpr std::uint16_t MAX_MBAP_LENGTH = 254;
inline constexpr std::uint16_t REQUEST_MBAP_LENGTH = REQUEST_SIZE - MBAP_PREFIX_SIZE;

using DataArray = std::array<std::uint8_t, DATA_ARRAY_SIZE>;

// What the start-up files fix about the answers.
struct Settings {
    bool float_enabled = true;                         // layout of registers 0..53
    std::array<std::uint8_t, SAT_BLOCKS> sat_float{};  // layout of each satellite block
    int memory_size = static_cast<int>(IMAGE_SIZE);    // mirrored serial-image bytes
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
    std::uint16_t address = 0;
    std::uint16_t quantity = 0;
};

Request parse_request(std::span<const std::uint8_t, REQUEST_SIZE> bytes);

// Byte position in the served memory of the first register, and the distance between two
// registers of the same request (2 or 4): fixed by the starting address alone.
struct Placement {
    std::size_t first;
    std::size_t stride;
};
Placement place(const Settings& settings, std::uint16_t address);

// Writes the answer to a request into out and returns its size: 9 + 2q bytes, or the 9-byte
// exception answer "illegal data value" for quantities above 125.
std::size_t build_answer(const Request& request, const ServedMemory& memory,
                         std::span<std::uint8_t, MAX_ANSWER_SIZE> out);

// Event registers count from 1. A read of exactly one register R with first <= R < first +
// count raises event R - first.
std::optional<std::size_t> triggered_event(const Request& request, int first, int count);

// Receives the events that reads of event registers raise.
class EventSink {
  public:
    virtual void raise(std::size_t index, int register_number) = 0;

  protected:
    ~EventSink() = default;
};

// The byte stream of one client. Requests are framed by their MBAP header, so a request split
// over several reads, or several requests in one read, are each answered. Answers queue in the
// output until the daemon has sent them; requests wait in the input while the output has no
// room for one more answer, so a client that stops reading only stalls itself.
class Session {
  public:
    static constexpr std::size_t INPUT_CAPACITY = 1024;
    static constexpr std::size_t OUTPUT_CAPACITY = 4096;
    static constexpr std::size_t READ_SIZE = 512;

    // How many bytes the next read may take: 0 while the input is full or the output has no
    // room for an answer.
    std::size_t receive_space() const;

    // Takes one received chunk (at most receive_space() bytes) and answers what it completes.
    // A chunk starting with "ADC" while no request is partly received is the debug dump
    // request: it gets the first 52 served bytes and is otherwise dropped. Returns false when
    // the stream carries an impossible MBAP length: the connection must be closed.
    bool receive(std::span<const std::uint8_t> chunk, const ServedMemory& memory,
                 EventSink& events);

    // Answers requests that waited for room in the output. Returns false as receive() does.
    bool answer_pending(const ServedMemory& memory, EventSink& events);

    std::span<const std::uint8_t> output() const { return {out_.data(), out_len_}; }
    // The daemon sent the first n bytes of output().
    void sent(std::size_t n);

  private:
    std::size_t output_room() const { return OUTPUT_CAPACITY - out_len_; }
    void append_output(std::span<const std::uint8_t> bytes);

    std::array<std::uint8_t, INPUT_CAPACITY> in_{};
    std::size_t in_len_ = 0;
    std::array<std::uint8_t, OUTPUT_CAPACITY> out_{};
    std::size_t out_len_ = 0;
};

}  // namespace omu::server
