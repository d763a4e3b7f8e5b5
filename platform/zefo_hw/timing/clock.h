// The virtual clock of the trigger logic: 62.5 MHz ticks of 16 ns, counted
// from the start of an acquisition. (A paced worker maps it onto wall time.)
#ifndef ZEFO_HW_TIMING_CLOCK_H
#define ZEFO_HW_TIMING_CLOCK_H

#include <cstdint>
#include <limits>

namespace zefo_sim::timing {

using Ticks = int64_t;

constexpr int64_t kNsPerTick = 16;
constexpr int64_t kTicksPerSecond = 62'500'000;
// "Never": no event pending.
constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

constexpr int64_t ticksToNs(Ticks t) { return t * kNsPerTick; }

}  // namespace zefo_sim::timing

#endif
