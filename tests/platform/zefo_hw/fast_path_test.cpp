// The fused fast path against the stages one after the other, bit for bit,
// over random registers, memories and lines.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "stages/fast_path.h"
#include "stages/kernels.h"
#include "stages/stage_chain.h"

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

TEST_P(FastPathMatchesStages, OnRandomSettings) {
  std::mt19937 rng(std::get<0>(GetParam()));
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const int depths[] = {8, 10, 12, 14, 16};

  for (int round = 0; round < 40; ++round) {
    PortRegisters r;
    const uint32_t lineLength = 4 * (1 + pick(600));
    r.areaWidth = pick(300);
    r.areaXPos = pick(4) == 0 ? pick(lineLength / 4 + 8) : 0;  // sometimes past the line
    r.outputFormat = pick(2);
    r.readOutTaps = pick(4);
    r.readOutDirection = pick(16);
    r.pixelOrder = pick(4) == 0 ? pick(256) : 0xE4;  // also orders that repeat a lane
    r.readOutMirror = pick(16);
    r.readOutSwap = pick(16);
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

    const StageConfig config{r, m, LinkInfo{lineLength, depth}};
    StageChain chain;
    chain.configure(config);
    FastPath fast;
    fast.configure(config);

    std::vector<uint16_t> stream(lineLength + 2);  // read past the end by a word
    for (auto& s : stream) s = static_cast<uint16_t>(pick(65536));  // also bits above the depth
    std::vector<uint8_t> expected(fast.lineBytes(), 0xEE), actual(fast.lineBytes(), 0x11);
    chain.process(stream.data(), expected.data());
    fast.process(stream.data(), actual.data());
    ASSERT_EQ(actual, expected) << "round " << round << " line " << lineLength << " depth " << depth
                                << " taps " << r.readOutTaps << " order " << r.pixelOrder << " x "
                                << r.areaXPos << " sub " << r.shadingSubEnable << " mult "
                                << r.shadingMultEnable << " 16-bit " << r.outputFormat;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FastPathMatchesStages,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u), ::testing::Bool()));

}  // namespace
}  // namespace zefo_sim
