// Output format: OutputFormat bit 0 set gives 16-bit pixels (the sample,
// little-endian), clear gives 8-bit pixels (the top 8 bits of the sample).
#ifndef ZEFO_HW_STAGES_OUTPUT_FORMAT_H
#define ZEFO_HW_STAGES_OUTPUT_FORMAT_H

#include "stage.h"

namespace zefo_sim {

class OutputFormatStage {
 public:
  void configure(const StageConfig& config);
  unsigned bytesPerPixel() const { return bytesPerPixel_; }
  // Writes line.size() * bytesPerPixel() bytes.
  void process(const Line& line, uint8_t* out) const;

 private:
  unsigned bytesPerPixel_ = 1;
};

}  // namespace zefo_sim

#endif
