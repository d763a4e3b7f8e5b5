// What a camera of each readout diagram sends, written out pixel by pixel
// (per clock one pixel of each tap, tap 1 first), and the register values the
// applet writes for each mode: the two sides the board's receiver must fit.
#pragma once

#include <cstdint>

namespace tap_diagrams {

struct Mode {
  int mode;
  const char* diagram;
  uint32_t taps;  // of the camera
  // The sensor pixel at link position p of a line w pixels wide.
  uint32_t (*pixel)(uint32_t p, uint32_t w);
  // ReadOutTaps, ReadOutDirection, PixelOrder, ReadOutMirror (= ReadOutSwap).
  uint32_t regTaps, regDirection, regOrder, regMirror;
};

// c: the clock, t: the tap (0 = tap 1), q: a quarter of the line.
inline constexpr Mode kModes[] = {
    {0, "|->|", 1, [](uint32_t p, uint32_t) { return p; }, 0, 0, 228, 0},
    {3, "|<-|", 1, [](uint32_t p, uint32_t w) { return w - 1 - p; }, 0, 1, 228, 1},
    {1, "|1> 2>|", 2, [](uint32_t p, uint32_t w) { return p % 2 == 0 ? p / 2 : w / 2 + p / 2; }, 1, 0, 228, 0},
    {4, "|<2 <1|", 2, [](uint32_t p, uint32_t w) { return p % 2 == 0 ? w - 1 - p / 2 : w / 2 - 1 - p / 2; }, 1, 3,
     177, 3},
    {6, "|1> <2|", 2, [](uint32_t p, uint32_t w) { return p % 2 == 0 ? p / 2 : w - 1 - p / 2; }, 1, 2, 228, 2},
    {2, "|1> 2> 3> 4>|", 4, [](uint32_t p, uint32_t w) { return p % 4 * (w / 4) + p / 4; }, 3, 0, 228, 0},
    {5, "|<4 <3 <2 <1|", 4, [](uint32_t p, uint32_t w) { return (4 - p % 4) * (w / 4) - 1 - p / 4; }, 3, 15, 27, 15},
    {7, "|12> <34|", 4,
     [](uint32_t p, uint32_t w) {
       const uint32_t c = p / 4, t = p % 4;
       return t == 0 ? 2 * c : t == 1 ? 2 * c + 1 : t == 2 ? w - 2 - 2 * c : w - 1 - 2 * c;
     },
     1, 2, 156, 2},
    {9, "|<1 <2 <3 <4|", 4, [](uint32_t p, uint32_t w) { return (p % 4 + 1) * (w / 4) - 1 - p / 4; }, 3, 15, 228, 15},
    {10, "|1> 2> <3 <4|", 4,
     [](uint32_t p, uint32_t w) {
       const uint32_t c = p / 4, t = p % 4, q = w / 4;
       return t < 2 ? t * q + c : (t + 1) * q - 1 - c;
     },
     3, 12, 228, 12},
    {8, "|12> <43|", 4,
     [](uint32_t p, uint32_t w) {
       const uint32_t c = p / 4, t = p % 4;
       return t == 0 ? 2 * c : t == 1 ? 2 * c + 1 : t == 2 ? w - 1 - 2 * c : w - 2 - 2 * c;
     },
     1, 2, 216, 2},
    {11, "|12> 34>|", 4,
     [](uint32_t p, uint32_t w) {
       const uint32_t c = p / 4, t = p % 4;
       return t < 2 ? 2 * c + t : w / 2 + 2 * c + (t - 2);
     },
     1, 0, 216, 0},
};

}  // namespace tap_diagrams
