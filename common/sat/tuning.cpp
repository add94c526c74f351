#include "sat/tuning.h"

#include <string>
#include <string_view>

#include "os/text_format.h"
#include "sat/protocol.h"

namespace omu::sat {

namespace {

constexpr std::uint8_t SET_DELAY_EC = 1;
constexpr int QUICK_SERIES = 11;
constexpr int LONG_SERIES = 51;
constexpr int MAX_LONG_SERIES_HOLES = 39;
// A link that keeps failing is given up after this many quick series.
constexpr int MAX_QUICK_SERIES = 16;
constexpr int DELAY_STEP = 10;
constexpr int SHORTEST_DELAY = 20;
constexpr unsigned int PAUSE_US = 10'000;

class Link {
  public:
    Link(Bus& bus, int s, int autosensing, int gpio_exist, TuningSteps steps)
        : bus_(bus),
          address_(static_cast<std::uint8_t>(s + 1)),
          autosensing_(autosensing),
          gpio_exist_(gpio_exist),
          steps_(steps) {}

    bool reported() const { return steps_.reported; }
    bool line_low_first() const { return steps_.line_low_first; }
    void step(std::string_view text) const {
        if (reported()) bus_.report.line(text);
    }

    // One set-delay request; false is a hole. Unreported, it goes as a plain read, which reports
    // nothing.
    bool set_delay(int delay) {
        Payload out{};
        const auto d = static_cast<std::uint8_t>(delay);
        const int result = reported()
                               ? sat_set_single_values(bus_, address_, Cmd::frame_delay_write, d,
                                                       SET_DELAY_EC, out, autosensing_, gpio_exist_)
                               : sat_read_values(bus_, address_, Cmd::frame_delay_write, d,
                                                 SET_DELAY_EC, out, autosensing_, gpio_exist_);
        if (result == OK) return true;
        step("buco comunicazione");
        return false;
    }
    // The request, then the pause that lets the satellite take the new delay.
    bool set_delay_and_pause(int delay) {
        const bool ok = set_delay(delay);
        bus_.clock.sleep_us(PAUSE_US);
        return ok;
    }
    // The quick series: true when all its requests went through.
    bool clean_series(int delay) {
        for (int i = 0; i < QUICK_SERIES; ++i)
            if (!set_delay_and_pause(delay)) return false;
        return true;
    }
    int holes_in_long_series(int delay) {
        int holes = 0;
        for (int i = 0; i < LONG_SERIES; ++i)
            if (!set_delay_and_pause(delay)) ++holes;
        return holes;
    }
    // The transmitter is switched per request from here on; it starts off.
    void line_low() {
        if (gpio_exist_ == 1) {
            bus_.line.set_gpio_state(0);
        } else if (autosensing_ == 0) {
            bus_.line.init_old_gpio();
            bus_.line.set_old_gpio(0);
        }
    }
    void print_delay(int delay) const {
        if (!reported()) return;
        std::string text;
        appendf(text, "ritardo:%d", delay);
        step(text);
    }

  private:
    Bus& bus_;
    std::uint8_t address_;
    int autosensing_;
    int gpio_exist_;
    TuningSteps steps_;
};

int margin(int holes) {
    if (holes >= 5) return 15;
    if (holes >= 2) return 10;
    return holes == 1 ? 5 : 0;
}

// The long series at the delay found, then the delay with its margin for good.
int settle(Link& link, int delay) {
    const int holes = link.holes_in_long_series(delay);
    if (holes > MAX_LONG_SERIES_HOLES) return -1;
    delay = aumenta_ritardo(delay, margin(holes));
    if (!link.set_delay(delay)) return -1;
    if (link.reported()) {
        std::string text;
        appendf(text, "scelta ritardo, num_buchi:%d  ,ritardo:%d", holes, delay);
        link.step(text);
    }
    return 0;
}

}  // namespace

int aumenta_ritardo(int delay, int increment) {
    if (delay >= 256 || delay + increment >= 256) return 255;
    return delay + increment;
}

int tuning_delay_risposta(Bus& bus, int s, int autosensing, int gpio_exist, TuningSteps steps) {
    Link link(bus, s, autosensing, gpio_exist, steps);
    if (autosensing == 1) {
        // The transceiver turns itself around: no delay needed.
        if (link.set_delay(0)) return 0;
        bus.report.line("setting cycling delay FALLITA");
        return -1;
    }
    if (link.line_low_first()) link.line_low();

    // The delay only falls from its start here, so a line that keeps failing is ended by the
    // number of series rather than by the delay growing.
    int delay = TUNING_START_DELAY;
    bool hole_seen = false;
    for (int series = 0; series < MAX_QUICK_SERIES; ++series) {
        if (!link.clean_series(delay)) {
            link.print_delay(delay);
            hole_seen = true;
        } else if (!hole_seen) {
            link.step("no buco comunicaz, decremento ritardo");
            if (delay <= SHORTEST_DELAY)
                hole_seen = true;
            else
                delay -= DELAY_STEP;
            link.print_delay(delay);
        } else {
            return settle(link, delay);
        }
    }
    return -1;
}

}  // namespace omu::sat
