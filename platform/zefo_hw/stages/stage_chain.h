// The stages one after the other in the design's order (camera link, receiver,
// shading, readout reordering, knee LUT, window, output format), each on its own: the
// straightforward model the fast path is held to, bit for bit.
#ifndef ZEFO_HW_STAGES_STAGE_CHAIN_H
#define ZEFO_HW_STAGES_STAGE_CHAIN_H

#include "camera_link.h"
#include "knee_lut.h"
#include "output_format.h"
#include "readout.h"
#include "receiver.h"
#include "shading.h"
#include "window.h"

namespace zefo_sim {

class StageChain {
 public:
  void configure(const StageConfig& config);
  // stream: the camera's line in its tap order (link.lineLength samples);
  // dst: the window's width * bytes per pixel.
  void process(const uint16_t* stream, uint8_t* dst);

 private:
  CameraLinkStage link_;
  ReceiverStage receiver_;
  ReadoutStage readout_;
  ShadingStage shading_;
  KneeLutStage lut_;
  WindowStage window_;
  OutputFormatStage format_;
  Line line_, windowed_;
};

}  // namespace zefo_sim

#endif
