// The virtual clock of the trigger logic: 62.5 MHz ticks of 16 ns, counted
// from the start of an acquisition, and the mapping onto wall time when an
// acquisition is paced.
#ifndef ZEFO_HW_TIMING_CLOCK_H
#define ZEFO_HW_TIMING_CLOCK_H

#include <chrono>
#include <cstdint>
#include <limits>

namespace zefo_sim::timing {

using Ticks = int64_t;

constexpr int64_t kNsPerTick = 16;
constexpr int64_t kTicksPerSecond = 62'500'000;
// "Never": no event pending.
constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

constexpr int64_t ticksToNs(Ticks t) { return t * kNsPerTick; }

// Keeps virtual time in step with wall time from the moment it is started.
class Pacer {
 public:
  using WallClock = std::chrono::steady_clock;

  explicit Pacer(WallClock::time_point start = WallClock::now()) : start_(start) {}

  // The virtual time that wall time has reached.
  Ticks virtualNow(WallClock::time_point now = WallClock::now()) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    return ns < 0 ? 0 : ns / kNsPerTick;
  }
  // The wall time at which virtual time t is reached.
  WallClock::time_point wallTime(Ticks t) const {
    // Far-off events saturate instead of overflowing the clock.
    constexpr Ticks kFar = Ticks{1} << 50;
    return start_ + std::chrono::nanoseconds((t > kFar ? kFar : t) * kNsPerTick);
  }

 private:
  WallClock::time_point start_;
};

}  // namespace zefo_sim::timing

#endif
