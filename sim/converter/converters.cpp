// The two 8-channel 12-bit converters: pointer and configuration registers, the conversion
// command 0x70, faults and the transfer log.
#include "converters.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>

#include "sim_text.h"

namespace omu::sim {

namespace {

constexpr std::uint8_t POINTER_CONFIG = 0x02;
constexpr std::uint8_t COMMAND_CONVERT = 0x70;

// Falsifies only the channel number of one result; the value beside it still comes from the input
// that was converted.
struct WrongInput {
    int result = 0;  // position of the result in the read (0..7)
    int input = -1;  // number it carries; -1: the next input's
    int count = 0;   // transfers still affected; 0: until cleared
};

struct Converter {
    std::uint16_t addr = 0;
    std::uint16_t config = 0;  // nothing converts until the device enables the inputs
    std::uint8_t pointer = 0;
    std::array<Signal, 8> inputs{};
    bool fail = false;
    // Transfers still to refuse while fail is set; 0 then means until cleared.
    int fail_count = 0;
    std::vector<WrongInput> wrong;
    Random rng;

    void read_results(std::span<std::uint8_t> buf, double now_s);
};

// Bits 4 to 11 of config enable inputs 0 to 7, and the results cycle through the enabled ones in
// ascending order. With config 0x0050 an 8-byte read carries inputs 0, 2, 0, 2.
void Converter::read_results(std::span<std::uint8_t> buf, double now_s) {
    std::vector<int> sequence;
    for (int i = 0; i < 8; ++i)
        if ((config >> (4 + i) & 1) != 0) sequence.push_back(i);
    // Must come before the loop, whose modulo would otherwise divide by zero.
    if (sequence.empty()) {
        std::ranges::fill(buf, std::uint8_t{0xFF});  // nothing converted: the bus stays high
        return;
    }
    for (std::size_t k = 0; 2 * k < buf.size(); ++k) {
        const int input = sequence[k % sequence.size()];
        const int value = inputs[static_cast<std::size_t>(input)].reading(now_s, rng);
        int number = input;
        // When several faults name the same result the last one added wins. k is the position in
        // the read, not the input, so results past the eighth are never altered.
        for (const auto& w : wrong)
            if (static_cast<std::size_t>(w.result) == k)
                number = w.input >= 0 ? w.input : (input + 1) % 8;
        // The channel number sits above the top four bits of the value: input 3 reading 0xABC
        // gives the bytes 0x3A 0xBC.
        buf[2 * k] = static_cast<std::uint8_t>((number & 7) << 4 | (value >> 8 & 0x0F));
        // A read of odd length ends with the high byte of its last result.
        if (2 * k + 1 < buf.size()) buf[2 * k + 1] = static_cast<std::uint8_t>(value & 0xFF);
    }
}

}  // namespace

struct Converters::Impl {
    std::array<Converter, 2> conv;
    std::deque<std::string> log;
    double last_now = 0;

