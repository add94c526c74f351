// Framing, timing, faults and the frame log of the simulated satellite bus.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "satellite_bus_impl.h"
#include "sim_text.h"

namespace omu::sim {

namespace {

// Stands for "nothing due" in next_due_s; negated, as in add, it is an up time long past, so a new
// module answers at once.
constexpr double NEVER = std::numeric_limits<double>::infinity();

// The frames as the firmware knows them, kept apart from the device's code so that a fault on
// either side shows up as a refused frame instead of being mirrored.
constexpr std::size_t REQUEST_SIZE = 5;
// The 5 header bytes plus 16 data bytes; the check byte stays at index 3 in both lengths.
constexpr std::size_t REQUEST_DATA_SIZE = 21;
constexpr std::size_t REQUEST_CHECK_AT = 3;
constexpr std::size_t ANSWER_SIZE = 23;
constexpr std::size_t ANSWER_PAYLOAD_AT = 4;
// Right behind the 17 payload bytes (4 + 17 = 21); the exchange counter closes the frame.
constexpr std::size_t ANSWER_CHECK_AT = 21;
constexpr std::size_t ANSWER_EC_AT = 22;

// Check byte: XOR of every other byte of the frame.
std::uint8_t xor_check(std::span<const std::uint8_t> frame, std::size_t check_at) {
    std::uint8_t x = 0;
    // The check position is skipped, so a stale value there does no harm and the sum can be taken
    // again after the frame is altered.
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (i != check_at) x ^= frame[i];
    return x;
}

// The exchange counter of an answer: the request's plus one, 0 after 250.
constexpr std::uint8_t answer_ec(std::uint8_t ec) {
    // 249 gives 250; 250 and anything above give 0.
    return ec >= 250 ? 0 : static_cast<std::uint8_t>(ec + 1);
}

// The salt gives one module two independent generators, so draws for lost answers do not shift its
// noise readings. Unsigned overflow simply wraps.
std::uint64_t module_seed(std::uint64_t seed, int address, std::uint64_t salt) {
    return seed * std::uint64_t{0x100000001B3} +
           static_cast<std::uint64_t>(address) * std::uint64_t{0x9E3779B97F4A7C15} + salt;
}

std::string rx_text(const std::vector<std::uint8_t>& bytes, const std::vector<bool>& marks) {
    std::string s = "rx";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b[1] = {bytes[i]};
        s += ' ' + hex_bytes(b) + (marks[i] ? ":M" : ":S");
    }
    return s;
}

bool applies(const Fault& f, std::uint8_t cmd) {
    return f.cmd < 0 || f.cmd == cmd;
}

}  // namespace

