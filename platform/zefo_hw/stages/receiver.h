// The CameraLink receiver and the readout reordering behind it: one model of
// the readout registers (ReadOutTaps, ReadOutDirection, PixelOrder,
// ReadOutMirror, ReadOutSwap).
//
// The link brings a line as the camera sends it: per pixel clock one pixel of
// each tap, tap 1 first. The receiver takes it in words of L lanes (L = 4 on
// this design: a four-tap camera fills a word per clock, a two-tap camera one
// per two clocks, a one-tap camera one per four), so lane l of a word carries
// tap l % taps.
//  1. Pixel order: output lane j of each word takes input lane PixelOrder[j]
//     (2-bit fields, lane 0 in the lowest bits; 3-bit fields for L = 8).
//  2. Regions: of the R = ReadOutTaps + 1 regions, region t takes every R-th
//     pixel of the lane-ordered stream from pixel t: the output lanes t,
//     t + R, ... of each word, so the pixel order assigns taps to regions (and
//     with two lanes per region, two taps that take turns pixel by pixel).
//  3. Groups: each region gathers P = 4 of its pixels into a group; with bit t
//     of ReadOutMirror the two pixels of each pair of region t's group change
//     places, with bit t of ReadOutSwap the two pairs: both together reverse
//     the group, which is what a region read backwards needs.
//  4. Blocks: block b is group b of every region, region 0 first, so stream
//     position (b * R + t) * P + k holds pixel k of region t's block b. This
//     is the order in which the shading download sends its coefficients; the
//     shading stage works on this stream.
//  5. Reordering: block b of region t goes to start(t) + b * step(t), where a
//     forward region starts at t * W / R and steps by +P, a backward one (bit
//     t of ReadOutDirection) at (t + 1) * W / R - P and steps by -P.
// With W not a multiple of P * R, the stream positions past the last whole
// round of blocks pass both steps unchanged and fill the pixels the regions
// leave, in order; the lanes of an incomplete last word are not reordered.
//
// Eight taps: the design's PixelOrder register has 8 bits, four 2-bit fields,
// so only four lanes can be ordered. An eight-tap camera's clock arrives as two
// words, and the 24-bit lane orders of the eight-tap modes are cut to their low
// byte by the register: no eight-tap mode is restored on this board. The model
// itself takes L = 8 with 3-bit fields, where those lane orders restore the
// cameras of modes 30 to 33 and 35; mode 34's values are mode 33's with every
// region backwards and restore taps 1 and 2 at the left, not its diagram's 8
// and 7.
#ifndef ZEFO_HW_STAGES_RECEIVER_H
#define ZEFO_HW_STAGES_RECEIVER_H

#include <cstdint>
#include <vector>

#include "stage.h"

namespace zefo_sim {

struct ReadoutSettings {
  uint32_t taps = 0, direction = 0, pixelOrder = 0xE4, mirror = 0, swap = 0;
  uint32_t lanes = 4;  // 4 on the design; 8 only where the model is studied on its own
  static ReadoutSettings from(const PortRegisters& r);
  bool operator==(const ReadoutSettings&) const = default;
};

// Per position of the block stream (width positions): the position of the
// link line it comes from.
std::vector<uint32_t> receiverSource(const ReadoutSettings& settings, uint32_t width);

// A stage that moves the pixels of a line by a map of the readout registers:
// out[p] = in[map(settings, line length)[p]].
class ReorderStage {
 public:
  using Map = std::vector<uint32_t> (*)(const ReadoutSettings&, uint32_t width);
  explicit ReorderStage(Map map) : map_(map) {}
  void configure(const StageConfig& config);
  void process(Line& line);

 private:
  Map map_;
  ReadoutSettings settings_;
  uint32_t width_ = 0;
  bool valid_ = false;
  std::vector<uint32_t> source_;
  Line scratch_;
};

// The link order in, the block stream out.
class ReceiverStage : public ReorderStage {
 public:
  ReceiverStage() : ReorderStage(receiverSource) {}
};

}  // namespace zefo_sim

#endif