    Converter* find(long addr) {
        for (auto& c : conv)
            if (c.addr == addr) return &c;
        return nullptr;
    }
    void note(std::string line) {
        // Dropping before adding keeps the log at LOG_LINES entries at most.
        if (log.size() >= LOG_LINES) log.pop_front();
        line.shrink_to_fit();  // built by appending: half its capacity would be slack
        log.push_back(std::move(line));
    }
};

Converters::Converters(std::uint64_t seed) : impl_(std::make_unique<Impl>()) {
    impl_->conv[0].addr = ADDR_A;
    // The address is mixed in so that the two converters draw from different seeds: seed 1 gives
    // 64 here and 65 for the other.
    impl_->conv[0].rng = Random(seed * 31 + ADDR_A);
    impl_->conv[1].addr = ADDR_B;
    impl_->conv[1].rng = Random(seed * 31 + ADDR_B);
}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Converters::~Converters() = default;
// A moved-from object holds no Impl, so it may only be destroyed or assigned to.
Converters::Converters(Converters&&) noexcept = default;
Converters& Converters::operator=(Converters&&) noexcept = default;

// Runs the messages in order and stops at the first one refused. Pointer and configuration writes
// made by earlier messages of that transfer stay in force.
int Converters::transfer(std::span<I2cMessage> msgs, double now_s) {
    auto& m = *impl_;
    m.last_now = now_s;
    std::string line;
    // Every return goes through here, so a refused transfer is logged too, up to the message that
    // stopped it.
    auto finish = [&](int result, const char* text) {
        m.note(line + (line.empty() ? "-> " : " -> ") + text);
        return result;
    };
    std::vector<Converter*> seen;
    for (const auto& msg : msgs) {
        const bool read = (msg.flags & I2C_FLAG_READ) != 0;
        char head[8];
        std::snprintf(head, sizeof head, "%c%02X", read ? 'r' : 'w', msg.addr & 0xFFu);
        if (!line.empty()) line += " | ";
        line += head;
        if ((msg.flags & ~I2C_FLAG_READ) != 0) return finish(EINVAL, "EINVAL");
        Converter* c = m.find(msg.addr);
        if (c == nullptr) return finish(EREMOTEIO, "EREMOTEIO");
        // The fail fault is looked at only on a converter's first message, so a write and read
        // pair uses up one count, not two.
        if (std::ranges::find(seen, c) == seen.end()) {
            seen.push_back(c);
            if (c->fail) {
                // The transfer that brings the count to 0 is still refused: with count=2 two
                // transfers fail and the third succeeds. A count of 0 skips the decrement and
                // keeps the fault until it is cleared.
                if (c->fail_count > 0 && --c->fail_count == 0) c->fail = false;
                return finish(EREMOTEIO, "EREMOTEIO");
            }
        }
        if (read) {
            // The pointer outlives the transfer, so a read may follow its command in a later
            // transfer, and repeated reads convert again without a new command.
            if (c->pointer == COMMAND_CONVERT) {
                c->read_results(msg.buf, now_s);
            } else if (c->pointer == POINTER_CONFIG) {
                // High byte first, repeating for as long as the device reads: config 0x0FF0 gives
                // 0F F0 0F F0.
                for (std::size_t i = 0; i < msg.buf.size(); ++i)
                    msg.buf[i] = static_cast<std::uint8_t>(i % 2 == 0 ? c->config >> 8 : c->config);
            } else {
                std::ranges::fill(msg.buf, std::uint8_t{0});
            }
        } else if (!msg.buf.empty()) {
            c->pointer = msg.buf[0];
            // A shorter write only moves the pointer. The bytes 02 0F F0 set config to 0x0FF0,
            // which enables all eight inputs.
            if (c->pointer == POINTER_CONFIG && msg.buf.size() >= 3)
                c->config = static_cast<std::uint16_t>(msg.buf[1] << 8 | msg.buf[2]);
        }
        // Appended after the message is served, so that a read is logged with the bytes it
        // returned.
        if (!msg.buf.empty()) line += ' ' + hex_bytes(msg.buf);
    }
    // Counted faults are used up once per transfer that reached the converter.
    for (Converter* c : seen)
        std::erase_if(c->wrong, [](WrongInput& w) { return w.count > 0 && --w.count == 0; });
    return finish(0, "ok");
}

double Converters::transfer_time_s(std::span<const I2cMessage> msgs) {
    // Each message: a (repeated) start, the address byte and its data, 9 clocks a byte with the
    // acknowledge; one stop at the end.
    double bits = 1;
    // A one-byte write followed by a 16-byte read takes 1 + 19 + 154 = 174 bits, or 1.74 ms.
    for (const auto& msg : msgs) bits += 1 + 9.0 * static_cast<double>(1 + msg.buf.size());
    return bits / I2C_BUS_HZ;
}

std::string Converters::control(const std::string& line) {
    // For callers without a clock: the time of the latest transfer, or 0 before the first.
    return control(line, impl_->last_now);
}

// Failures are answered with the prefix "error: " and changes with exactly "ok"; load depends on
// both when it applies the scenario's faults.
std::string Converters::control(const std::string& line, double now_s) {
    auto& m = *impl_;
    const auto w = split_words(line);
    auto err = [](const std::string& s) { return "error: " + s; };
    if (w.empty()) return err("empty command");
    // Handled before the address is parsed, since the log is common to both converters.
    if (w[0] == "log") return log_command(*this, w);
    if (w.size() < 2) return err("unknown command \"" + line + "\"");
    const auto addr = parse_long(w[1], 0, 0x7F);
    Converter* c = addr ? m.find(*addr) : nullptr;
    if (c == nullptr) return err("converter 0x21 or 0x22 expected, got \"" + w[1] + "\"");

    if (w[0] == "state" && w.size() == 2) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "address=0x%02X config=0x%04X pointer=0x%02X", c->addr,
                      c->config, c->pointer);
        std::string s = buf;
        for (std::size_t i = 0; i < 8; ++i)
            s += " in" + std::to_string(i) + "=\"" + c->inputs[i].text() + "\"";
        if (c->fail) s += " fail=" + std::to_string(c->fail_count);
        for (const auto& wi : c->wrong) s += " wronginput=" + std::to_string(wi.result);
        return s;
    }
    if (w[0] == "input" && w.size() >= 4)
        return input_command(c->inputs, w, now_s, "input 0..7 or all expected");
    if (w[0] == "fault" && w.size() >= 3) {
        const auto kind = key_value(w[2]);
        std::map<std::string, long> opts;
        for (std::size_t i = 3; i < w.size(); ++i) {
            const auto kv = key_value(w[i]);
            const auto v = kv ? parse_long(kv->second, 0, 65535) : std::nullopt;
            if (!v || (kv->first != "count" && kv->first != "input"))
                return err("bad fault option \"" + w[i] + "\" (count=N, input=N)");
            // An option given twice keeps its last value.
            opts[kv->first] = *v;
        }
        const int count = static_cast<int>(opts.contains("count") ? opts["count"] : 0);
        if (w[2] == "fail" && !opts.contains("input")) {
            c->fail = true;
            // A new fail fault replaces the count of the previous one, whereas wronginput faults
            // add up.
            c->fail_count = count;
            return "ok";
        }
        if (kind && kind->first == "wronginput") {
            const auto k = parse_long(kind->second, 0, 7);
            const long input = opts.contains("input") ? opts["input"] : -1;
            // The option loop accepts numbers up to 65535, so the input's own limit is checked
            // here.
            if (!k || input > 7) return err("wronginput=0..7 [input=0..7] [count=N]");
            c->wrong.push_back({static_cast<int>(*k), static_cast<int>(input), count});
            return "ok";
        }
        return err("fault ADDR fail [count=N] | wronginput=K [input=N] [count=N]");
    }
    if (w[0] == "clear" && w.size() <= 3) {
        const std::string kind = w.size() == 3 ? w[2] : "all";
        // Checked before anything is cleared, so a mistyped kind changes nothing.
        if (kind != "all" && kind != "fail" && kind != "wronginput")
            return err("clear ADDR [fail|wronginput|all]");
        if (kind != "wronginput") c->fail = false;
        if (kind != "fail") c->wrong.clear();
        return "ok";
    }
    return err("unknown command \"" + line + "\"");
}