SatelliteBus::SatelliteBus(std::uint64_t seed) : impl_(std::make_unique<Impl>(seed)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
SatelliteBus::~SatelliteBus() = default;
SatelliteBus::SatelliteBus(SatelliteBus&&) noexcept = default;
SatelliteBus& SatelliteBus::operator=(SatelliteBus&&) noexcept = default;

void SatelliteBus::add(const SatelliteConfig& config) {
    impl_->plug(config, -NEVER);
}

// Replaces the whole slot, including faults still set on the old module; answers already queued
// stay in pending.
void SatelliteBus::Impl::plug(const SatelliteConfig& cfg, double up_at_s) {
    modules[cfg.address - 1u].emplace(Module{Satellite(cfg, module_seed(seed, cfg.address, 1)),
                                             {},
                                             up_at_s,
                                             0,
                                             Random(module_seed(seed, cfg.address, 2))});
}

Module* SatelliteBus::Impl::module(int address) {
    if (address < 1 || address > 16) return nullptr;
    auto& slot = modules[static_cast<std::size_t>(address - 1)];
    return slot ? &*slot : nullptr;
}

void SatelliteBus::Impl::note(std::string line) {
    if (log.size() >= LOG_CAPACITY) log.pop_front();
    line.shrink_to_fit();
    log.push_back(std::move(line));
}

void SatelliteBus::set_switched_line(bool switched) {
    impl_->switched = switched;
}

void SatelliteBus::set_line_level(bool high, double now_s) {
    auto& levels = impl_->levels;
    levels.emplace_back(now_s, high);
    // The 65th entry drops the oldest 32 and leaves 33; times before the first remaining entry
    // then read as low.
    if (levels.size() > 64) levels.erase(levels.begin(), levels.begin() + 32);
}

bool SatelliteBus::Impl::line_high_at(double t) const {
    bool high = false;  // an undriven line leaves the transceiver receiving
    // Relies on levels being in time order; a change at exactly t already counts, and the last of
    // several at one time wins.
    for (const auto& [when, level] : levels) {
        if (when > t) break;
        high = level;
    }
    return high;
}

// Logs and drops unfinished input after a silence longer than FRAME_GAP_S, or at once when forced
// by a mark byte. That is why stray and frame are never both filled.
void SatelliteBus::Impl::flush_partial(double now_s, bool force) {
    if (!stray.empty() && (force || now_s - last_byte > FRAME_GAP_S)) {
        std::string s = "rx";
        for (const auto b : stray) {
            const std::uint8_t one[1] = {b};
            s += ' ' + hex_bytes(one) + ":S";
        }
        note(s + " # stray");
        stray.clear();
    }
    if (!frame.empty() && (force || now_s - last_byte > FRAME_GAP_S)) {
        note(rx_text(frame, frame_mark) + " # incomplete");
        frame.clear();
        frame_mark.clear();
    }
}

void SatelliteBus::receive(std::uint8_t byte, bool mark, double now_s) {
    auto& m = *impl_;
    m.last_now = now_s;
    // Must run before last_byte is updated, since the gap is measured from the previous byte.
    m.flush_partial(now_s, mark);
    const bool lost = m.switched && !m.line_high_at(now_s);
    if (mark) {
        m.frame_start = now_s;
        m.frame_lost = false;
    } else if (m.frame.empty()) {
        // A space-parity byte with no open frame has no address to belong to; it is kept only for
        // the log.
        m.stray.push_back(byte);
        m.last_byte = now_s;
        return;
    }
    m.frame.push_back(byte);
    m.frame_mark.push_back(mark);
    // One byte sent while the line is low loses the whole frame, which is still collected to its
    // end so that the log shows it.
    m.frame_lost = m.frame_lost || lost;
    m.last_byte = now_s;
    // The length is known from the second byte on: command 200 makes it 21, command 14 leaves it
    // at 5.
    const std::size_t expected =
        m.frame.size() >= 2 && carries_data(m.frame[1]) ? REQUEST_DATA_SIZE : REQUEST_SIZE;
    if (m.frame.size() == expected) m.complete(now_s);
}

std::vector<std::uint8_t> SatelliteBus::Impl::build_answer(std::uint8_t address, const Reply& r,
                                                           std::uint8_t ec) {
    std::vector<std::uint8_t> pdu(ANSWER_SIZE);
    pdu[0] = 0xFF;
    pdu[1] = 0xFF;
    pdu[2] = address;
    pdu[3] = r.code;
    std::copy(r.payload.begin(), r.payload.end(), pdu.begin() + ANSWER_PAYLOAD_AT);
    pdu[ANSWER_EC_AT] = answer_ec(ec);
    // Taken last, because the check also covers the counter.
    pdu[ANSWER_CHECK_AT] = xor_check(pdu, ANSWER_CHECK_AT);
    return pdu;
}

void SatelliteBus::Impl::complete(double now_s) {
    const std::vector<std::uint8_t> bytes = std::move(frame);
    const std::vector<bool> marks = std::move(frame_mark);
    // A moved-from vector has no guaranteed content; clearing both here lets every early return
    // below leave the receiver ready for a new frame.
    frame.clear();
    frame_mark.clear();
    std::string line = rx_text(bytes, marks);
    // The frame ends on the wire one character per byte after its start, however fast the
    // device's writes arrived here.
    const double wire_end =
        std::max(now_s, frame_start + static_cast<double>(bytes.size()) * SAT_CHAR_TIME_S);

    Module* mod = module(bytes[0]);
    // The order of these tests decides which single reason is logged; mod may be null until its
    // own test has passed.
    if (frame_lost) {
        note(line + " # driver off");
        return;
    }
    if (xor_check(bytes, REQUEST_CHECK_AT) != bytes[REQUEST_CHECK_AT]) {
        note(line + " # bad crc");
        return;
    }
    if (mod == nullptr) {
        note(line + " # no satellite");
        return;
    }
    // Compared with the end of the request, so one that begins during the boot but ends after it
    // is accepted.
    if (wire_end < mod->deaf_until) {
        note(line + " # booting");
        return;
    }
    Request req;
    req.address = bytes[0];
    req.cmd = bytes[1];
    req.cmdv = bytes[2];
    req.ec = bytes[4];
    if (bytes.size() == REQUEST_DATA_SIZE)
        std::copy(bytes.begin() + REQUEST_SIZE, bytes.end(), req.data.begin());

    // Each fault that matches this request is used once (or until cleared).
    std::vector<Fault> used;
    for (auto it = mod->faults.begin(); it != mod->faults.end();) {
        if (applies(*it, req.cmd)) {
            used.push_back(*it);
            // A count of 2 serves two requests and is then erased; a count of 0 or less is never
            // used up. The copy in used outlives the erase.
            if (it->count > 0 && --it->count == 0) {
                it = mod->faults.erase(it);
                continue;
            }
        }
        ++it;
    }
    auto has = [&](FaultKind k) {
        return std::ranges::any_of(used, [&](const Fault& f) { return f.kind == k; });
    };
    Satellite& sat = mod->sat;
    // Returns before handle, so the command has no effect and a running ID check goes on.
    if (has(FaultKind::silent)) {
        note(line + " # silent");
        return;
    }
    sat.id_check = false;  // any request addressed to it ends the ID check
    // A nack skips handle too, whereas the faults below spoil only the answer to a command already
    // carried out.
    const Reply reply = has(FaultKind::nack) ? sat.refuse() : sat.handle(req, wire_end);
    auto pdu = build_answer(req.address, reply, req.ec);
    // Stays within 1..16: address 3 becomes 4, and 16 becomes 1.
    if (has(FaultKind::wrongaddr)) pdu[2] = static_cast<std::uint8_t>(req.address % 16 + 1);
    if (has(FaultKind::staleec)) pdu[ANSWER_EC_AT] = req.ec;
    // Renewed so that a wrong address or stale counter arrives with a valid check byte; only
    // badcrc breaks it.
    pdu[ANSWER_CHECK_AT] = xor_check(pdu, ANSWER_CHECK_AT);
    if (has(FaultKind::badcrc)) pdu[ANSWER_CHECK_AT] ^= 0xFF;
    for (const auto& f : used)
        if (f.kind == FaultKind::truncate)
            pdu.resize(std::min<std::size_t>(pdu.size(), static_cast<std::size_t>(f.arg)));

    // Five bytes written at once at t end at t + 0.955 ms; with a delay of 50 ms the answer starts
    // at t + 51.155 ms.
    const double send_at = wire_end + SAT_TURNAROUND_S + sat.cfg.delay_ms / 1000.0;
    const double answer_end =
        std::max(send_at, bus_free) + static_cast<double>(ANSWER_SIZE) * SAT_CHAR_TIME_S;
    // State is reset now, but deafness is counted from the end of the answer, about 4.4 ms after
    // its start.
    if (reply.restart) {
        mod->deaf_until = answer_end + sat.cfg.boot_s;
        sat.power_up();
    }
    if (reply.id_check) {
        sat.id_check = true;
        mod->id_next = answer_end + ID_CHECK_PERIOD_S;
    }
    // An answer delay shorter than the line needs collides with the device's own driver.
    if (sat.cfg.delay_ms < sat.cfg.hole_threshold_ms &&
        mod->holes.uniform() < sat.cfg.hole_fraction) {
        // The command has taken effect by now; only its answer is lost, and bus_free does not
        // move.
        note(line + " # hole");
        return;
    }
    note(line);
    queue(Answer{std::move(pdu), send_at});
}

// Keeps answers from overlapping: one wanted at 1.000 s on a line busy until 1.003 s starts at
// 1.003 s. Pending stays sorted by start time, which take_due and next_due_s rely on.
void SatelliteBus::Impl::queue(Answer a) {
    a.send_at_s = std::max(a.send_at_s, bus_free);
    bus_free = a.send_at_s + static_cast<double>(a.bytes.size()) * SAT_CHAR_TIME_S;
    const auto pos = std::ranges::upper_bound(pending, a.send_at_s, {}, &Answer::send_at_s);
    pending.insert(pos, std::move(a));
}

std::optional<Answer> SatelliteBus::Impl::take_due(double now_s) {
    // Unsolicited frames of modules in ID check mode.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        auto& mod = modules[i];
        if (!mod || !mod->sat.id_check || mod->id_next > now_s) continue;
        queue(Answer{build_answer(static_cast<std::uint8_t>(i + 1), mod->sat.id_frame(), 1),
                     mod->id_next});
        // After a long pause between polls the missed frames are not made up one by one; the next
        // is due at now_s at the earliest.
        mod->id_next = std::max(mod->id_next + ID_CHECK_PERIOD_S, now_s);
    }
    while (!pending.empty() && pending.front().send_at_s <= now_s) {
        Answer a = std::move(pending.front());
        pending.pop_front();
        // The level at the answer's start decides, not the one at polling time; a dropped answer
        // gives way to the next one due.
        if (switched && line_high_at(a.send_at_s)) {
            note("tx " + hex_bytes(a.bytes) + " # driver on");
            continue;
        }
        note("tx " + hex_bytes(a.bytes));
        return a;
    }
    return {};
}

std::optional<Answer> SatelliteBus::poll_answer(double now_s) {
    impl_->last_now = now_s;
    // Without this, an incomplete frame would stay unlogged until the device wrote again.
    impl_->flush_partial(now_s, false);
    return impl_->take_due(now_s);
}

// A due time does not promise an answer: poll_answer may still drop it because the driver is on.
double SatelliteBus::next_due_s() const {
    // NOLINTNEXTLINE(bugprone-narrowing-conversions): infinity stays a double
    double due = impl_->pending.empty() ? NEVER : impl_->pending.front().send_at_s;
    for (const auto& mod : impl_->modules)
        if (mod && mod->sat.id_check) due = std::min(due, mod->id_next);
    return due;
}

std::vector<std::string> SatelliteBus::log_lines() const {
    return {impl_->log.begin(), impl_->log.end()};
}

void SatelliteBus::clear_log() {
    impl_->log.clear();
}

std::string SatelliteBus::control(const std::string& line) {
    return control(line, impl_->last_now);
}

}  // namespace omu::sim
