// The fused fast path against the stages one after the other (receiver
// included), bit for bit, over random registers, memories and lines, also
// reading the camera's sensor-order line with its link order folded in; and the
// gather both run on, with and without the vector units.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <tuple>
#include <vector>

#include "camera/taps.h"
#include "stages/fast_path.h"
#include "stages/kernels.h"
#include "stages/stage_chain.h"
#include "tap_diagrams.h"

namespace zefo_sim {
namespace {

// Seed, and whether the vector units are used.
class FastPathMatchesStages : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {
 protected:
  void SetUp() override {
    if (kernels::useVectorUnits(std::get<1>(GetParam())) != std::get<1>(GetParam()))
      GTEST_SKIP() << "no vector units on this processor";
  }
  void TearDown() override { kernels::useVectorUnits(true); }
};

TEST(FastPathKneeTables, ATableThatDiffersFromTheOthersKeepsItsLane) {
  // Identity tables but one, which maps segment 100 (inputs 6400..6463) to
  // 60000: only its lane (pixel x uses table x % 4) shows it.
  for (bool vector : {false, true}) {
    if (kernels::useVectorUnits(vector) != vector) continue;
    for (unsigned differing = 0; differing <= KneeLutMemory::kTables; ++differing)
      for (uint64_t format : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "table " << differing << ", 16-bit " << format
                                        << ", vector units " << vector);
        PortRegisters r;
        r.areaWidth = 64;
        r.outputFormat = format;
        PortMemories m;
        for (unsigned t = 0; t < KneeLutMemory::kTables; ++t)
          for (unsigned i = 0; i < KneeLutMemory::kSegments; ++i)
            m.lut.tables[t][i] = {static_cast<int32_t>(i * 64), static_cast<int32_t>(i * 64 + 64)};
        if (differing < KneeLutMemory::kTables) m.lut.tables[differing][100] = {60000, 60000};
        const StageConfig config{r, m, LinkInfo{64, 16}};
        StageChain chain;
        chain.configure(config);
        FastPath fast;
        fast.configure(config);
        const std::vector<uint16_t> stream(64 + 2, 6410);
        std::vector<uint8_t> expected(fast.lineBytes(), 0xEE), actual(fast.lineBytes(), 0x11);
        chain.process(stream.data(), expected.data());
        fast.process(stream.data(), actual.data());
        ASSERT_EQ(actual, expected);
        for (unsigned x = 0; x < 64; ++x) {
          const uint16_t want = x % 4 == differing ? 60000 : 6410;
          const uint16_t got = format ? static_cast<uint16_t>(actual[2 * x] | (actual[2 * x + 1] << 8))
                                      : actual[x];
          EXPECT_EQ(got, format ? want : want >> 8) << "pixel " << x;
        }
      }
  }
  kernels::useVectorUnits(true);
}

TEST_P(FastPathMatchesStages, OnRandomSettings) {
  std::mt19937 rng(std::get<0>(GetParam()));
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const int depths[] = {8, 10, 12, 14, 16};

  for (int round = 0; round < 40; ++round) {
    PortRegisters r;
    int registerMode = -1;
    const uint32_t lineLength = 4 * (1 + pick(600));
    r.areaWidth = pick(300);
    r.areaXPos = pick(4) == 0 ? pick(lineLength / 4 + 8) : 0;  // sometimes past the line
    r.outputFormat = pick(2);
    if (pick(2) == 0) {
      // A readout mode's registers, as the applet writes them.
      const auto& mode = tap_diagrams::kModes[pick(std::size(tap_diagrams::kModes))];
      registerMode = mode.mode;
      r.readOutTaps = mode.regTaps;
      r.readOutDirection = mode.regDirection;
      r.pixelOrder = mode.regOrder;
      r.readOutMirror = r.readOutSwap = mode.regMirror;
    } else {
      r.readOutTaps = pick(4);
      r.readOutDirection = pick(16);
      r.pixelOrder = pick(4) == 0 ? pick(256) : 0xE4;  // also orders that repeat a lane
      r.readOutMirror = pick(16);
      r.readOutSwap = pick(16);
    }
    r.coefMultShift = pick(4);
    r.shadingSubEnable = pick(2);
    r.shadingMultEnable = pick(2);
    const int depth = depths[pick(5)];

    PortMemories m;
    for (auto& v : m.shading.offset) v = static_cast<uint16_t>(pick(3) == 0 ? pick(65536) : pick(2000));
    for (auto& v : m.shading.gain) v = static_cast<uint16_t>(pick(65536));
    const bool sameTables = pick(2);
    for (unsigned t = 0; t < KneeLutMemory::kTables; ++t)
      for (unsigned i = 0; i < KneeLutMemory::kSegments; ++i) {
        if (sameTables && t > 0) {
          m.lut.tables[t][i] = m.lut.tables[0][i];
          continue;
        }
        // Mostly curves, sometimes wild segments past both ends.
        const auto start = static_cast<int32_t>(pick(65536));
        const int32_t end = pick(8) == 0 ? static_cast<int32_t>(pick(262144)) - 131072 : start + static_cast<int32_t>(pick(200)) - 100;
        m.lut.tables[t][i] = {start, end};
      }

    // Every other round the fast path reads the camera's line in sensor order,
    // with a readout mode's link order: mostly the one the registers undo (no
    // gather left), else any.
    const bool sensorOrder = round % 2 == 1;
    const int cameraMode = registerMode >= 0 && pick(4) != 0 ? registerMode
                                                              : tap_diagrams::kModes[pick(std::size(tap_diagrams::kModes))].mode;
    const std::vector<uint32_t> pixelAt = sensorOrder ? linkOrder(cameraMode, lineLength) : std::vector<uint32_t>{};

    const StageConfig config{r, m, LinkInfo{lineLength, depth}};
    StageChain chain;
    chain.configure(config);
    FastPath fast;
    fast.configure(config, pixelAt);

    std::vector<uint16_t> sensor(lineLength + 2);  // read past the end by a word
    for (auto& s : sensor) s = static_cast<uint16_t>(pick(65536));  // also bits above the depth
    std::vector<uint16_t> stream = sensor;
    for (uint32_t p = 0; sensorOrder && p < lineLength; ++p) stream[p] = sensor[pixelAt[p]];
    std::vector<uint8_t> expected(fast.lineBytes(), 0xEE), actual(fast.lineBytes(), 0x11);
    chain.process(stream.data(), expected.data());
    // The camera makes only the samples the fast path reads: the rest may hold anything.
    ASSERT_LE(fast.streamUsed(), lineLength);
    for (uint32_t i = fast.streamUsed(); i < sensor.size(); ++i) sensor[i] = static_cast<uint16_t>(pick(65536));
    fast.process(sensor.data(), actual.data());
    ASSERT_EQ(actual, expected) << "round " << round << " line " << lineLength << " depth " << depth
                                << " camera mode " << (sensorOrder ? cameraMode : -1)
                                << " taps " << r.readOutTaps << " order " << r.pixelOrder << " x "
                                << r.areaXPos << " sub " << r.shadingSubEnable << " mult "
                                << r.shadingMultEnable << " 16-bit " << r.outputFormat;
  }
}

TEST_P(FastPathMatchesStages, GatherOfWholeAndLooseClocks) {
  // Runs of 16 output pixels: whole stream clocks with one lane pattern, whole
  // clocks with differing patterns, pixels from several clocks, and a tail.
  std::mt19937 rng(std::get<0>(GetParam()));
  const uint32_t n = 16 * 40 + 7, length = 2048;
  std::vector<uint32_t> source(n);
  for (uint32_t run = 0; run < n / 16; ++run) {
    const uint32_t kind = static_cast<uint32_t>(rng() % 3);
    const uint32_t pattern = static_cast<uint32_t>(rng() % 256);
    for (uint32_t q = 0; q < 4; ++q) {
      const uint32_t clock = static_cast<uint32_t>(rng() % (length / 4));
      const uint32_t lanes = kind == 0 ? pattern : static_cast<uint32_t>(rng() % 256);
      for (uint32_t k = 0; k < 4; ++k)
        source[run * 16 + q * 4 + k] = kind == 2 ? static_cast<uint32_t>(rng() % length) : clock * 4 + ((lanes >> (2 * k)) & 3);
    }
  }
  for (uint32_t i = n / 16 * 16; i < n; ++i) source[i] = static_cast<uint32_t>(rng() % length);
  source[0] = length - 1;  // the last sample: read past the end by a word
  std::vector<uint16_t> stream(length + 2);
  for (auto& s : stream) s = static_cast<uint16_t>(rng());
  kernels::ClockGather gather;
  gather.prepare(source.data(), n);
  std::vector<uint16_t> out(n);
  gather.run(stream.data(), out.data());
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], stream[source[i]]) << i;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FastPathMatchesStages,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u), ::testing::Bool()));

}  // namespace
}  // namespace zefo_sim
