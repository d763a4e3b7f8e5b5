/*
 * Moves each sample's low depth bits to the top of a 16-bit word; depth 10, for example, masks
 * with 0x3FF and shifts left by 6.
 */
#include "camera_link.h"

namespace zefo_sim {

void CameraLinkStage::configure(const StageConfig& config) {
  shift_ = 16 - config.link.depth;
  mask_ = static_cast<uint16_t>((1u << config.link.depth) - 1);
}

void CameraLinkStage::process(Line& line) {
  for (auto& v : line) v = static_cast<uint16_t>((v & mask_) << shift_);
}

}  // namespace zefo_sim
