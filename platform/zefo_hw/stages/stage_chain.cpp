/*
 * Runs one camera line through every stage in turn on one working line buffer. configure() must
 * run with the frame's registers and link info before process(), which reads exactly lineLength
 * samples from stream.
 */
#include "stage_chain.h"

namespace zefo_sim {

void StageChain::configure(const StageConfig& config) {
  link_.configure(config);
  receiver_.configure(config);
  shading_.configure(config);
  readout_.configure(config);
  lut_.configure(config);
  window_.configure(config);
  format_.configure(config);
  line_.resize(config.link.lineLength);
}

void StageChain::process(const uint16_t* stream, uint8_t* dst) {
  line_.assign(stream, stream + line_.size());
  link_.process(line_);
  receiver_.process(line_);
  shading_.process(line_);
  readout_.process(line_);
  lut_.process(line_);
  // The window changes the line's length, so the last two stages work on windowed_ instead of
  // line_.
  window_.process(line_, windowed_);
  format_.process(windowed_, dst);
}

}  // namespace zefo_sim
