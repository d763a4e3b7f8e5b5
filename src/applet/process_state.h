// Process-wide values written by every Std_entry (the last call wins) and read by Info.
#pragma once

#include <cstdint>

namespace velmora {
extern uint32_t lastBoardHandle;
extern uint32_t lastDesignHandle;
}  // namespace velmora
