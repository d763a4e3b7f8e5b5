// Image selector: of every ImgSelectPeriod + 1 camera frames, counted from the
// start of the acquisition, only the one with index ImgSelect passes. The
// counter is compared with the selection, so a selection at or above the
// period passes no frame at all.
#ifndef ZEFO_HW_STAGES_IMAGE_SELECTOR_H
#define ZEFO_HW_STAGES_IMAGE_SELECTOR_H

#include "stage.h"

namespace zefo_sim {

class ImageSelectorStage {
 public:
  void configure(const StageConfig& config);
  // cameraFrame counts from 1.
  bool passes(int64_t cameraFrame) const;
  bool passesAny() const { return select_ < period_; }

 private:
  uint32_t period_ = 1, select_ = 0;
};

}  // namespace zefo_sim

#endif