// Fills a local object and hands it over only when the whole list was accepted; on failure it
// returns nothing and error names the setting at fault.
std::optional<Converters> Converters::load(const config_setting_t* converters, std::uint64_t seed,
                                           std::string& error) {
    Converters result(seed);
    if (converters == nullptr) return result;
    if (!config_setting_is_list(converters)) {
        error = setting_path(converters) + ": a list of converter groups is needed";
        return {};
    }
    for (int i = 0; i < config_setting_length(converters); ++i) {
        const auto* g = config_setting_get_elem(converters, static_cast<unsigned>(i));
        const auto* as =
            config_setting_is_group(g) ? config_setting_get_member(g, "address") : nullptr;
        if (as == nullptr) {
            error = setting_path(g) + ": a group with an address is needed";
            return {};
        }
        // The address is resolved before the other settings, so it may stand anywhere in the
        // group.
        const auto addr = setting_long(as, 0, 0x7F, error);
        if (!addr) return {};
        Converter* c = result.impl_->find(*addr);
        if (c == nullptr) {
            error = setting_path(as) + ": the converters are at 0x21 and 0x22";
            return {};
        }
        for (int k = 0; k < config_setting_length(g); ++k) {
            const auto* s = config_setting_get_elem(g, static_cast<unsigned>(k));
            const std::string name = config_setting_name(s);
            if (name == "address") continue;
            if (name == "config") {
                const auto v = setting_long(s, 0, 0xFFFF, error);
                if (!v) return {};
                c->config = static_cast<std::uint16_t>(*v);
            } else if (name == "inputs" || name == "faults") {
                // The limit of 8 also keeps the index into c->inputs in range below; faults may be
                // longer because they are appended.
                if (!config_setting_is_aggregate(s) ||
                    (name == "inputs" && config_setting_length(s) > 8)) {
                    error = setting_path(s) + ": a list of strings is needed (at most 8 inputs)";
                    return {};
                }
                for (int e = 0; e < config_setting_length(s); ++e) {
                    const auto* el = config_setting_get_elem(s, static_cast<unsigned>(e));
                    const auto text = setting_string(el, error);
                    if (!text) return {};
                    std::string why;
                    if (name == "inputs") {
                        const auto sig = parse_signal(*text, 0, why);
                        if (sig) c->inputs[static_cast<std::size_t>(e)] = *sig;
                    } else {
                        char head[16];
                        std::snprintf(head, sizeof head, "fault 0x%02X ", c->addr);
                        // Scenario faults use the control syntax without command and address:
                        // "fail count=2" runs as "fault 0x21 fail count=2".
                        const auto answer = result.control(head + *text, 0);
                        // Skips the 7 characters of "error: ", as the setting's path is put in
                        // front instead.
                        if (answer != "ok") why = answer.substr(7);
                    }
                    if (!why.empty()) {
                        error = setting_path(el) + ": " + why;
                        return {};
                    }
                }
            } else {
                // A misspelt name stops the load instead of being silently ignored.
                error = setting_path(s) + ": unknown setting";
                return {};
            }
        }
    }
    return result;
}

std::vector<std::string> Converters::log_lines() const {
    // Copies the lines, so later transfers do not change what the caller holds.
    return {impl_->log.begin(), impl_->log.end()};
}

void Converters::clear_log() {
    impl_->log.clear();
}

}  // namespace omu::sim
