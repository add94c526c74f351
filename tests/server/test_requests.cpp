// Register map, answers, framing of the client stream and the event-register rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/requests.h"

using namespace omu;
using namespace omu::server;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes request(std::uint16_t address, std::uint16_t quantity, std::uint8_t function = 4,
              std::uint16_t transaction = 0x1234, std::uint16_t protocol = 0,
              std::uint8_t unit = 0x11) {
    return {static_cast<std::uint8_t>(transaction >> 8),
            static_cast<std::uint8_t>(transaction),
            static_cast<std::uint8_t>(protocol >> 8),
            static_cast<std::uint8_t>(protocol),
            0,
            6,
            unit,
            function,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(quantity >> 8),
            static_cast<std::uint8_t>(quantity)};
}

// Every byte differs from its neighbours, so a wrong position or stride shows.
DataArray pattern() {
    DataArray d{};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<std::uint8_t>(i * 37 + i / 256 + 1);
    return d;
}

struct Served {
    DataArray data = pattern();
    Settings settings;
    ServedMemory memory() const { return {data, settings}; }

    // The answer to one complete frame.
    Bytes answer(const Bytes& frame) const {
        std::array<std::uint8_t, MAX_ANSWER_SIZE> out{};
        const auto n = build_answer(parse_request(frame), memory(), out);
        return {out.begin(), out.begin() + static_cast<long>(n)};
    }
    // Register values of an answer to a read at address for quantity.
    Bytes values(std::uint16_t address, std::uint16_t quantity) const {
        const Bytes a = answer(request(address, quantity));
        return {a.begin() + ANSWER_HEADER_SIZE, a.end()};
    }
    // What registers taken from these byte positions hold (0xFFFF for -1).
    Bytes at(std::initializer_list<long> positions) const {
        Bytes v;
        for (const long p : positions) {
            v.push_back(p < 0 ? 0xFF : data[static_cast<std::size_t>(p)]);
            v.push_back(p < 0 ? 0xFF : data[static_cast<std::size_t>(p) + 1]);
        }
        return v;
    }
};

}  // namespace

TEST(RegisterMap, LocalAreaInBothLayouts) {
    Served s;
    EXPECT_EQ(s.values(6, 2), s.at({12, 14}));  // float: bytes 12, 13, 14, 15
    EXPECT_EQ(s.values(0, 1), s.at({0}));
    // A float-layout request running into the satellite area keeps its stride of 2.
    EXPECT_EQ(s.values(52, 4), s.at({104, 106, 108, 110}));
    s.settings.float_enabled = false;
    // Integer layout: the first two of every four bytes, from byte 4k.
    EXPECT_EQ(s.values(6, 2), s.at({24, 28}));
    // Registers 3..26 are the 24 local channels, 27.. the start of the satellite area.
    EXPECT_EQ(s.values(3, 1), s.at({12}));
    EXPECT_EQ(s.values(26, 2), s.at({104, 108}));
}

TEST(RegisterMap, SatelliteBlocksFollowTheirOwnFlag) {
    Served s;
    s.settings.float_enabled = false;  // the device flag does not reach the satellite area
    EXPECT_EQ(s.values(90, 1), s.at({180}));
    EXPECT_EQ(s.values(91, 1), s.at({184}));
    EXPECT_EQ(s.values(54 + 36 + 8, 1), s.at({180 + 32}));  // channel 8 of block 2
    // Integer positions 9..17 fall in the next block.
    EXPECT_EQ(s.values(54 + 36 + 9, 1), s.at({216}));
    s.settings.sat_float[2] = 1;
    EXPECT_EQ(s.values(90, 1), s.at({180}));
    EXPECT_EQ(s.values(91, 1), s.at({182}));
    EXPECT_EQ(s.values(90 + 17, 2), s.at({214, 216}));  // last register, then onward by 2
    // Block 1 keeps the integer stride even when the request runs into the float block 2.
    EXPECT_EQ(s.values(72, 10), s.at({144, 148, 152, 156, 160, 164, 168, 172, 176, 180}));
    // Any non-zero flag is the float layout, as the plug-in reads it too.
    s.settings.sat_float[2] = 2;
    EXPECT_EQ(s.values(91, 1), s.at({182}));
}

