// Tuning of a satellite's answer delay (command 14): shortened while the link stays clean,
// then settled with a safety margin once holes appear. The texts go to the bus's report.
#pragma once

#include "sat/bus.h"

namespace omu::sat {

inline constexpr int TUNING_START_DELAY = 40;  // ms

// The delay plus an increment, 255 at most.
int aumenta_ritardo(int delay, int increment);

struct TuningSteps {
    // Every step reported (the holes, each delay, the choice), with the set-delay requests sent
    // as writes that report their failures; otherwise they are plain reads and only "setting
    // cycling delay FALLITA" is reported.
    bool reported = false;
    // Line 82 driven low before tuning; otherwise the line is left to the caller.
    bool line_low_first = false;
};

// Tunes the satellite at slot s (bus address s + 1): 0, or -1 when the link cannot be settled.
int tuning_delay_risposta(Bus& bus, int s, int autosensing, int gpio_exist, TuningSteps steps);

}  // namespace omu::sat
