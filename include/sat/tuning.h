// Tuning of a satellite's answer delay (command 14): shortened while the link stays clean,
// then settled with a safety margin once holes appear. The bus daemon and the satellite panel
// tune alike; they differ in what they print and in who drives the direction line.
#pragma once

#include "sat/bus.h"

namespace omu::sat {

inline constexpr int TUNING_START_DELAY = 40;  // ms

// The delay plus an increment, 255 at most.
int aumenta_ritardo(int delay, int increment);

// daemon: prints every step and drives line 82 low before tuning; panel: prints only "setting
// cycling delay FALLITA" and leaves the line to its caller.
enum class Tuner { daemon, panel };

// Tunes the satellite at slot s (bus address s + 1): 0, or -1 when the link cannot be settled.
int tuning_delay_risposta(Bus& bus, int s, int autosensing, int gpio_exist, Tuner tuner);

}  // namespace omu::sat
