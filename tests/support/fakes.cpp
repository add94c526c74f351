/*
 * Simulates the bus line on a fake clock. write() records each byte with its parity and, once a
 * write with space parity completes a request, stages the next scripted reply or asks the respond
 * hook. read_some() then gives the staged chunks their arrival times and delivers those that are
 * due. FakeSatellite installs itself as that hook and answers with frames built by slave_answer().
 */
#include "fakes.h"

#include <algorithm>
#include <iterator>

#include "sat/bus.h"

namespace omu::test {

bool FakeSerial::write(std::span<const std::uint8_t> bytes) {
    ++writes;
    if (stuck) return false;
    for (const auto b : bytes) wire.push_back({b, mark_});
    // A request is complete once its bytes after the address are out (5 or 21 bytes in all).
    if (mark_) return true;
    if (replies.empty()) {
        if (respond) {
            // An empty result leaves the request unanswered, so the next read_some() runs into its
            // timeout.
            reply_ = respond(last_request());
            arriving_.clear();
        }
        return true;
    }
    reply_ = std::move(replies.front());
    replies.pop_front();
    arriving_.clear();
    return true;
}

MasterRequest FakeSerial::last_request() const {
    // The request begins with the last byte sent with mark parity, its address.
    const auto mark =
        std::find_if(wire.rbegin(), wire.rend(), [](const WireByte& b) { return b.mark; });
    std::vector<std::uint8_t> bytes;
    // A reverse iterator's base() points one past its element, so std::prev gives the address byte
    // itself.
    for (auto it = mark == wire.rend() ? wire.begin() : std::prev(mark.base()); it != wire.end();
         ++it)
        bytes.push_back(it->value);
    // A short request is padded with zeros so that the fixed indexes below exist; std::max keeps a
    // longer one whole.
    bytes.resize(std::max(bytes.size(), sat::MASTER_PDU_SIZE));
    MasterRequest r{bytes[0], bytes[1], bytes[2], bytes[4], {}};
    if (bytes.size() > sat::MASTER_PDU_SIZE)
        r.data.assign(bytes.begin() + sat::MASTER_PDU_SIZE, bytes.end());
    return r;
}

std::size_t FakeSerial::read_some(std::span<std::uint8_t> buf, int timeout_ms) {
    if (!reply_.empty()) {
        double at = clock_.t;
        // Delays add up from the first read after the request: at clock 1000.0, chunks with delays
        // 0.001 and 0.002 arrive at 1000.001 and 1000.003.
        for (auto& c : reply_) arriving_.push_back({std::move(c.bytes), at += c.delay_s});
        reply_.clear();
    }
    // Nothing due within the timeout costs the whole timeout on the clock, and the chunk keeps its
    // arrival time for a later read.
    if (arriving_.empty() || arriving_.front().at_s > clock_.t + timeout_ms / 1000.0) {
        clock_.t += timeout_ms / 1000.0;
        return 0;
    }
    clock_.t = std::max(clock_.t, arriving_.front().at_s);
    std::size_t n = 0;
    while (!arriving_.empty() && arriving_.front().at_s <= clock_.t && n < buf.size()) {
        auto& bytes = arriving_.front().bytes;
        const std::size_t take = std::min(buf.size() - n, bytes.size());
        std::copy_n(bytes.begin(), take, buf.begin() + static_cast<long>(n));
        n += take;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(take));
        // The buffer is full; the rest of the chunk stays in front with its old arrival time, so
        // the next read gets it without waiting.
        if (!bytes.empty()) break;
        arriving_.pop_front();
        if (n == 0) break;  // a wake-up with nothing
    }
    if (n > 0) ++reads;
    return n;
}

FakeSatellite::FakeSatellite(FakeSerial& serial, std::uint8_t address)
    : serial_(serial), address_(address) {
    // The lambda holds this, which is why the destructor has to unhook it and the port must
    // outlive the satellite.
    serial_.respond = [this](const MasterRequest& r) -> std::vector<FakeSerial::Chunk> {
        if (r.address != address_) return {};
        requests.push_back(r);
        // The request is already logged, so its number from 0 is the size less one; requests to
        // other addresses are not counted.
        if (silent && silent(requests.size() - 1, r)) return {};
        const auto page = pages.find({r.cmd, r.cmdv});
        const sat::Payload payload = page == pages.end() ? sat::Payload{} : page->second;
        return {{slave_answer(address_, r.cmd, r.ec, payload), answer_delay_s}};
    };
}

FakeSatellite::~FakeSatellite() {
    serial_.respond = nullptr;
}

std::vector<std::uint8_t> slave_answer(std::uint8_t address, std::uint8_t code, std::uint8_t ec,
                                       std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> pdu(sat::SLAVE_PDU_SIZE, 0);
    pdu[0] = 0xFF;
    pdu[1] = 0xFF;
    pdu[2] = address;
    pdu[3] = code;
    // A longer payload is cut to PAYLOAD_SIZE, a shorter one leaves the zeros already in the
    // frame.
    std::copy_n(payload.begin(), std::min(payload.size(), sat::PAYLOAD_SIZE), pdu.begin() + 4);
    // Written out here rather than with the device's own functions, so that a fault in those
    // cannot hide behind answers built the same way.
    pdu[22] = ec >= 250 ? 0 : static_cast<std::uint8_t>(ec + 1);
    // XOR over the whole frame but its own place, byte 21; byte 22 counts, so the counter must be
    // set first.
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < pdu.size(); ++i)
        if (i != 21) check ^= pdu[i];
    pdu[21] = check;
    return pdu;
}

}  // namespace omu::test
