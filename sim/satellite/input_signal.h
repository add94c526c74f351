// Field inputs of the simulated modules: what a channel or converter input sees over time.
//
// Values are in 12-bit converter counts; a reading is rounded and clamped to 0..4095. Text form
// (scenario strings and control lines):
//   const V
//   ramp FROM TO SECONDS [repeat]     linear from FROM to TO, then holds TO (or starts over)
//   sine MEAN AMPLITUDE PERIOD_S [PHASE_DEG]
//   noise MEAN SIGMA                  Gaussian, drawn per reading from the module's generator
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omu::sim {

// Deterministic generator (splitmix64 + Box-Muller): the same seed gives the same readings on
// every platform.
class Random {
  public:
    explicit Random(std::uint64_t seed = 1) : state_(seed) {}
    std::uint64_t next();
    double uniform();  // [0, 1)
    double gaussian();

  private:
    std::uint64_t state_;
};

struct Signal {
    enum class Kind { constant, ramp, sine, noise };
    Kind kind = Kind::constant;
    double a = 0;  // const: value; ramp: from; sine, noise: mean
    double b = 0;  // ramp: to; sine: amplitude; noise: sigma
    double c = 0;  // ramp: seconds; sine: period
    double d = 0;  // sine: phase in degrees
    bool repeat = false;
    double t0_s = 0;  // time the signal was set; ramps and sines count from it

    // One reading at now_s, 0..4095.
    int reading(double now_s, Random& rng) const;
    std::string text() const;
};

// Parses the text form; on failure returns nothing and sets error.
std::optional<Signal> parse_signal(std::string_view text, double t0_s, std::string& error);

// The control command "input ADDR N|all SIGNAL...": words[2] picks input N (0..7) or all eight,
// words[3..] is the signal. Returns "ok", or "error: index_error" / the signal's error.
std::string input_command(std::array<Signal, 8>& inputs, const std::vector<std::string>& words,
                          double now_s, std::string_view index_error);

}  // namespace omu::sim
