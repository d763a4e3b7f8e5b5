// Window: AreaYPos camera lines above it and AreaXPos * 4 pixels left of it
// are dropped; it is (AreaWidth + 1) * 4 pixels wide and AreaHeight + 1 lines
// high. Pixels past the camera's line are 0.
#ifndef ZEFO_HW_STAGES_WINDOW_H
#define ZEFO_HW_STAGES_WINDOW_H

#include "stage.h"

namespace zefo_sim {

struct WindowSettings {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  static WindowSettings from(const PortRegisters& r);
  // Lines the camera sends per frame and the right edge the window reaches.
  uint32_t cameraLines() const { return y + height; }
  uint32_t rightEdge() const { return x + width; }
  bool takes(uint32_t cameraLine) const { return cameraLine >= y && cameraLine - y < height; }
};

class WindowStage {
 public:
  void configure(const StageConfig& config);
  // line: the camera line in sensor order; out: the window's pixels.
  void process(const Line& line, Line& out) const;
  const WindowSettings& settings() const { return settings_; }

 private:
  WindowSettings settings_;
};

}  // namespace zefo_sim

#endif
