/*
 * Turns a short text into a time-dependent input and samples it as converter counts. parse_signal
 * builds a Signal stamped with its start time, reading evaluates it at a later time, and text
 * writes it back in the same word order. Only noise draws from the caller's Random, so the order
 * of noise readings decides their values for a given seed. input_command joins this to the control
 * line and changes the inputs only after the whole signal has parsed.
 */
#include "input_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "sim_text.h"

namespace omu::sim {

std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double Random::uniform() {
    // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
    // and never 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

// Uses two draws per call and keeps nothing for the next one, so each noise reading moves the
// generator on by two steps.
double Random::gaussian() {
    const double u1 = 1.0 - uniform();  // (0, 1]: log stays finite
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

int Signal::reading(double now_s, Random& rng) const {
    const double t = now_s - t0_s;
    double v = a;
    switch (kind) {
        case Kind::constant:
            break;
        case Kind::ramp: {
            // A ramp of zero seconds counts as finished at once, which avoids the division and
            // gives b when it does not repeat.
            double f = c > 0 ? t / c : 1.0;
            if (repeat)
                f -= std::floor(f);
            else
                f = std::clamp(f, 0.0, 1.0);
            // With "ramp 0 4000 10", t = 2.5 gives f = 0.25 and 1000. At t = 12.5 a repeating ramp
            // wraps 1.25 to 0.25 and gives 1000 again, while a plain one holds 4000.
            v = a + (b - a) * f;
            break;
        }
        case Kind::sine:
            v = a + b * std::sin(2.0 * std::numbers::pi * t / c + d * std::numbers::pi / 180.0);
            break;
        case Kind::noise:
            v = a + b * rng.gaussian();
            break;
    }
    // Clamped before rounding, so large noise or amplitudes saturate like a real converter and the
    // result fits an int.
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 4095.0)));
}

std::string Signal::text() const {
    char buf[96];
    switch (kind) {
        case Kind::constant:
            std::snprintf(buf, sizeof buf, "const %g", a);
            break;
        case Kind::ramp:
            std::snprintf(buf, sizeof buf, "ramp %g %g %g%s", a, b, c, repeat ? " repeat" : "");
            break;
        case Kind::sine:
            std::snprintf(buf, sizeof buf, "sine %g %g %g %g", a, b, c, d);
            break;
        case Kind::noise:
            std::snprintf(buf, sizeof buf, "noise %g %g", a, b);
            break;
    }
    return buf;
}

std::optional<Signal> parse_signal(std::string_view text, double t0_s, std::string& error) {
    const auto w = split_words(text);
    Signal s;
    s.t0_s = t0_s;
    auto number = [&](std::size_t i, double& out) {
        const auto v = i < w.size() ? parse_double(w[i]) : std::nullopt;
        if (!v) return false;
        out = *v;
        return true;
    };
    bool ok = false;
    if (w.empty()) {
        ok = false;
    } else if (w[0] == "const") {
        ok = w.size() == 2 && number(1, s.a);
    } else if (w[0] == "ramp") {
        s.kind = Signal::Kind::ramp;
        // A fifth word other than "repeat" leaves this false, and the length check below then
        // refuses the text.
        s.repeat = w.size() == 5 && w[4] == "repeat";
        ok = (w.size() == 4 || s.repeat) && number(1, s.a) && number(2, s.b) && number(3, s.c) &&
             s.c >= 0;
    } else if (w[0] == "sine") {
        s.kind = Signal::Kind::sine;
        // The phase is optional and stays 0 with four words. The period must be above zero because
        // reading divides by it.
        ok = (w.size() == 4 || (w.size() == 5 && number(4, s.d))) && number(1, s.a) &&
             number(2, s.b) && number(3, s.c) && s.c > 0;
    } else if (w[0] == "noise") {
        s.kind = Signal::Kind::noise;
        ok = w.size() == 3 && number(1, s.a) && number(2, s.b) && s.b >= 0;
    }
    if (!ok) {
        error = "bad input \"" + std::string(text) +
                "\" (const V | ramp FROM TO SECONDS [repeat] | sine MEAN AMPLITUDE PERIOD "
                "[PHASE] | noise MEAN SIGMA)";
        return {};
    }
    return s;
}

std::string input_command(std::array<Signal, 8>& inputs, const std::vector<std::string>& words,
                          double now_s, std::string_view index_error) {
    const bool all = words[2] == "all";
    // For "all" the 0 only passes the check below; the loop then ignores it. The caller must
    // supply at least three words.
    const auto index = all ? std::optional<long>(0) : parse_long(words[2], 0, 7);
    if (!index) return "error: " + std::string(index_error);
    std::string text;
    for (std::size_t i = 3; i < words.size(); ++i) text += (i > 3 ? " " : "") + words[i];
    std::string error;
    const auto signal = parse_signal(text, now_s, error);
    if (!signal) return "error: " + error;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (all || static_cast<long>(i) == *index) inputs[i] = *signal;
    return "ok";
}

}  // namespace omu::sim
