// Millisecond tick count and sleeps, behind one small interface so that the protocol's long
// waits can run on a fake clock in tests.
#pragma once

#include <cstdint>

namespace glyphon {

class Clock {
  public:
    virtual ~Clock() = default;
    // A 32-bit millisecond tick count that wraps; compare ticks only by unsigned difference.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Gives the processor to another thread (a zero-length sleep on a fake clock).
    virtual void Yield() = 0;
};

// The steady clock of the machine.
Clock& SystemClock();

// Milliseconds from `since` to `now`, correct across the wrap of the tick count.
inline uint32_t ElapsedMs(uint32_t since, uint32_t now) {
    return now - since;
}

}  // namespace glyphon
