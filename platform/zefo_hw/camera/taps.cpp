#include "taps.h"

#include <cstring>

#include "../stages/kernels.h"

namespace zefo_sim {

namespace {

struct Mode {
  int value;
  ReadoutSettings settings;  // taps, direction, pixel order, mirror, swap
};

// The two- and four-tap readout modes and the registers each programs.
constexpr Mode kModes[] = {
    {0, {0, 0, 228, 0, 0}},   {3, {0, 1, 228, 1, 1}},   {1, {1, 0, 228, 0, 0}},   {4, {1, 3, 177, 3, 3}},
    {6, {1, 2, 228, 2, 2}},   {2, {3, 0, 228, 0, 0}},   {5, {3, 15, 27, 15, 15}}, {7, {1, 2, 156, 2, 2}},
    {9, {3, 15, 228, 15, 15}}, {10, {3, 12, 228, 12, 12}}, {8, {1, 2, 216, 2, 2}}, {11, {1, 0, 216, 0, 0}},
};

}  // namespace

bool tapOrderKnown(int mode) {
  for (const Mode& m : kModes)
    if (m.value == mode) return true;
  return false;
}

ReadoutSettings tapOrderSettings(int mode) {
  for (const Mode& m : kModes)
    if (m.value == mode) return m.settings;
  return {};
}

void TapOrder::configure(int mode, uint32_t width) {
  const std::vector<uint32_t> position = readoutMap(tapOrderSettings(mode), width).source;
  std::vector<uint32_t> pixelAt(width, 0);
  natural_ = true;
  for (uint32_t x = 0; x < width; ++x) {
    pixelAt[position[x]] = x;
    natural_ = natural_ && position[x] == x;
  }
  width_ = width;
  pixelAt_.prepare(pixelAt.data(), width);
}

void TapOrder::scatter(const uint16_t* line, uint16_t* out) const {
  if (natural_)
    std::memcpy(out, line, width_ * sizeof(uint16_t));
  else
    pixelAt_.run(line, out);
}

}  // namespace zefo_sim
