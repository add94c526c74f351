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
            const auto reply = respond(last_request());
            pending_.assign(reply.begin(), reply.end());
        }
        return true;
    }
    auto reply = std::move(replies.front());
    replies.pop_front();
    pending_.assign(reply.begin(), reply.end());
    return true;
}

MasterRequest FakeSerial::last_request() const {
    // The request begins with the last byte sent with mark parity, its address.
    const auto mark =
        std::find_if(wire.rbegin(), wire.rend(), [](const WireByte& b) { return b.mark; });
    std::vector<std::uint8_t> bytes;
    for (auto it = mark == wire.rend() ? wire.begin() : std::prev(mark.base()); it != wire.end();
         ++it)
        bytes.push_back(it->value);
    bytes.resize(std::max(bytes.size(), sat::MASTER_PDU_SIZE));
    MasterRequest r{bytes[0], bytes[1], bytes[2], bytes[4], {}};
    if (bytes.size() > sat::MASTER_PDU_SIZE)
        r.data.assign(bytes.begin() + sat::MASTER_PDU_SIZE, bytes.end());
    return r;
}

std::size_t FakeSerial::read_some(std::span<std::uint8_t> buf, int timeout_ms) {
    if (pending_.empty() || pending_.front().delay_s * 1000.0 > timeout_ms) {
        const double wait = timeout_ms / 1000.0;
        clock_.t += wait;
        if (!pending_.empty()) pending_.front().delay_s -= wait;
        return 0;
    }
    Chunk chunk = std::move(pending_.front());
    pending_.pop_front();
    clock_.t += chunk.delay_s;
    const std::size_t n = std::min(buf.size(), chunk.bytes.size());
    std::copy_n(chunk.bytes.begin(), n, buf.begin());
    if (n < chunk.bytes.size()) {
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<long>(n));
        chunk.delay_s = 0;
        pending_.push_front(std::move(chunk));
    }
    return n;
}

FakeSatellite::FakeSatellite(FakeSerial& serial, std::uint8_t address)
    : serial_(serial), address_(address) {
    serial_.respond = [this](const MasterRequest& r) -> std::vector<FakeSerial::Chunk> {
        if (r.address != address_) return {};
        requests.push_back(r);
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
    std::copy_n(payload.begin(), std::min(payload.size(), sat::PAYLOAD_SIZE), pdu.begin() + 4);
    // Written out here rather than with the device's own functions, so that a fault in those
    // cannot hide behind answers built the same way.
    pdu[22] = ec >= 250 ? 0 : static_cast<std::uint8_t>(ec + 1);
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < pdu.size(); ++i)
        if (i != 21) check ^= pdu[i];
    pdu[21] = check;
    return pdu;
}

}  // namespace omu::test
