// The design's stages one by one, each against what its registers say.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "camera/taps.h"
#include "stages/receiver.h"
#include "tap_diagrams.h"
#include "stages/camera_link.h"
#include "stages/image_selector.h"
#include "stages/knee_lut.h"
#include "stages/output_format.h"
#include "stages/readout.h"
#include "stages/shading.h"
#include "stages/window.h"

namespace zefo_sim {
namespace {

using tap_diagrams::kModes;

ReadoutSettings registersOf(const tap_diagrams::Mode& m) {
  return {m.regTaps, m.regDirection, m.regOrder, m.regMirror, m.regMirror, 4};
}

// The coefficient order of the shading download, written out on its own:
// R regions, region t from t * W / R forwards or from (t + 1) * W / R - 4
// backwards, four pixels a clock, the regions in turn.
std::vector<uint32_t> downloadOrder(uint32_t taps, uint32_t direction, uint32_t width) {
  const uint32_t regions = taps + 1, blocks = width / (4 * regions);
  std::vector<uint32_t> order;
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t t = 0; t < regions; ++t) {
      const bool back = (direction >> t) & 1;
      const int64_t start = back ? int64_t{t + 1} * width / regions - 4 : int64_t{t} * width / regions;
      for (uint32_t k = 0; k < 4; ++k) order.push_back(static_cast<uint32_t>(start + (back ? -4 : 4) * int64_t{b} + k));
    }
  return order;
}

// What the board makes of a camera's line: the sensor pixel at each place.
std::vector<uint32_t> restored(const ReadoutSettings& s, const std::vector<uint32_t>& link) {
  const ReadoutMap map = readoutMap(s, static_cast<uint32_t>(link.size()));
  std::vector<uint32_t> out(link.size());
  for (size_t x = 0; x < link.size(); ++x) out[x] = link[map.source[x]];
  return out;
}

std::vector<uint32_t> identity(uint32_t width) {
  std::vector<uint32_t> v(width);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

TEST(Readout, EachModesRegistersRestoreItsDiagramsCameraAndNoOther) {
  for (uint32_t width : {64u, 1040u, 4096u})
    for (const auto& board : kModes)
      for (const auto& camera : kModes) {
        SCOPED_TRACE(testing::Message() << "registers of mode " << board.mode << ", camera " << camera.diagram
                                        << ", width " << width);
        const std::vector<uint32_t> out = restored(registersOf(board), linkOrder(camera.mode, width));
        if (board.mode == camera.mode)
          ASSERT_EQ(out, identity(width));
        else
          ASSERT_NE(out, identity(width)) << "a mismatch would not show";
      }
}

TEST(Readout, WhatIsLeftPastTheLastRoundOfBlocksFillsTheRestInOrder) {
  // 1000 pixels, four regions forwards: 62 blocks of 16 pixels, 8 left over.
  // Region t takes every fourth link position from t.
  const ReadoutMap map = readoutMap({3, 0, 228, 0, 0, 4}, 1000);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(map.source[k], 4 * k);
    EXPECT_EQ(map.source[250 + k], 4 * k + 1);
    EXPECT_EQ(map.source[4 + k], 16 + 4 * k);
    EXPECT_EQ(map.slot[k], k);
    EXPECT_EQ(map.slot[250 + k], 4 + k);
    EXPECT_EQ(map.slot[4 + k], 16 + k);
  }
  // Region t covers [t * 250, t * 250 + 248): 248..249, 498..499, ... are left.
  EXPECT_EQ(map.source[248], 992u);
  EXPECT_EQ(map.source[249], 993u);
  EXPECT_EQ(map.source[498], 994u);
  EXPECT_EQ(map.source[999], 999u);
  std::vector<uint32_t> sorted = map.source;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, identity(1000));
}

