// Internals of SatelliteBus shared by its framing and its control/scenario code.
#pragma once

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "satellite.h"
#include "satellite_bus.h"

namespace omu::sim {

enum class FaultKind { silent, nack, badcrc, wrongaddr, staleec, truncate };

struct Fault {
    FaultKind kind;
    int count = 0;  // requests still affected; 0: until cleared
    int cmd = -1;   // only requests with this command; -1: all
    int arg = 22;   // truncate: bytes sent
};

struct Module {
    Satellite sat;
    std::vector<Fault> faults;
    double deaf_until = -std::numeric_limits<double>::infinity();
    double id_next = 0;
    Random holes;
};

inline constexpr double ID_CHECK_PERIOD_S = 0.25;
// A frame whose next byte does not follow within this time is abandoned. The bytes are timed
// when the device's write() reaches the simulator, so the gap includes any time the host did not
// run the device between its address byte and the rest of the frame: tens of milliseconds on a
// loaded machine. A mark byte starts a new frame anyway, so a long gap loses nothing.
inline constexpr double FRAME_GAP_S = 0.5;
// The newest lines of the frame log: a few minutes of a busy bus, a few MB.
inline constexpr std::size_t LOG_CAPACITY = 20000;

struct SatelliteBus::Impl {
    explicit Impl(std::uint64_t s) : seed(s) {}

    std::uint64_t seed;
    std::array<std::optional<Module>, 16> modules;

    // Frame being received (bytes with their ninth bit) and space bytes outside any frame.
    std::vector<std::uint8_t> frame;
    std::vector<bool> frame_mark;
    bool frame_lost = false;  // a byte went out while the device's driver was off
    double frame_start = 0;
    double last_byte = 0;
    std::vector<std::uint8_t> stray;

    std::deque<Answer> pending;  // by send time
    double bus_free = -std::numeric_limits<double>::infinity();

    bool switched = false;
    std::vector<std::pair<double, bool>> levels;  // line 82 transitions, oldest first

    double last_now = 0;
    std::deque<std::string> log;

    void plug(const SatelliteConfig& cfg, double up_at_s);
    Module* module(int address);
    void note(std::string line);
    bool line_high_at(double t) const;
    void flush_partial(double now_s, bool force);
    void complete(double now_s);
    void queue(Answer a);
    std::optional<Answer> take_due(double now_s);
    static std::vector<std::uint8_t> build_answer(std::uint8_t address, const Reply& r,
                                                  std::uint8_t ec);
};

}  // namespace omu::sim
