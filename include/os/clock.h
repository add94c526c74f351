// Clock seam: the bus timing (character waits, answer time-outs, probe pauses) goes through it so
// that the logic can be driven by a fake in unit tests.
#pragma once

namespace omu::os {

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall clock in seconds, with microseconds (gettimeofday).
    virtual double now() = 0;
    virtual void sleep_us(unsigned int us) = 0;
};

// The process's real clock.
Clock& system_clock();

}  // namespace omu::os
