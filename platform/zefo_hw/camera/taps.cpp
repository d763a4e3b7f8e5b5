#include "taps.h"

#include <cstring>
#include <string>

namespace zefo_sim {

namespace {

// The diagrams, one token per segment of the line from left to right: the taps
// that read it, left to right within each group of neighbouring pixels, and
// the direction. "12>": taps 1 and 2 take turns pixel by pixel (1 on the left)
// moving right; "<34": pairs with 3 on the left, moving left from the
// segment's right end.
struct Diagram {
  int mode;
  const char* segments;
};
constexpr Diagram kDiagrams[] = {
    {0, "1>"},           {3, "<1"},
    {1, "1> 2>"},        {4, "<2 <1"},          {6, "1> <2"},
    {2, "1> 2> 3> 4>"},  {5, "<4 <3 <2 <1"},    {7, "12> <34"},        {9, "<1 <2 <3 <4"},
    {10, "1> 2> <3 <4"}, {8, "12> <43"},        {11, "12> 34>"},
    {30, "1234> <8765"}, {31, "1234> <5678"},   {32, "1234> 5678>"},
    {33, "12> 34> 56> 78>"}, {34, "<87 <65 <43 <21"}, {35, "12> 34> <56 <78"},
};

struct Segment {
  std::string taps;  // digits, left to right
  bool backwards = false;
};

std::vector<Segment> segmentsOf(const char* diagram) {
  std::vector<Segment> out;
  const std::string text(diagram);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    std::string token = text.substr(pos, end - pos);
    Segment s;
    s.backwards = token.front() == '<';
    s.taps = s.backwards ? token.substr(1) : token.substr(0, token.size() - 1);
    out.push_back(s);
    pos = end + 1;
  }
  return out;
}

}  // namespace

const char* tapDiagram(int mode) {
  for (const Diagram& d : kDiagrams)
    if (d.mode == mode) return d.segments;
  return nullptr;
}

uint32_t tapCount(int mode) {
  const char* diagram = tapDiagram(mode);
  if (!diagram) return 0;
  uint32_t taps = 0;
  for (const Segment& s : segmentsOf(diagram)) taps += static_cast<uint32_t>(s.taps.size());
  return taps;
}

std::vector<uint32_t> linkOrder(int mode, uint32_t width) {
  const char* diagram = tapDiagram(mode);
  const uint32_t taps = tapCount(mode);
  std::vector<uint32_t> order(width);
  for (uint32_t p = 0; p < width; ++p) order[p] = p;
  if (!diagram || width % taps != 0) return order;
  const std::vector<Segment> segments = segmentsOf(diagram);
  const auto count = static_cast<uint32_t>(segments.size());
  const uint32_t clocks = width / taps;
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t lo = s * width / count, hi = (s + 1) * width / count;
    const auto group = static_cast<uint32_t>(segments[s].taps.size());
    for (uint32_t j = 0; j < group; ++j) {
      const uint32_t tap = static_cast<uint32_t>(segments[s].taps[j] - '1');
      // The tap's c-th pixel, clock c of the link.
      for (uint32_t c = 0; c < clocks; ++c) {
        const uint32_t pixel = segments[s].backwards ? hi - group * (c + 1) + j : lo + group * c + j;
        order[c * taps + tap] = pixel;
      }
    }
  }
  return order;
}

void TapOrder::configure(int mode, uint32_t width) {
  pixelAt_ = linkOrder(mode, width);
  natural_ = true;
  for (uint32_t p = 0; p < width && natural_; ++p) natural_ = pixelAt_[p] == p;
  width_ = width;
  gather_.prepare(pixelAt_.data(), width);
}

void TapOrder::send(const uint16_t* line, uint16_t* out) const {
  if (natural_)
    std::memcpy(out, line, width_ * sizeof(uint16_t));
  else
    gather_.run(line, out);
}

}  // namespace zefo_sim
