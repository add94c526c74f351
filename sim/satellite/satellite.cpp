/*
 * Simulates one module on the line: it answers decoded requests and keeps the state they change.
 * handle picks the action by command number, updates the settings or outputs, and fills a reply
 * whose last byte reports the module's state. Relay outputs exist twice, as commanded and as
 * actual, and follow_outputs carries the first to the second except on stuck channels. Settings
 * changed by commands live in cfg and so outlast power_up, which resets only flags and outputs.
 * There is no locking here, so callers must serialize access.
 */
#include "satellite.h"

#include <algorithm>
#include <cstdio>

#include "sim_text.h"

namespace omu::sim {

const char* type_name(SatType t) {
    switch (t) {
        case SatType::ai:
            return "AI";
        case SatType::pt100:
            return "PT100";
        case SatType::out:
            return "OUT";
    }
    return "?";
}

Satellite::Satellite(const SatelliteConfig& config, std::uint64_t seed)
    : cfg(config), commanded(config.outputs), rng(seed) {
    // Command 6 copies 16 characters without checking, so a shorter label is padded and a longer
    // one cut.
    cfg.label.resize(16, ' ');
    // A switch setting of 0 counts as not given and follows the address.
    if (cfg.switch_id == 0) cfg.switch_id = cfg.address;
    power_up();
    // power_up has just set the flag, so the configured value is put back after it.
    first_start = config.first_start;
}

// Also serves the constructor, where commanded already holds the configured outputs. A channel
// with default 0 or 1 is forced to that state before the outputs follow.
void Satellite::power_up() {
    first_start = true;
    id_check = false;
    for (std::size_t c = 0; c < 8; ++c) {
        // Default status 2 keeps the last commanded state across the power cycle.
        if (cfg.defaults[c] == 0) commanded[c] = 0;
        if (cfg.defaults[c] == 1) commanded[c] = 1;
    }
    follow_outputs();
}

// A set bit in stuck_mask freezes that channel: with mask 4, channel 2 keeps its old actual state.
// Clearing the bit alone moves nothing; the channel catches up at the next call.
void Satellite::follow_outputs() {
    for (std::size_t c = 0; c < 8; ++c)
        if ((stuck_mask >> c & 1) == 0) actual[c] = commanded[c];
}

// The first-start value hides an activity fault until command 16 has cleared the flag.
std::uint8_t Satellite::state_flag() const {
    if (first_start) return 255;
    return activity_fault ? 1 : 0;
}

// Builds a fresh reply, so nothing that handle had already put in its own one goes out with a
// refusal.
Reply Satellite::refuse() const {
    Reply r;
    r.code = REFUSED;
    r.payload[16] = state_flag();
    return r;
}

// Carries the switch setting, which may differ from the configured address.
Reply Satellite::id_frame() const {
    Reply r;
    r.code = 99;
    r.payload[0] = cfg.switch_id;
    r.payload[16] = state_flag();
    return r;
}

void Satellite::info_record(std::array<std::uint8_t, 17>& p) const {
    std::copy(cfg.fw.begin(), cfg.fw.end(), p.begin());
    std::copy(cfg.hw.begin(), cfg.hw.end(), p.begin() + 3);
    // Serial and build go high byte first, unlike the analog sums: serial 0x1234 gives p[6] = 0x12
    // and p[7] = 0x34.
    p[6] = static_cast<std::uint8_t>(cfg.serial >> 8);
    p[7] = static_cast<std::uint8_t>(cfg.serial);
    p[8] = static_cast<std::uint8_t>(cfg.type);
    p[9] = cfg.samples;
    p[10] = cfg.pr6;
    p[11] = cfg.freq;
    p[12] = static_cast<std::uint8_t>(cfg.build >> 8);
    p[13] = static_cast<std::uint8_t>(cfg.build);
}

// Pages 1 to 3 put one channel in each even byte and leave the odd bytes alone. Comparing pages 1
// and 2 shows a stuck channel. An unknown page writes nothing, so handle checks the range first.
void Satellite::relay_page(int page, std::array<std::uint8_t, 17>& p) const {
    switch (page) {
        case 1:
            for (std::size_t c = 0; c < 8; ++c) p[2 * c] = commanded[c];
            break;
        case 2:
            for (std::size_t c = 0; c < 8; ++c) p[2 * c] = actual[c];
            break;
        case 3:
            for (std::size_t c = 0; c < 8; ++c) p[2 * c] = cfg.defaults[c];
            break;
        case 4:
            std::copy(cfg.relay_fw.begin(), cfg.relay_fw.end(), p.begin());
            p[3] = static_cast<std::uint8_t>(cfg.relay_build >> 8);
            p[4] = static_cast<std::uint8_t>(cfg.relay_build);
            break;
        case 5:
            std::copy(cfg.daughter_hw.begin(), cfg.daughter_hw.end(), p.begin());
            break;
        default:
            break;
    }
}

void Satellite::analog_values(double now_s, std::array<std::uint8_t, 17>& p) {
    // Channels go out in the order 0, 4, 1, 5, 2, 6, 3, 7, each sum low byte first.
    static constexpr std::array<int, 8> order{0, 4, 1, 5, 2, 6, 3, 7};
    for (std::size_t k = 0; k < 8; ++k) {
        const auto& in = cfg.inputs[static_cast<std::size_t>(order[k])];
        unsigned sum = 0;
        // Sends the sum, not the mean. With at most 16 samples of 4095 it reaches 65520 and still
        // fits the two bytes. All samples share one time, so only noise differs between them.
        for (int i = 0; i < cfg.samples; ++i) sum += static_cast<unsigned>(in.reading(now_s, rng));
        p[2 * k] = static_cast<std::uint8_t>(sum);
        p[2 * k + 1] = static_cast<std::uint8_t>(sum >> 8);
    }
}

// A command that succeeds echoes its number as the reply code and leaves the switch by break, so
// the state flag is added at the end. A refused one returns early, and its checks come before any
// change to the module.
Reply Satellite::handle(const Request& req, double now_s) {
    Reply r;
    r.code = req.cmd;
    auto& p = r.payload;
    const bool analog = !is_relay();
    const auto& d = req.data;
    // Low byte first: bytes 0x34, 0x12 give 0x1234. put16 is the inverse.
    auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(d[i] | d[i + 1] << 8); };
    auto put16 = [&](std::size_t i, std::uint16_t v) {
        p[i] = static_cast<std::uint8_t>(v);
        p[i + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    switch (req.cmd) {
        case 1:
            if (!analog) return refuse();
            analog_values(now_s, p);
            break;
        case 3:
            // The upper limit also keeps the 16-bit sums of analog_values from overflowing.
            if (req.cmdv < 1 || req.cmdv > 16) return refuse();
            cfg.samples = req.cmdv;
            p[0] = req.cmdv;
            break;
        case 4:
            if (req.cmdv > 100) return refuse();
            cfg.pr6 = req.cmdv;
            p[0] = req.cmdv;
            break;
        case 5:
            if (req.cmdv != 50 && req.cmdv != 60) return refuse();
            cfg.freq = req.cmdv;
            p[0] = req.cmdv;
            break;
        case 6:
            std::copy_n(cfg.label.begin(), 16, p.begin());
            break;
        case 10:
            info_record(p);
            break;
        case 13:
            if (!is_relay() || req.cmdv < 1 || req.cmdv > 5) return refuse();
            relay_page(req.cmdv, p);
            break;
        case 14:
            cfg.delay_ms = req.cmdv;
            p[0] = req.cmdv;
            break;
        case 15:
            p[0] = cfg.delay_ms;
            // Returns directly, so this byte tells only about the first start; an activity fault
            // does not show here.
            p[16] = first_start ? 255 : 0;
            return r;
        case 16:
            // The flag is cleared before the reply's state byte is filled, so the answer to this
            // command already shows the new state.
            first_start = false;
            break;
        case 99:
            // Only marks the reply, as command 100 does with restart. The module's own id_check
            // and power state do not change here; acting on the marks is left to the caller.
            r.id_check = true;
            break;
        case 100:
            r.restart = true;
            break;
        case 197:
            put16(0, cfg.rolling_length);
            put16(2, cfg.rolling_gap);
            break;
        case 198:
            for (std::size_t i = 0; i < 4; ++i) put16(2 * i, cfg.rope[i]);
            break;
        case 199:
            if (!analog || req.cmdv < 1 || req.cmdv > 9) return refuse();
            // Pages are numbered 1 to 9 on the line and 0 to 8 in the array. Copying 16 bytes
            // leaves p[16] for the state flag.
            std::copy_n(cfg.pages[req.cmdv - 1u].begin(), 16, p.begin());
            break;
        case 200:
            if (!analog || req.cmdv < 1 || req.cmdv > 9) return refuse();
            cfg.pages[req.cmdv - 1u] = d;
            std::copy_n(d.begin(), 16, p.begin());
            break;
        case 201:
            std::copy_n(d.begin(), 3, cfg.hw.begin());
            // The serial arrives high byte first, whereas the rope and rolling values below use
            // u16, low byte first.
            cfg.serial = static_cast<std::uint16_t>(d[3] << 8 | d[4]);
            info_record(p);
            break;
        case 202:
            cfg.label.assign(d.begin(), d.end());
            std::copy_n(d.begin(), 16, p.begin());
            break;
        case 203:
            for (std::size_t i = 0; i < 4; ++i) cfg.rope[i] = u16(2 * i);
            std::copy_n(d.begin(), 8, p.begin());
            break;
        case 204:
            cfg.rolling_length = u16(0);
            cfg.rolling_gap = u16(2);
            std::copy_n(d.begin(), 4, p.begin());
            break;
        case 213:
            if (!is_relay()) return refuse();
            if (req.cmdv == 1) {
                // Any nonzero byte switches the channel on. The outputs must follow before the
                // page is built, since the answer shows the actual states and so reveals a stuck
                // channel.
                for (std::size_t c = 0; c < 8; ++c) commanded[c] = d[2 * c] != 0 ? 1 : 0;
                follow_outputs();
                relay_page(2, p);
            } else if (req.cmdv == 3) {
                // All eight values are checked before the first is stored, so a refusal leaves the
                // old defaults whole. New defaults act at the next power_up, not on the present
                // outputs.
                if (std::ranges::any_of(std::array{0, 2, 4, 6, 8, 10, 12, 14},
                                        [&](int i) { return d[static_cast<std::size_t>(i)] > 2; }))
                    return refuse();
                for (std::size_t c = 0; c < 8; ++c) cfg.defaults[c] = d[2 * c];
                relay_page(3, p);
            } else if (req.cmdv == 5) {
                std::copy_n(d.begin(), 3, cfg.daughter_hw.begin());
                relay_page(5, p);
            } else {
                return refuse();
            }
            break;
        default:
            return refuse();
    }
    p[16] = state_flag();
    return r;
}

std::string Satellite::state_text() const {
    auto bits = [](const std::array<std::uint8_t, 8>& a) {
        std::string s;
        // One digit per channel, channel 0 first; larger values are capped at 9 so the positions
        // stay aligned.
        for (const auto v : a) s += static_cast<char>('0' + std::min<int>(v, 9));
        return s;
    };
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "address=%d type=%s serial=%u fw=%d.%d.%d hw=%d.%d.%d build=%u samples=%d "
                  "pr6=%d freq=%d delay=%d switch=%d first_start=%d activity=%d idcheck=%d "
                  "label=\"%s\" rope=%u,%u,%u,%u rolling=%u,%u",
                  cfg.address, type_name(cfg.type), cfg.serial, cfg.fw[0], cfg.fw[1], cfg.fw[2],
                  cfg.hw[0], cfg.hw[1], cfg.hw[2], cfg.build, cfg.samples, cfg.pr6, cfg.freq,
                  cfg.delay_ms, cfg.switch_id, first_start ? 1 : 0, activity_fault ? 1 : 0,
                  id_check ? 1 : 0, cfg.label.c_str(), cfg.rope[0], cfg.rope[1], cfg.rope[2],
                  cfg.rope[3], cfg.rolling_length, cfg.rolling_gap);
    std::string s = buf;
    if (is_relay()) {
        s += " outputs=" + bits(commanded) + " actual=" + bits(actual) +
             " defaults=" + bits(cfg.defaults);
    } else {
        for (std::size_t i = 0; i < 9; ++i) {
            std::string hex = hex_bytes(cfg.pages[i]);
            // Without the blanks each page is a single word of the state line.
            std::erase(hex, ' ');
            s += " page" + std::to_string(i + 1) + "=" + hex;
        }
    }
    return s;
}

}  // namespace omu::sim