TEST(RegisterMap, AddressesPastTheSatellitesUseTheIntegerStride) {
    Served s;
    s.settings.sat_float.fill(1);
    EXPECT_EQ(s.values(342, 2), s.at({684, 688}));
    // The highest ones reach into the mirrored serial image.
    EXPECT_EQ(s.values(999, 2), s.at({2016, 2020}));
    s.settings.memory_size = 0;
    EXPECT_EQ(s.values(999, 1), s.at({-1}));
}

TEST(RegisterMap, SerialImageWithinTheMirroredSize) {
    Served s;
    EXPECT_EQ(s.values(1000, 3), s.at({2000, 2002, 2004}));
    // Sizes summing to 0 mirror 2000 bytes: register 1999 is served, 2000 is not.
    EXPECT_EQ(s.values(1998, 3), s.at({3996, 3998, -1}));
    s.settings.memory_size = static_cast<int>(SERIAL_IMAGE_SIZE);
    EXPECT_EQ(s.values(5999, 2), s.at({11998, -1}));
    // The top of the address space reads 0xFFFF and stays inside the served memory.
    EXPECT_EQ(s.values(65535, 125), Bytes(250, 0xFF));
}

TEST(Answers, HeaderQuantityZeroAndTooMany) {
    Served s;
    EXPECT_EQ(s.answer(request(10, 0, 4, 0xABCD, 7, 0x42)),
              (Bytes{0xAB, 0xCD, 0, 7, 0, 3, 0x42, 4, 0}));
    const Bytes full = s.answer(request(0, 125));
    ASSERT_EQ(full.size(), MAX_ANSWER_SIZE);
    EXPECT_EQ(full[4] << 8 | full[5], 253);
    EXPECT_EQ(full[8], 250);
    // Above 125 registers: exception "illegal data value".
    EXPECT_EQ(s.answer(request(0, 126, 4, 0xABCD, 7, 0x42)),
              (Bytes{0xAB, 0xCD, 0, 7, 0, 3, 0x42, 0x84, 3}));
}

TEST(Answers, EveryOtherFunctionIsIllegalUnderItsOwnCode) {
    Served s;
    // Reads of holding registers and coils, writes, device identification, and codes that are
    // themselves exception codes: each one answered with its own function code.
    for (const int function : {0, 1, 2, 3, 5, 6, 15, 16, 23, 43, 0x84, 0xFF}) {
        const auto f = static_cast<std::uint8_t>(function);
        const auto e = static_cast<std::uint8_t>(function | 0x80);
        EXPECT_EQ(s.answer(request(0, 2, f, 0xABCD, 7, 0x42)),
                  (Bytes{0xAB, 0xCD, 0, 7, 0, 3, 0x42, e, 1}))
            << function;
        // A quantity no read may ask for does not change the exception.
        EXPECT_EQ(s.answer(request(0, 0xFFFF, f))[8], 1) << function;
    }
    // Frames of other sizes: a write of two registers, device identification, a bare code.
    EXPECT_EQ(s.answer({0, 9, 0, 0, 0, 11, 1, 16, 0, 0, 0, 2, 4, 1, 2, 3, 4}),
              (Bytes{0, 9, 0, 0, 0, 3, 1, 0x90, 1}));
    EXPECT_EQ(s.answer({0, 8, 0, 0, 0, 5, 1, 43, 14, 1, 0}), (Bytes{0, 8, 0, 0, 0, 3, 1, 0xAB, 1}));
    EXPECT_EQ(s.answer({0, 7, 0, 0, 0, 2, 1, 17}), (Bytes{0, 7, 0, 0, 0, 3, 1, 0x91, 1}));
    // Function 4 in a frame that is not 12 bytes long has no read request's shape.
    EXPECT_EQ(s.answer({0, 6, 0, 0, 0, 2, 1, 4}), (Bytes{0, 6, 0, 0, 0, 3, 1, 0x84, 3}));
    EXPECT_EQ(s.answer({0, 6, 0, 0, 0, 7, 1, 4, 0, 0, 0, 1, 0}),
              (Bytes{0, 6, 0, 0, 0, 3, 1, 0x84, 3}));
}

