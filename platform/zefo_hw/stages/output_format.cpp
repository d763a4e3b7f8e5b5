/*
 * Packs the windowed 16-bit samples into output bytes. Bit 0 of the output format register, read
 * in configure(), selects one byte per pixel (the high byte) or two (low byte first).
 */
#include "output_format.h"

namespace zefo_sim {

void OutputFormatStage::configure(const StageConfig& config) {
  bytesPerPixel_ = (config.registers.outputFormat & 1) ? 2 : 1;
}

void OutputFormatStage::process(const Line& line, uint8_t* out) const {
  for (size_t i = 0; i < line.size(); ++i) {
    if (bytesPerPixel_ == 1) {
      out[i] = static_cast<uint8_t>(line[i] >> 8);
    } else {
      out[2 * i] = static_cast<uint8_t>(line[i] & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(line[i] >> 8);
    }
  }
}

}  // namespace zefo_sim