TEST(Readout, LanesFollowPixelOrderMirrorAndSwap) {
  // One region: the receiver's groups are the words of four lanes.
  struct {
    ReadoutSettings settings;
    std::vector<uint32_t> firstClock;  // source of pixels 0..3
  } const cases[] = {
      {{0, 0, 0xE4, 0, 0}, {0, 1, 2, 3}}, {{0, 0, 0x1B, 0, 0}, {3, 2, 1, 0}}, {{0, 0, 0xB1, 0, 0}, {1, 0, 3, 2}},
      {{0, 0, 0xE4, 1, 0}, {1, 0, 3, 2}}, {{0, 0, 0xE4, 0, 1}, {2, 3, 0, 1}}, {{0, 0, 0xE4, 1, 1}, {3, 2, 1, 0}},
      {{0, 0, 0x9C, 0, 0}, {0, 3, 1, 2}}, {{0, 0, 0xE4, 2, 2}, {0, 1, 2, 3}} /* bit 1 is region 1's */,
  };
  for (const auto& c : cases) {
    const ReadoutMap map = readoutMap(c.settings, 8);
    EXPECT_EQ(std::vector<uint32_t>(map.source.begin(), map.source.begin() + 4), c.firstClock)
        << "order " << c.settings.pixelOrder << " mirror " << c.settings.mirror << " swap " << c.settings.swap;
    EXPECT_EQ(std::vector<uint32_t>(map.slot.begin(), map.slot.begin() + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
  }
}

TEST(Readout, TwoRegionsTakeAlternateLanesAndTheSecondRunsBackwards) {
  // W = 1000, two regions, the second backwards, no lane order, no mirror:
  // region 0 takes stream positions 0, 2, 4, 6 for pixels 0..3, region 1
  // positions 1, 3, 5, 7 for pixels 996..999, and so on inwards.
  const ReadoutMap map = readoutMap({1, 2, 0xE4, 0, 0, 4}, 1000);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(map.source[k], 2 * k);
    EXPECT_EQ(map.source[996 + k], 2 * k + 1);
    EXPECT_EQ(map.source[4 + k], 8 + 2 * k);
    EXPECT_EQ(map.source[992 + k], 8 + 2 * k + 1);
    EXPECT_EQ(map.slot[996 + k], 4 + k) << "the block stream: region 1's first block second";
  }
}

TEST(Readout, ShadingSlotsAreTheDownloadOrder) {
  // The download sends the coefficient of pixel order[j] as the j-th value of
  // a line; the board must apply it to pixel order[j].
  for (uint32_t width : {1000u, 1024u, 4100u})
    for (const auto& m : kModes) {
      const ReadoutMap map = readoutMap(registersOf(m), width);
      const std::vector<uint32_t> order = downloadOrder(m.regTaps, m.regDirection, width);
      for (uint32_t j = 0; j < order.size(); ++j)
        ASSERT_EQ(map.slot[order[j]], j) << "mode " << m.mode << " width " << width;
    }
}

TEST(Readout, EightTapModesNeedEightLanesWhichTheRegisterCannotHold) {
  // The eight-tap modes' lane orders (3-bit fields) and mirrors.
  struct {
    int mode;
    uint32_t taps, direction, order, mirror;
    bool restoredWithEightLanes;
  } const cases[] = {
      {30, 1, 2, 15673952, 2, true}, {31, 1, 2, 15673952, 0, true}, {32, 1, 0, 15673952, 0, true},
      {33, 3, 0, 16096528, 0, true}, {35, 3, 12, 13737808, 12, true},
      // Mode 34's values are mode 33's with every region backwards: they restore
      // "<21 <43 <65 <87", taps 1 and 2 at the left, not its diagram's taps 8 and 7.
      {34, 3, 15, 16096528, 15, false},
  };
  for (uint32_t width : {64u, 4096u})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << width);
      const std::vector<uint32_t> link = linkOrder(c.mode, width);
      const ReadoutSettings eight{c.taps, c.direction, c.order, c.mirror, c.mirror, 8};
      EXPECT_EQ(restored(eight, link) == identity(width), c.restoredWithEightLanes);
      // The design's register keeps the low byte of the order: four lanes.
      PortRegisters r;
      r.readOutTaps = c.taps;
      r.readOutDirection = c.direction;
      r.pixelOrder = c.order & 0xFF;
      r.readOutMirror = r.readOutSwap = c.mirror;
      EXPECT_NE(restored(ReadoutSettings::from(r), link), identity(width));
    }
}

StageConfig config(const PortRegisters& r, const PortMemories& m, uint32_t width, int depth = 16) {
  return StageConfig{r, m, LinkInfo{width, depth}};
}

TEST(CameraLink, PutsTheSampleAtTheTopOfTheWord) {
  PortRegisters r;
  PortMemories m;
  for (auto [depth, sample, expected] : {std::tuple{8, 0xABu, 0xAB00u}, {12, 0xABCu, 0xABC0u}, {10, 0x3FFu, 0xFFC0u},
                                         {16, 0xFFFFu, 0xFFFFu}, {8, 0x1FFu, 0xFF00u}}) {
    CameraLinkStage stage;
    stage.configure(config(r, m, 1, depth));
    Line line{static_cast<uint16_t>(sample)};
    stage.process(line);
    EXPECT_EQ(line[0], expected) << depth;
  }
}

TEST(Shading, SubtractsThenMultipliesAtTheShift) {
  PortMemories m;
  m.shading.offset[0] = 1000;
  m.shading.offset[1] = 5000;
  m.shading.gain[0] = 49152;  // 1.5 at shift 0, 3.0 at shift 1, 6.0 at shift 2
  m.shading.gain[1] = 49152;
  struct {
    bool sub, mult;
    unsigned shift;
    uint16_t expected0, expected1;  // inputs 4000 and 4000
  } const cases[] = {
      {false, false, 0, 4000, 4000}, {true, false, 0, 3000, 0},     {false, true, 0, 6000, 6000},
      {true, true, 0, 4500, 0},      {true, true, 1, 9000, 0},      {true, true, 2, 18000, 0},
  };
  for (const auto& c : cases) {
    PortRegisters r;
    r.shadingSubEnable = c.sub;
    r.shadingMultEnable = c.mult;
    r.coefMultShift = c.shift;
    ShadingStage stage;
    stage.configure(config(r, m, 2));
    Line line{4000, 4000};
    stage.process(line);
    EXPECT_EQ(line[0], c.expected0) << c.sub << c.mult << c.shift;
    EXPECT_EQ(line[1], c.expected1) << c.sub << c.mult << c.shift;
  }
}

