/*
 * Defines the two handle globals; both stay 0 until written.
 */
#include "applet/process_state.h"

namespace velmora {
uint32_t lastBoardHandle = 0;
uint32_t lastDesignHandle = 0;
}  // namespace velmora