TEST(EventRule, ExactlyOneRegisterOfTheRange) {
    struct Case {
        std::uint16_t address{}, quantity{};
        std::uint8_t function{};
        int first{}, count{};
        std::optional<std::size_t> event{};
    };
    const Case cases[] = {
        {39, 1, 4, 40, 3, 0},
        {39, 2, 4, 40, 3, std::nullopt},
        {42, 1, 4, 40, 3, std::nullopt},
        {41, 1, 4, 40, 3, 2},
        {38, 1, 4, 40, 3, std::nullopt},
        {41, 1, 3, 40, 3, 2},  // function code not consulted
        {0, 1, 4, 0, 2, 1},
        {39, 1, 4, 40, 0, std::nullopt},
        {39, 1, 4, 40, -1, std::nullopt},
        {65535, 1, 4, 65535, 2, 1},
        {0, 1, 4, 0x7FFFFFFF, 5, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(triggered_event(parse_request(request(c.address, c.quantity, c.function)),
                                  c.first, c.count),
                  c.event)
            << "address " << c.address << " quantity " << c.quantity;
    }
    // Only a 12-byte request has a quantity: a write of one register in the range raises nothing.
    const Bytes write = {0, 1, 0, 0, 0, 9, 1, 16, 0, 39, 0, 1, 2, 0, 5};
    EXPECT_EQ(triggered_event(parse_request(write), 40, 3), std::nullopt);
}

namespace {

struct RecordingSink final : EventSink {
    void raise(std::size_t index, int register_number) override {
        raised.emplace_back(index, register_number);
    }
    std::vector<std::pair<std::size_t, int>> raised;
};

// A client stream: chunks in, answers out.
struct Stream {
    Served served;
    Session session;
    RecordingSink sink;
    Bytes received;

    void feed(const Bytes& chunk) {
        session.receive(chunk, served.memory(), sink);
        drain();
    }
    void drain() {
        while (!session.output().empty()) {
            const auto out = session.output();
            received.insert(received.end(), out.begin(), out.end());
            session.sent(out.size());
            session.answer_pending(served.memory(), sink);
        }
    }
    // Transaction identifiers of the Modbus answers received, in order.
    std::vector<int> transactions() const {
        std::vector<int> ids;
        for (std::size_t p = 0; p + ANSWER_HEADER_SIZE <= received.size();) {
            ids.push_back(received[p] << 8 | received[p + 1]);
            p += MBAP_PREFIX_SIZE + (std::size_t{received[p + 4]} << 8 | received[p + 5]);
        }
        return ids;
    }
};

Bytes answer_to(const Bytes& frame) {
    return Served{}.answer(frame);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(Framing, SplitRequestsAreAnsweredOnceComplete) {
    const Bytes r = request(6, 2, 4, 1);
    for (const std::size_t cut : {1UL, 5UL, 6UL, 7UL, 11UL}) {
        Stream s;
        s.feed(Bytes(r.begin(), r.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(s.received.empty()) << cut;
        s.feed(Bytes(r.begin() + static_cast<long>(cut), r.end()));
        EXPECT_EQ(s.received, s.served.answer(r)) << cut;
    }
}

TEST(Framing, CoalescedRequestsAreEachAnsweredInOrder) {
    Stream s;
    const Bytes all = concat(
        {request(0, 1, 4, 1), request(1000, 3, 4, 2), request(6, 2, 3, 3), request(54, 18, 4, 4)});
    // One and a half requests, then the rest together with more.
    s.feed(Bytes(all.begin(), all.begin() + 18));
    EXPECT_EQ(s.transactions(), (std::vector<int>{1}));
    s.feed(Bytes(all.begin() + 18, all.end()));
    EXPECT_EQ(s.transactions(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(
        s.received,
        concat({s.served.answer(request(0, 1, 4, 1)), s.served.answer(request(1000, 3, 4, 2)),
                s.served.answer(request(6, 2, 3, 3)), s.served.answer(request(54, 18, 4, 4))}));
}

TEST(Framing, EveryFrameIsAnsweredWhateverItsFunction) {
    const Bytes write = {0, 9, 0, 0, 0, 11, 1, 16, 0, 0, 0, 2, 4, 1, 2, 3, 4};
    const Bytes identify = {0, 11, 0, 0, 0, 5, 1, 43, 14, 1, 0};
    const Bytes holding = request(0, 2, 3, 12);
    const Bytes all =
        concat({write, request(0, 1, 4, 10), identify, holding, request(6, 2, 4, 13)});
    const Bytes expected =
        concat({answer_to(write), answer_to(request(0, 1, 4, 10)), answer_to(identify),
                answer_to(holding), answer_to(request(6, 2, 4, 13))});
    // Together in one read, one at a time, and cut at every byte.
    Stream together;
    together.feed(all);
    EXPECT_EQ(together.received, expected);
    Stream each;
    for (const Bytes& f : {write, request(0, 1, 4, 10), identify, holding, request(6, 2, 4, 13)})
        each.feed(f);
    EXPECT_EQ(each.received, expected);
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
        Stream s;
        s.feed(Bytes(all.begin(), all.begin() + static_cast<long>(cut)));
        s.feed(Bytes(all.begin() + static_cast<long>(cut), all.end()));
        EXPECT_EQ(s.received, expected) << cut;
    }
}

TEST(Framing, AWriteCutAfterTwelveBytesIsOneFrame) {
    // The first 12 bytes of a write of several registers announce 17: one answer, once whole.
    Stream s;
    const Bytes write = {0, 9, 0, 0, 0, 11, 1, 16, 0, 0, 0, 2, 4, 1, 2, 3, 4};
    s.feed(Bytes(write.begin(), write.begin() + 12));
    EXPECT_TRUE(s.received.empty());
    s.feed(Bytes(write.begin() + 12, write.end()));
    s.feed(request(0, 1, 4, 10));
    EXPECT_EQ(s.received, concat({answer_to(write), answer_to(request(0, 1, 4, 10))}));
}

TEST(Framing, AStrayFragmentCostsAtMostItsOwnChunk) {
    // Fragments that announce more bytes than ever come: every later request is answered.
    const std::vector<Bytes> fragments = {
        {0, 1, 0, 0, 0, 200},                          // a header announcing 200 bytes
        {0, 1, 0, 0, 0, 254, 1, 16},                   // the longest frame, with unit and function
        {0, 1, 0, 0, 0, 6, 1, 4, 0},                   // a read cut short
        {0, 1, 0, 0, 0, 11, 1, 16, 0, 0, 0, 2, 4, 1},  // a write cut short
    };
    for (const Bytes& fragment : fragments) {
        Stream s;
        s.feed(fragment);
        std::vector<int> sent;
        for (int t = 100; t < 117; ++t) {
            s.feed(request(static_cast<std::uint16_t>(t), 1, 4, static_cast<std::uint16_t>(t)));
            sent.push_back(t);
        }
        EXPECT_EQ(s.transactions(), sent) << fragment.size();
    }
    // What it announced is still taken when it comes in a chunk of another size.
    Stream s;
    s.feed({0, 1, 0, 0, 0, 11, 1, 16, 0, 0});
    s.feed({0, 2, 4, 1, 2, 3, 4});
    EXPECT_EQ(s.received, answer_to({0, 1, 0, 0, 0, 11, 1, 16, 0, 0, 0, 2, 4, 1, 2, 3, 4}));
}

TEST(Framing, GarbageCostsAtMostItsChunk) {
    // Implausible headers (protocol identifier not 0, length outside 2..254) behind a request:
    // the rest of that chunk is dropped, and the next chunk is served as if nothing happened.
    for (const auto& [protocol, length] : std::vector<std::pair<int, int>>{
             {0, 0}, {0, 1}, {0, 255}, {0, 0xFFFF}, {1, 6}, {0x4142, 6}}) {
        Stream s;
        Bytes garbage = request(0, 1, 4, 8);
        garbage[2] = static_cast<std::uint8_t>(protocol >> 8);
        garbage[3] = static_cast<std::uint8_t>(protocol);
        garbage[4] = static_cast<std::uint8_t>(length >> 8);
        garbage[5] = static_cast<std::uint8_t>(length);
        s.feed(concat({request(0, 1, 4, 7), garbage, request(0, 1, 4, 9)}));
        s.feed(request(0, 1, 4, 10));
        s.feed(concat({request(0, 1, 4, 11), request(0, 1, 4, 12)}));
        EXPECT_EQ(s.transactions(), (std::vector<int>{7, 10, 11, 12})) << protocol << " " << length;
    }
}

TEST(Framing, AStrayByteDoesNotSwallowTheNextRequest) {
    // Whatever the stray byte and the request's transaction identifier, the request that
    // follows in a later read is answered.
    for (const std::uint8_t stray : std::vector<std::uint8_t>{0x00, 0x01, 0x41, 0xFF}) {
        for (const std::uint16_t transaction :
             std::vector<std::uint16_t>{0x0000, 0x0001, 0x0006, 0x0100, 0xFFFF}) {
            Stream s;
            s.feed({stray});
            s.feed(request(6, 2, 4, transaction));
            EXPECT_EQ(s.received, s.served.answer(request(6, 2, 4, transaction)))
                << int{stray} << " " << transaction;
        }
    }
}

TEST(Framing, ATwelveByteChunkIsARequestWhateverItsLengthSays) {
    struct Case {
        std::uint8_t function;
        std::uint16_t length;
    };
    // Function 4 whatever its length; other functions when no plausible frame is announced.
    for (const Case c : std::vector<Case>{{4, 0},
                                          {4, 2},
                                          {4, 7},
                                          {4, 100},
                                          {4, 0xFFFF},
                                          {3, 0},
                                          {3, 1},
                                          {3, 255},
                                          {6, 0xFFFF}}) {
        Stream s;
        Bytes r = request(54, 3, c.function, 3);
        r[4] = static_cast<std::uint8_t>(c.length >> 8);
        r[5] = static_cast<std::uint8_t>(c.length);
        s.feed(r);
        EXPECT_EQ(s.received, s.served.answer(r)) << int{c.function} << " " << c.length;
        // And the stream goes on framing normally.
        s.received.clear();
        s.feed(concat({request(0, 1, 4, 4), request(0, 1, 4, 5)}));
        EXPECT_EQ(s.transactions(), (std::vector<int>{4, 5})) << c.length;
    }
}

TEST(Framing, DebugDumpAtTheStartOfAChunk) {
    Stream s;
    const Bytes dump(s.served.data.begin(), s.served.data.begin() + 52);
    s.feed({'A', 'D', 'C'});
    EXPECT_EQ(s.received, dump);
    // Text after "ADC" is no frame: the dump is the whole answer to that chunk.
    s.received.clear();
    s.feed(concat({{'A', 'D', 'C', '\r', '\n'}, request(0, 1, 4, 5)}));
    EXPECT_EQ(s.received, dump);
    // A 12-byte chunk starting with "ADC" gets the dump, then its Modbus answer.
    s.received.clear();
    const Bytes adc = {'A', 'D', 'C', 0, 0, 6, 1, 4, 0, 6, 0, 2};
    s.feed(adc);
    EXPECT_EQ(s.received, concat({dump, s.served.answer(adc)}));
    // Inside a partly received request the same bytes are request bytes.
    s.received.clear();
    const Bytes r = request(0x4144, 1, 4, 6);  // starting address "AD"
    s.feed(Bytes(r.begin(), r.begin() + 8));
    s.feed({'A', 'D', 0, 1});
    EXPECT_EQ(s.received, s.served.answer(r));
}

TEST(Framing, ReadsOfEventRegistersRaiseEvents) {
    Stream s;
    s.served.settings.first_event_register = 40;
    s.served.settings.event_count = 3;
    // A one-register read of holding registers raises its event too, and is answered with
    // "illegal function"; a write of one register in a longer frame raises nothing.
    s.feed(concat({request(39, 1),
                   request(39, 2),
                   request(42, 1),
                   request(41, 1, 3, 7),
                   {0, 8, 0, 0, 0, 9, 1, 16, 0, 39, 0, 1, 2, 0, 5}}));
    EXPECT_EQ(s.sink.raised, (std::vector<std::pair<std::size_t, int>>{{0, 40}, {2, 42}}));
    EXPECT_EQ(s.transactions().size(), 5u);
    EXPECT_EQ(Bytes(s.received.end() - 18, s.received.end()),
              (Bytes{0, 7, 0, 0, 0, 3, 0x11, 0x83, 1, 0, 8, 0, 0, 0, 3, 1, 0x90, 1}));
}

TEST(Framing, AClientThatDoesNotReadOnlyStallsItself) {
    Served served;
    Session session;
    RecordingSink sink;
    const Bytes r = request(0, 125);
    int fed = 0;
    // Keep sending requests without taking any answer.
    while (session.receive_space() >= r.size()) {
        Bytes chunk;
        while (chunk.size() + r.size() <= session.receive_space())
            chunk.insert(chunk.end(), r.begin(), r.end()), ++fed;
        session.receive(chunk, served.memory(), sink);
    }
    EXPECT_LE(session.output().size(), Session::OUTPUT_CAPACITY);
    EXPECT_LT(session.output().size(),
              static_cast<std::size_t>(fed) * MAX_ANSWER_SIZE);  // the rest waits
    // Once the client reads again, every request gets its answer.
    std::size_t total = 0;
    while (!session.output().empty()) {
        total += session.output().size();
        session.sent(session.output().size());
        session.answer_pending(served.memory(), sink);
    }
    EXPECT_EQ(total, static_cast<std::size_t>(fed) * MAX_ANSWER_SIZE);
}