TEST(Shading, GainSaturatesAndPixelsPastTheMemoryPass) {
  PortMemories m;
  PortRegisters r;
  r.shadingMultEnable = 1;
  r.coefMultShift = 2;
  std::fill(m.shading.gain.begin(), m.shading.gain.end(), 65535);  // almost 8.0
  const uint32_t width = ShadingMemory::kCapacity + 4;
  ShadingStage stage;
  stage.configure(config(r, m, width));
  Line line(width, 9000);
  stage.process(line);
  EXPECT_EQ(line[0], 65535);
  EXPECT_EQ(line[width - 1], 9000);
}

TEST(KneeLut, InterpolatesWithinTheSampleSegment) {
  KneeLutMemory m;
  for (uint32_t v : {0u, 1u, 63u, 64u, 12345u, 65535u}) EXPECT_EQ(kneeLutMap(m, 0, static_cast<uint16_t>(v)), v);
  m.tables[1][2] = {1000, 1000 - 128};  // falling by 2 per step
  EXPECT_EQ(kneeLutMap(m, 1, 128), 1000);
  EXPECT_EQ(kneeLutMap(m, 1, 128 + 10), 980);
  EXPECT_EQ(kneeLutMap(m, 1, 128 + 63), 1000 - 126);
  m.tables[2][0] = {0, 1};  // rounds half up
  EXPECT_EQ(kneeLutMap(m, 2, 31), 0);
  EXPECT_EQ(kneeLutMap(m, 2, 32), 1);
  m.tables[3][1023] = {65535, 131071};  // held at the top
  EXPECT_EQ(kneeLutMap(m, 3, 65535), 65535);
  m.tables[3][0] = {10, -100000};  // and at 0
  EXPECT_EQ(kneeLutMap(m, 3, 40), 0);
}

TEST(KneeLut, EachLaneUsesItsTable) {
  PortMemories m;
  PortRegisters r;
  for (unsigned t = 0; t < 4; ++t) m.lut.tables[t][0] = {static_cast<int32_t>(100 * (t + 1)), static_cast<int32_t>(100 * (t + 1))};
  KneeLutStage stage;
  stage.configure(config(r, m, 8));
  Line line(8, 0);
  stage.process(line);
  EXPECT_EQ(line, (Line{100, 200, 300, 400, 100, 200, 300, 400}));
}

TEST(Window, CutsAndPadsTheLine) {
  PortRegisters r;
  r.areaWidth = 1;  // 8 pixels
  r.areaHeight = 2;
  r.areaXPos = 1;  // from pixel 4
  r.areaYPos = 5;
  PortMemories m;
  WindowStage stage;
  stage.configure(config(r, m, 10));
  EXPECT_EQ(stage.settings().cameraLines(), 8u);
  EXPECT_EQ(stage.settings().rightEdge(), 12u);
  EXPECT_FALSE(stage.settings().takes(4));
  EXPECT_TRUE(stage.settings().takes(5));
  EXPECT_TRUE(stage.settings().takes(7));
  EXPECT_FALSE(stage.settings().takes(8));
  Line line{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, out;
  stage.process(line, out);
  EXPECT_EQ(out, (Line{4, 5, 6, 7, 8, 9, 0, 0}));
}

TEST(ImageSelector, PassesOneFrameOfEachPeriod) {
  PortMemories m;
  struct {
    uint64_t periodReg, select;
    std::vector<int64_t> passed;  // of frames 1..9
  } const cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {2, 1, {2, 5, 8}}, {3, 0, {1, 5, 9}}, {2, 3, {}}, {255, 0, {1}},
  };
  for (const auto& c : cases) {
    PortRegisters r;
    r.imgSelectPeriod = c.periodReg;
    r.imgSelect = c.select;
    ImageSelectorStage stage;
    stage.configure(config(r, m, 4));
    std::vector<int64_t> passed;
    for (int64_t f = 1; f <= 9; ++f)
      if (stage.passes(f)) passed.push_back(f);
    EXPECT_EQ(passed, c.passed) << c.periodReg << " " << c.select;
    EXPECT_EQ(stage.passesAny(), !c.passed.empty());
  }
}

TEST(OutputFormat, EightBitsTakeTheTopByteSixteenAreLittleEndian) {
  PortMemories m;
  PortRegisters r;
  OutputFormatStage stage;
  stage.configure(config(r, m, 2));
  uint8_t out[4] = {};
  stage.process(Line{0xABCD, 0x00FF}, out);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x00);
  r.outputFormat = 1;
  stage.configure(config(r, m, 2));
  EXPECT_EQ(stage.bytesPerPixel(), 2u);
  stage.process(Line{0xABCD, 0x00FF}, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xCD, 0xAB, 0xFF, 0x00}));
}

}  // namespace
}  // namespace zefo_sim
