// Microseconds to ticks of the virtual clock, for the timing tests.
#pragma once

#include "clock.h"

namespace zefo_sim::timing {

// Rounded as the settings parser rounds.
constexpr Ticks us(double v) { return static_cast<Ticks>(v * 62.5 + 0.5); }

}  // namespace zefo_sim::timing
