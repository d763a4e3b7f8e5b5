// The camera link: the design has no register for the port's bits per sample,
// so its receiver places whatever the camera drives at the top of the 16-bit
// internal word. The pixel depth the applet was told reaches the board only
// through the knee table it computes; a camera of another depth therefore comes
// out with its bits in the wrong place, as the table scales them.
#ifndef ZEFO_HW_STAGES_CAMERA_LINK_H
#define ZEFO_HW_STAGES_CAMERA_LINK_H

#include "stage.h"

namespace zefo_sim {

class CameraLinkStage {
 public:
  void configure(const StageConfig& config);
  void process(Line& line);

 private:
  int shift_ = 8;
  uint16_t mask_ = 0xFF;
};

}  // namespace zefo_sim

#endif
