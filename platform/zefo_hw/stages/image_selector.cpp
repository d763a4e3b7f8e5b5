/*
 * Keeps the low eight bits of both selector registers. With ImgSelectPeriod 2 and ImgSelect 1, the
 * period is 3 and frames 2, 5 and 8 pass.
 */
#include "image_selector.h"

namespace zefo_sim {

void ImageSelectorStage::configure(const StageConfig& config) {
  period_ = static_cast<uint32_t>(config.registers.imgSelectPeriod & 0xFF) + 1;
  select_ = static_cast<uint32_t>(config.registers.imgSelect & 0xFF);
}

bool ImageSelectorStage::passes(int64_t cameraFrame) const {
  return cameraFrame >= 1 && static_cast<uint64_t>(cameraFrame - 1) % period_ == select_;
}

}  // namespace zefo_sim
